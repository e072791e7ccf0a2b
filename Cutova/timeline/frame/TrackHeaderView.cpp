/*
 * Shows the header of one video or audio track and turns its clicks, menu, rename and drag into
 * calls on the callbacks in its inputs. It never changes the track itself: new state arrives
 * through setInputs(), and refresh() writes it into the widgets that the constructor made once.
 * The hover flag is kept here, because the delete button needs both the pointer over the header
 * and permission to delete. A left press is remembered until the pointer has moved far enough to
 * start the reorder drag, which calls one callback before it runs and another after it.
 */
#include "timeline/frame/TrackHeaderView.h"

#include "timeline/frame/TrackHeaderControls.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "foundation/Blanks.h"

#include <QApplication>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace cutova {

namespace {

// The platform's standard yellow and orange, as the solo symbol and the remote editor use them.
QColor headerSoloYellow() { return QColor(255, 204, 0); }
QColor headerRemoteOrange() { return QColor(255, 149, 0); }

} // namespace

// Typing "  Main  " gives "Main", while a field holding only blanks gives no value, so the caller
// leaves the track's name as it was.
std::optional<QString> committedTrackName(const QString& editedText) {
    QString name = trimmingBlanks(editedText);
    if (name.isEmpty()) return std::nullopt;
    return name;
}

// The entries hold copies of the callbacks, and the track is read only while the menu is built. An
// open menu therefore keeps the state and calls it was made with, even if the header receives new
// inputs meanwhile.
void addTrackHeaderMenuItems(QMenu& menu, const TrackHeaderInputs& inputs, const std::function<void()>& startRename) {
    const Track& track = inputs.track;
    addHeaderMenuEntry(menu, "pencil", QStringLiteral("Rename Track"), startRename);
    menu.addSeparator();
    addHeaderColorItems(menu, track.color, inputs.onSetColor, inputs.onAssignColorToClips);

    // Blend modes are offered for video tracks only, one titled section for each group, with the
    // track's present mode checked.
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
    // For these tracks isMuted is the flag behind Hide and Show; the separate isAudioMuted has a
    // button in the header but no entry here.
    addHeaderHideLockItems(menu, track.isMuted, track.isLocked, inputs.onToggleMute, inputs.onToggleLock);

    // The separator is added together with the entry, so a menu without Delete does not end in a
    // stray line.
    if (inputs.canDelete) {
        menu.addSeparator();
        addHeaderDeleteItem(menu, "trash", inputs.onDelete);
    }
}

// Builds every widget once and leaves all track-dependent content to the refresh() at the end,
// which needs all of them to exist.
TrackHeaderView::TrackHeaderView(TrackHeaderInputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
    setObjectName(QStringLiteral("trackHeader"));
    setAttribute(Qt::WA_Hover, true);

    const HeaderRows rows = makeHeaderRows(this);
    typeIcon_ = makeHeaderSymbol(this);
    // A rename commits the name without its leading and trailing blanks, and nothing when blank.
    nameEditor_ = new HeaderNameEditor(this, HeaderNameEditor::Escape::cancels, [this](const QString& typed) {
        const std::optional<QString> name = committedTrackName(typed);
        if (name && inputs_.onRename) inputs_.onRename(*name);
    });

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

    // The label and the field sit side by side, but only one is visible at a time and a hidden
    // widget takes no room. The stretch pushes the remote editor's badge to the right edge.
    rows.name->addWidget(typeIcon_);
    rows.name->addWidget(nameEditor_->label(), 0);
    rows.name->addWidget(nameEditor_->field(), 1);
    rows.name->addWidget(blendBadge_);
    rows.name->addStretch(1);
    rows.name->addWidget(remoteBadge_);

    muteButton_ = makeHeaderRowButton(this);
    audioMuteButton_ = makeHeaderRowButton(this);
    soloButton_ = makeHeaderRowButton(this);
    lockButton_ = makeHeaderRowButton(this);
    deleteButton_ = makeHeaderRowButton(this);
    setHeaderButton(deleteButton_, "trash", CutovaColors::error(), QStringLiteral("Delete track"));
    deleteFade_ = new HeaderFade(deleteButton_); // the delete button fades in and out with the hover
    for (PlainButton* button : {muteButton_, audioMuteButton_, soloButton_, lockButton_})
        rows.buttons->addWidget(button);
    // The stretch takes up the room of the delete button while that is hidden, so the four buttons
    // on the left do not shift when it appears.
    rows.buttons->addStretch(1);
    rows.buttons->addWidget(deleteButton_);
    // Each click reads the callbacks the column handed in last.
    connect(muteButton_, &QAbstractButton::clicked, this, [this] { if (inputs_.onToggleMute) inputs_.onToggleMute(); });
    connect(audioMuteButton_, &QAbstractButton::clicked, this,
            [this] { if (inputs_.onToggleAudioMute) inputs_.onToggleAudioMute(); });
    connect(soloButton_, &QAbstractButton::clicked, this, [this] { if (inputs_.onToggleSolo) inputs_.onToggleSolo(); });
    connect(lockButton_, &QAbstractButton::clicked, this, [this] { if (inputs_.onToggleLock) inputs_.onToggleLock(); });
    connect(deleteButton_, &QAbstractButton::clicked, this, [this] { if (inputs_.onDelete) inputs_.onDelete(); });
    refresh();
}

// Replaces the track state and all callbacks together. A rename in progress survives, since the
// refresh writes the name to the label and not to the field.
void TrackHeaderView::setInputs(TrackHeaderInputs inputs) {
    inputs_ = std::move(inputs);
    refresh();
}

// Brings every widget in line with the inputs. It can run at any time and repeatedly, as it
// derives everything from inputs_ and the hover flag.
void TrackHeaderView::refresh() {
    const Track& track = inputs_.track;
    const bool video = track.type == TrackType::video;
    typeIcon_->setPixmap(IconRegistry::pixmap(video ? u"film" : u"waveform", 9, CutovaColors::textTertiary()));
    nameEditor_->showName(track.name);

    // The badge appears only for a video track whose mode differs from normal, so the usual case
    // leaves the name row free.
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
    // The last argument picks the speaker symbols for an audio track, while the wording stays Hide
    // and Show.
    showHeaderHideState(muteButton_, track.isMuted, QStringLiteral("track"), !video);
    setHeaderButton(audioMuteButton_, track.isAudioMuted ? "speaker.slash.fill" : "speaker.wave.2.fill",
                    track.isAudioMuted ? CutovaColors::textMuted() : rest,
                    track.isAudioMuted ? QStringLiteral("Unmute track audio") : QStringLiteral("Mute track audio"));
    setHeaderButton(soloButton_, "headphones", inputs_.isSoloed ? headerSoloYellow() : rest,
                    inputs_.isSoloed ? QStringLiteral("Unsolo track") : QStringLiteral("Solo track"));
    showHeaderLockState(lockButton_, track.isLocked, QStringLiteral("track"));
    // Checked here as well as on enter, so the button fades in or out when permission changes
    // while the pointer rests on the header.
    setDeleteShown(isHovered_ && inputs_.canDelete);

    // The dragged track's header stands at 40 % while the drag runs.
    if (inputs_.isDragged) {
        // Refreshes repeat during a drag, so the effect is created only when there is none. The
        // widget owns it, and setting null below deletes it.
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

// Paints only the background and divider; the labels and buttons are child widgets and draw
// themselves on top.
void TrackHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintHeaderBackground(painter, rect(), headerFill(inputs_.track.color));
}

void TrackHeaderView::enterEvent(QEnterEvent* event) {
    // Remembered so that a later refresh() can decide on the delete button without a new enter
    // event.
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

// --- context menu

QMenu* TrackHeaderView::buildContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    // The menu belongs to the parent passed in, which may outlive this header, so the rename entry
    // checks that the header still exists. The other entries hold their own callbacks and do not
    // need it.
    QPointer<TrackHeaderView> self(this);
    addTrackHeaderMenuItems(*menu, inputs_, [self] {
        if (self) self->startRename();
    });
    return menu;
}

void TrackHeaderView::contextMenuEvent(QContextMenuEvent* event) {
    // With this header as parent, an open menu is also destroyed if the header goes.
    popUpHeaderMenu(buildContextMenu(this), event->globalPos());
}

// --- the reorder drag

void TrackHeaderView::mousePressEvent(QMouseEvent* event) {
    // Only a left press that reaches the header itself arms a drag; the buttons take their own
    // presses. A double click that starts a rename is consumed by the name editor's filter and so
    // arms nothing.
    if (event->button() == Qt::LeftButton) pressPos_ = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void TrackHeaderView::mouseMoveEvent(QMouseEvent* event) {
    // The distance is horizontal plus vertical movement. With a start distance of 10, a press at
    // (20, 10) starts the drag at (26, 14), since 6 + 4 = 10, but not at (25, 14).
    if (pressPos_ && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the drag runs, because the drag processes events in its own loop and a
        // further move must not start a second one. The release that ends a drag may not reach
        // this widget either.
        pressPos_.reset();
        startDrag();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void TrackHeaderView::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing any button disarms the drag, so the next one needs a new left press.
    pressPos_.reset();
    QWidget::mouseReleaseEvent(event);
}

// Runs the whole drag before returning. The payload is just the track's id as text, so the
// receiver has to look the track up by it.
void TrackHeaderView::startDrag() {
    auto* drag = new QDrag(this);
    auto* payload = new QMimeData;
    payload->setText(uuidString(inputs_.track.id));
    drag->setMimeData(payload);
    // Taken before the began call, so the picture shows the header as it stood before that call
    // could dim it.
    drag->setPixmap(grab());
    drag->setHotSpot(QPoint(width() / 2, height() / 2));
    // The calls of this drag, kept: the column refreshes the header while the drag runs.
    const auto began = inputs_.onDragBegan;
    const auto finished = inputs_.onDragFinished;
    if (began) began();
    // A runner, when set, takes the place of exec(). Qt then does not dispose of the drag, so it
    // is released here. From here on only local variables are used, so nothing depends on inputs_
    // staying unchanged during the drag.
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
