#include "timeline/lanes/TextTrackHeaderView.h"

#include "design/ColorPaletteMenu.h"
#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/PlainButton.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/frame/LaneColors.h"
#include "timeline/frame/TrackHeaderControls.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace cutova {

TextTrackHeaderView::TextTrackHeaderView(const Uuid& trackID, AppState& appState, TimelineViewModel& viewModel,
                                         QWidget* parent)
    : QWidget(parent), appState_(appState), viewModel_(viewModel) {
    setObjectName(QStringLiteral("textTrackHeader"));
    setAttribute(Qt::WA_Hover, true);
    track_.id = trackID;

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 2, 8, 2);
    stack->setSpacing(2);

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(2);
    symbol_ = new QLabel(this);
    symbol_->setPixmap(IconRegistry::pixmap(u"textformat", 9, CutovaColors::textTertiary()));
    symbol_->setFixedSize(10, 12);
    symbol_->setAlignment(Qt::AlignCenter);
    nameLabel_ = new QLabel(this);
    nameLabel_->setObjectName(QStringLiteral("trackName"));
    nameLabel_->setFont(CutovaTypography::labelSmall());
    nameLabel_->setTextFormat(Qt::PlainText);
    nameLabel_->setMinimumWidth(10);
    QPalette namePalette = nameLabel_->palette();
    namePalette.setColor(QPalette::WindowText, CutovaColors::textSecondary());
    nameLabel_->setPalette(namePalette);
    nameField_ = makeHeaderNameField(this);
    connect(nameField_, &QLineEdit::returnPressed, this, &TextTrackHeaderView::commitRename);
    nameRow->addWidget(symbol_);
    nameRow->addWidget(nameLabel_, 0);
    nameRow->addWidget(nameField_, 1); // the field takes all the room the row leaves
    nameRow->addStretch(0);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(6);
    hideButton_ = makeHeaderRowButton(this);
    lockButton_ = makeHeaderRowButton(this);
    deleteButton_ = makeHeaderRowButton(this);
    setHeaderButton(deleteButton_, "trash", CutovaColors::error(), QStringLiteral("Delete text track"));
    deleteFade_ = new HeaderFade(deleteButton_);
    buttonRow->addWidget(hideButton_);
    buttonRow->addWidget(lockButton_);
    buttonRow->addStretch(1);
    buttonRow->addWidget(deleteButton_);
    connect(hideButton_, &QAbstractButton::clicked, this, [this] { viewModel_.toggleTextTrackHidden(track_.id); });
    connect(lockButton_, &QAbstractButton::clicked, this, [this] { viewModel_.toggleTextTrackLock(track_.id); });
    connect(deleteButton_, &QAbstractButton::clicked, this, [this] { viewModel_.deleteTextTrack(track_.id); });

    stack->addStretch(1);
    stack->addLayout(nameRow);
    stack->addLayout(buttonRow);
    stack->addStretch(1);

    appState_.currentProject.subscribe(this, [this](const auto&) { projectChanged(); }, Delivery::currentThenChanges);
}

void TextTrackHeaderView::projectChanged() {
    const auto& project = appState_.currentProject.get();
    if (!project) return;
    const auto& tracks = project->timeline.textTracks;
    const auto it = std::find_if(tracks.begin(), tracks.end(), [&](const TextTrack& t) { return t.id == track_.id; });
    if (it == tracks.end()) return; // the column drops this header with its track
    // What the header shows, not the overlays: a live drag elsewhere rewrites the project often.
    if (shown_ && it->name == track_.name && it->isLocked == track_.isLocked && it->isHidden == track_.isHidden &&
        it->color == track_.color)
        return;
    shown_ = true;
    track_.name = it->name;
    track_.isLocked = it->isLocked;
    track_.isHidden = it->isHidden;
    track_.color = it->color;
    refresh();
}

void TextTrackHeaderView::refresh() {
    nameLabel_->setText(track_.name);
    nameLabel_->setVisible(!isEditing_);
    nameField_->setVisible(isEditing_);
    // The row shows the present state: an open eye for a visible track, a closed lock for a locked one.
    if (track_.isHidden)
        setHeaderButton(hideButton_, "eye.slash.fill", CutovaColors::textMuted(), QStringLiteral("Show text track"));
    else
        setHeaderButton(hideButton_, "eye.fill", CutovaColors::textTertiary(), QStringLiteral("Hide text track"));
    if (track_.isLocked)
        setHeaderButton(lockButton_, "lock.fill", CutovaColors::accent(), QStringLiteral("Unlock text track"));
    else
        setHeaderButton(lockButton_, "lock.open.fill", CutovaColors::textTertiary(), QStringLiteral("Lock text track"));
    update();
}

bool TextTrackHeaderView::isDeleteShown() const {
    return deleteFade_->isShown();
}

void TextTrackHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), track_.color ? tagDisplayColor(*track_.color, 0.15) : CutovaColors::backgroundSecondary());
    painter.fillRect(QRect(0, height() - 1, width(), 1), CutovaColors::divider());
}

void TextTrackHeaderView::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    deleteFade_->setShown(true);
    QWidget::enterEvent(event);
}

void TextTrackHeaderView::leaveEvent(QEvent* event) {
    isHovered_ = false;
    deleteFade_->setShown(false);
    QWidget::leaveEvent(event);
}

// --- rename in place: Return stores the field's text as typed; there is no cancel key

void TextTrackHeaderView::startRename() {
    nameField_->setText(track_.name);
    isEditing_ = true;
    refresh();
    nameField_->setFocus(Qt::OtherFocusReason);
    nameField_->selectAll();
}

void TextTrackHeaderView::commitRename() {
    if (!isEditing_) return;
    const QString name = nameField_->text();
    isEditing_ = false;
    const bool hadFocus = nameField_->hasFocus();
    refresh();
    if (hadFocus) setFocus(Qt::OtherFocusReason);
    viewModel_.renameTextTrack(track_.id, name);
}

void TextTrackHeaderView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !isEditing_ &&
        nameLabel_->geometry().adjusted(-2, -2, 2, 2).contains(event->position().toPoint())) {
        startRename();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

// --- context menu: its symbols show the state each entry leads to

QMenu* TextTrackHeaderView::buildContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    QPointer<TextTrackHeaderView> self(this);
    QPointer<TimelineViewModel> vm(&viewModel_);
    const Uuid id = track_.id;
    addHeaderMenuEntry(*menu, nullptr, QStringLiteral("Rename Track"), [self] {
        if (self) self->startRename();
    });
    menu->addSeparator();
    QMenu* colors = menu->addMenu(IconRegistry::icon(u"paintpalette", 14, CutovaColors::textSecondary()),
                                  QStringLiteral("Track Color"));
    addColorPaletteItems(*colors, track_.color, [vm, id](std::optional<TimelineColor> color) {
        if (vm) vm->setTextTrackColor(id, color);
    });
    QAction* assign = addHeaderMenuEntry(*menu, "paintbrush", QStringLiteral("Assign Track Color to Clips"), [vm, id] {
        if (vm) vm->assignTrackColorToText(id);
    });
    assign->setEnabled(track_.color.has_value());
    menu->addSeparator();
    addHeaderMenuEntry(*menu, track_.isHidden ? "eye.fill" : "eye.slash.fill",
                       track_.isHidden ? QStringLiteral("Show Track") : QStringLiteral("Hide Track"), [vm, id] {
                           if (vm) vm->toggleTextTrackHidden(id);
                       });
    addHeaderMenuEntry(*menu, track_.isLocked ? "lock.open.fill" : "lock.fill",
                       track_.isLocked ? QStringLiteral("Unlock Track") : QStringLiteral("Lock Track"), [vm, id] {
                           if (vm) vm->toggleTextTrackLock(id);
                       });
    menu->addSeparator();
    makeDestructive(addHeaderMenuEntry(*menu, nullptr, QStringLiteral("Delete Track"),
                                       [vm, id] {
                                           if (vm) vm->deleteTextTrack(id);
                                       }),
                    nullptr);
    return menu;
}

void TextTrackHeaderView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = buildContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace cutova
