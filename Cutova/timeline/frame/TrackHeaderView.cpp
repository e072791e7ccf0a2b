#include "timeline/frame/TrackHeaderView.h"

#include "timeline/frame/TrackHeaderControls.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "foundation/Blanks.h"
#include "model/TimelineColor.h"

#include <QApplication>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace cutova {

namespace {

// The platform's standard yellow and orange, as the solo symbol and the remote editor use them.
QColor headerSoloYellow() { return QColor(255, 204, 0); }
QColor headerRemoteOrange() { return QColor(255, 149, 0); }

QColor headerTagFill(TimelineColor tag, double opacity) {
    const ColorValue c = color(tag);
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(opacity));
}

} // namespace

std::optional<QString> committedTrackName(const QString& editedText) {
    QString name = trimmingBlanks(editedText);
    if (name.isEmpty()) return std::nullopt;
    return name;
}

void addTrackHeaderMenuItems(QMenu& menu, const TrackHeaderInputs& inputs, const std::function<void()>& startRename) {
    const Track& track = inputs.track;
    addHeaderMenuEntry(menu, "pencil", QStringLiteral("Rename Track"), startRename);
    menu.addSeparator();

    QMenu* colors = menu.addMenu(IconRegistry::icon(u"paintpalette", 14, CutovaColors::textSecondary()),
                                 QStringLiteral("Track Color"));
    addColorPaletteItems(*colors, track.color, [onSetColor = inputs.onSetColor](std::optional<TimelineColor> c) {
        if (onSetColor) onSetColor(c);
    });
    QAction* assign = addHeaderMenuEntry(menu, "paintbrush", QStringLiteral("Assign Track Color to Clips"), inputs.onAssignColorToClips);
    assign->setEnabled(track.color.has_value());

    if (track.type == TrackType::video) {
        QMenu* blend = menu.addMenu(IconRegistry::icon(u"square.stack.3d.up", 14, CutovaColors::textSecondary()),
                                    QStringLiteral("Blend Mode"));
        for (const auto& group : enumEntries(BlendModeGroup{})) {
            blend->addSection(displayName(group.value));
            for (BlendMode mode : modes(group.value))
                addCheckedItem(*blend, displayName(mode), mode == track.blendMode,
                               [onSetBlendMode = inputs.onSetBlendMode, mode] {
                                   if (onSetBlendMode) onSetBlendMode(mode);
                               });
        }
    }
    menu.addSeparator();

    if (track.isMuted)
        addHeaderMenuEntry(menu, "eye.fill", QStringLiteral("Show Track"), inputs.onToggleMute);
    else
        addHeaderMenuEntry(menu, "eye.slash.fill", QStringLiteral("Hide Track"), inputs.onToggleMute);
    if (track.isLocked)
        addHeaderMenuEntry(menu, "lock.open.fill", QStringLiteral("Unlock Track"), inputs.onToggleLock);
    else
        addHeaderMenuEntry(menu, "lock.fill", QStringLiteral("Lock Track"), inputs.onToggleLock);

    if (inputs.canDelete) {
        menu.addSeparator();
        makeDestructive(addHeaderMenuEntry(menu, "trash", QStringLiteral("Delete Track"), inputs.onDelete), "trash");
    }
}

TrackHeaderView::TrackHeaderView(TrackHeaderInputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
    setObjectName(QStringLiteral("trackHeader"));
    setAttribute(Qt::WA_Hover, true);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 2, 8, 2);
    stack->setSpacing(2);

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(2);
    typeIcon_ = new QLabel(this);
    typeIcon_->setFixedSize(10, 12);
    typeIcon_->setAlignment(Qt::AlignCenter);
    nameLabel_ = new QLabel(this);
    nameLabel_->setObjectName(QStringLiteral("trackName"));
    nameLabel_->setFont(CutovaTypography::labelSmall());
    nameLabel_->setTextFormat(Qt::PlainText);
    nameLabel_->setMinimumWidth(10);
    QPalette namePalette = nameLabel_->palette();
    namePalette.setColor(QPalette::WindowText, CutovaColors::textSecondary());
    nameLabel_->setPalette(namePalette);
    nameField_ = makeHeaderNameField(this);
    nameField_->installEventFilter(this);
    connect(nameField_, &QLineEdit::returnPressed, this, &TrackHeaderView::commitRename);

    blendBadge_ = new QLabel(this);
    blendBadge_->setObjectName(QStringLiteral("blendBadge"));
    QFont badgeFont = QApplication::font();
    badgeFont.setPixelSize(8);
    badgeFont.setWeight(QFont::Medium);
    blendBadge_->setFont(badgeFont);
    QColor badgeFill = CutovaColors::accent();
    badgeFill.setAlphaF(0.15f);
    blendBadge_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 3px; padding: 1px 3px; }")
                                   .arg(cssColor(CutovaColors::accent()), cssColor(badgeFill)));

    remoteBadge_ = new QLabel(this);
    remoteBadge_->setObjectName(QStringLiteral("remoteEditor"));
    QFont remoteFont = QApplication::font();
    remoteFont.setPixelSize(9);
    remoteBadge_->setFont(remoteFont);
    remoteBadge_->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(cssColor(headerRemoteOrange())));

    nameRow->addWidget(typeIcon_);
    nameRow->addWidget(nameLabel_, 0);
    nameRow->addWidget(nameField_, 1);
    nameRow->addWidget(blendBadge_);
    nameRow->addStretch(1);
    nameRow->addWidget(remoteBadge_);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(6);
    muteButton_ = makeHeaderRowButton(this);
    audioMuteButton_ = makeHeaderRowButton(this);
    soloButton_ = makeHeaderRowButton(this);
    lockButton_ = makeHeaderRowButton(this);
    deleteButton_ = makeHeaderRowButton(this);
    setHeaderButton(deleteButton_, "trash", CutovaColors::error(), QStringLiteral("Delete track"));
    deleteFade_ = new HeaderFade(deleteButton_); // the delete button fades in and out with the hover
    for (PlainButton* button : {muteButton_, audioMuteButton_, soloButton_, lockButton_})
        buttonRow->addWidget(button);
    buttonRow->addStretch(1);
    buttonRow->addWidget(deleteButton_);
    // Each click reads the callbacks the column handed in last.
    connect(muteButton_, &QAbstractButton::clicked, this, [this] { if (inputs_.onToggleMute) inputs_.onToggleMute(); });
    connect(audioMuteButton_, &QAbstractButton::clicked, this,
            [this] { if (inputs_.onToggleAudioMute) inputs_.onToggleAudioMute(); });
    connect(soloButton_, &QAbstractButton::clicked, this, [this] { if (inputs_.onToggleSolo) inputs_.onToggleSolo(); });
    connect(lockButton_, &QAbstractButton::clicked, this, [this] { if (inputs_.onToggleLock) inputs_.onToggleLock(); });
    connect(deleteButton_, &QAbstractButton::clicked, this, [this] { if (inputs_.onDelete) inputs_.onDelete(); });

    stack->addStretch(1);
    stack->addLayout(nameRow);
    stack->addLayout(buttonRow);
    stack->addStretch(1);
    refresh();
}

void TrackHeaderView::setInputs(TrackHeaderInputs inputs) {
    inputs_ = std::move(inputs);
    refresh();
}

void TrackHeaderView::refresh() {
    const Track& track = inputs_.track;
    const bool video = track.type == TrackType::video;
    typeIcon_->setPixmap(IconRegistry::pixmap(video ? u"film" : u"waveform", 9, CutovaColors::textTertiary()));
    nameLabel_->setText(track.name);
    nameLabel_->setVisible(!isEditing_);
    nameField_->setVisible(isEditing_);

    const bool showBlend = video && track.blendMode != BlendMode::normal;
    blendBadge_->setText(showBlend ? displayName(track.blendMode) : QString());
    blendBadge_->setVisible(showBlend);
    if (inputs_.remoteEditorName) {
        // The orange dot and the name, in one label.
        remoteBadge_->setText(QStringLiteral("\u25CF ") + *inputs_.remoteEditorName);
        remoteBadge_->show();
    } else {
        remoteBadge_->hide();
    }

    const QColor rest = CutovaColors::textTertiary();
    const QColor muted = CutovaColors::textMuted();
    if (video)
        setHeaderButton(muteButton_, track.isMuted ? "eye.slash.fill" : "eye.fill", track.isMuted ? muted : rest,
                  track.isMuted ? QStringLiteral("Show track") : QStringLiteral("Hide track"));
    else
        setHeaderButton(muteButton_, track.isMuted ? "speaker.slash.fill" : "speaker.wave.2.fill", track.isMuted ? muted : rest,
                  track.isMuted ? QStringLiteral("Show track") : QStringLiteral("Hide track"));
    setHeaderButton(audioMuteButton_, track.isAudioMuted ? "speaker.slash.fill" : "speaker.wave.2.fill",
              track.isAudioMuted ? muted : rest,
              track.isAudioMuted ? QStringLiteral("Unmute track audio") : QStringLiteral("Mute track audio"));
    setHeaderButton(soloButton_, "headphones", inputs_.isSoloed ? headerSoloYellow() : rest,
              inputs_.isSoloed ? QStringLiteral("Unsolo track") : QStringLiteral("Solo track"));
    setHeaderButton(lockButton_, track.isLocked ? "lock.fill" : "lock.open.fill",
              track.isLocked ? CutovaColors::accent() : rest,
              track.isLocked ? QStringLiteral("Unlock track") : QStringLiteral("Lock track"));
    setDeleteShown(isHovered_ && inputs_.canDelete);

    // The dragged track's header stands at 40 % while the drag runs.
    if (inputs_.isDragged) {
        if (!graphicsEffect()) {
            auto* dim = new QGraphicsOpacityEffect(this);
            dim->setOpacity(0.4);
            setGraphicsEffect(dim);
        }
    } else if (graphicsEffect()) {
        setGraphicsEffect(nullptr);
    }
    update();
}

void TrackHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Track& track = inputs_.track;
    painter.fillRect(rect(), track.color ? headerTagFill(*track.color, 0.15) : CutovaColors::backgroundSecondary());
    painter.fillRect(QRect(0, height() - 1, width(), 1), CutovaColors::divider());
}

void TrackHeaderView::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    setDeleteShown(inputs_.canDelete);
    QWidget::enterEvent(event);
}

void TrackHeaderView::leaveEvent(QEvent* event) {
    isHovered_ = false;
    setDeleteShown(false);
    QWidget::leaveEvent(event);
}

bool TrackHeaderView::isDeleteShown() const {
    return deleteFade_->isShown();
}

void TrackHeaderView::setDeleteShown(bool shown) {
    deleteFade_->setShown(shown);
}

// --- rename in place

void TrackHeaderView::startRename() {
    nameField_->setText(inputs_.track.name);
    isEditing_ = true;
    refresh();
    nameField_->setFocus(Qt::OtherFocusReason);
    nameField_->selectAll();
}

void TrackHeaderView::commitRename() {
    if (!isEditing_) return;
    const std::optional<QString> name = committedTrackName(nameField_->text());
    // Editing ends first: the rename refreshes this header with the new name.
    endEditing();
    if (name && inputs_.onRename) inputs_.onRename(*name);
}

void TrackHeaderView::cancelRename() {
    if (isEditing_) endEditing();
}

void TrackHeaderView::endEditing() {
    isEditing_ = false;
    const bool hadFocus = nameField_->hasFocus();
    refresh();
    if (hadFocus) setFocus(Qt::OtherFocusReason);
}

bool TrackHeaderView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == nameField_) {
        // Escape belongs to the field while it edits: claimed before the window's shortcuts see
        // it, so the editor's own Escape (which clears the selection) never runs.
        if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            cancelRename();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TrackHeaderView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !isEditing_ &&
        nameLabel_->geometry().adjusted(-2, -2, 2, 2).contains(event->position().toPoint())) {
        startRename();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

// --- context menu

QMenu* TrackHeaderView::buildContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    QPointer<TrackHeaderView> self(this);
    addTrackHeaderMenuItems(*menu, inputs_, [self] {
        if (self) self->startRename();
    });
    return menu;
}

void TrackHeaderView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = buildContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// --- the reorder drag

void TrackHeaderView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressPos_ = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void TrackHeaderView::mouseMoveEvent(QMouseEvent* event) {
    if (pressPos_ && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
        pressPos_.reset();
        startDrag();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void TrackHeaderView::mouseReleaseEvent(QMouseEvent* event) {
    pressPos_.reset();
    QWidget::mouseReleaseEvent(event);
}

void TrackHeaderView::startDrag() {
    auto* drag = new QDrag(this);
    auto* payload = new QMimeData;
    payload->setText(uuidString(inputs_.track.id));
    drag->setMimeData(payload);
    drag->setPixmap(grab());
    drag->setHotSpot(QPoint(width() / 2, height() / 2));
    // The calls of this drag, kept: the column refreshes the header while the drag runs.
    const auto began = inputs_.onDragBegan;
    const auto finished = inputs_.onDragFinished;
    if (began) began();
    if (dragRunner_) {
        dragRunner_(*drag);
        drag->deleteLater();
    } else {
        drag->exec(Qt::MoveAction); // Qt deletes the drag afterwards
    }
    // Dropped on a header row, cancelled or released anywhere else: the drag is over either way.
    if (finished) finished();
}

} // namespace cutova
