/*
 * Builds the header of one text track from shared header helpers and passes each command to the
 * timeline view model by track id. Control runs one way: a button, the name field or a menu entry
 * calls the view model, and the header redraws when a project delivery reaches projectChanged.
 * That copies the track into track_ and calls refresh, so a click handler changes nothing on
 * screen itself. Hovering only fades the delete button in and out.
 */
#include "timeline/lanes/TextTrackHeaderView.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/PlainButton.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/frame/TrackHeaderControls.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>

namespace cutova {

TextTrackHeaderView::TextTrackHeaderView(const Uuid& trackID, AppState& appState, TimelineViewModel& viewModel,
                                         QWidget* parent)
    : QWidget(parent), appState_(appState), viewModel_(viewModel) {
    setObjectName(QStringLiteral("textTrackHeader"));
    setAttribute(Qt::WA_Hover, true);
    // The rest of track_ stays at its defaults until the first project delivery; the id has to be
    // there before the subscription below, because the commands and the search for the track
    // depend on it.
    track_.id = trackID;

    const HeaderRows rows = makeHeaderRows(this);
    auto* symbol = makeHeaderSymbol(this);
    symbol->setPixmap(IconRegistry::pixmap(u"textformat", 9, CutovaColors::textTertiary()));
    // Return stores the field's text as typed; Escape is left to the window.
    nameEditor_ = new HeaderNameEditor(this, HeaderNameEditor::Escape::passesOn,
                                       [this](const QString& typed) { viewModel_.renameTextTrack(track_.id, typed); });
    rows.name->addWidget(symbol);
    rows.name->addWidget(nameEditor_->label(), 0);
    rows.name->addWidget(nameEditor_->field(), 1); // the field takes all the room the row leaves
    rows.name->addStretch(0);

    hideButton_ = makeHeaderRowButton(this);
    lockButton_ = makeHeaderRowButton(this);
    deleteButton_ = makeHeaderRowButton(this);
    setHeaderButton(deleteButton_, "trash", CutovaColors::error(), QStringLiteral("Delete text track"));
    deleteFade_ = new HeaderFade(deleteButton_);
    rows.buttons->addWidget(hideButton_);
    rows.buttons->addWidget(lockButton_);
    rows.buttons->addStretch(1);
    rows.buttons->addWidget(deleteButton_);
    connect(hideButton_, &QAbstractButton::clicked, this, [this] { viewModel_.toggleTextTrackHidden(track_.id); });
    connect(lockButton_, &QAbstractButton::clicked, this, [this] { viewModel_.toggleTextTrackLock(track_.id); });
    connect(deleteButton_, &QAbstractButton::clicked, this, [this] { viewModel_.deleteTextTrack(track_.id); });

    // Subscribing comes last because the current project is delivered at once: projectChanged may
    // then call refresh, which uses the name editor and both toggle buttons.
    appState_.currentProject.subscribe(this, [this](const auto&) { projectChanged(); }, Delivery::currentThenChanges);
}

// With no project open the header keeps showing the last track it took. refresh runs only when
// takeShownTrack returns true, so other project changes cost no repaint here.
void TextTrackHeaderView::projectChanged() {
    const auto& project = appState_.currentProject.get();
    if (project && takeShownTrack(project->timeline.textTracks, track_, shown_, true)) refresh();
}

// The helper sets the child widgets, while update() is needed for the background, which paintEvent
// draws from the track's colour.
void TextTrackHeaderView::refresh() {
    showHeaderTrack(*nameEditor_, hideButton_, lockButton_, track_, QStringLiteral("text track"));
    update();
}

bool TextTrackHeaderView::isDeleteShown() const {
    return deleteFade_->isShown();
}

void TextTrackHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintHeaderBackground(painter, rect(), headerFill(track_.color));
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

// --- context menu: its symbols show the state each entry leads to

QMenu* TextTrackHeaderView::buildContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    // The entries hold guarded pointers and a copy of the id, not this. The caller may give the
    // menu another parent, so it can outlive the header or the view model, and an entry chosen
    // then does nothing.
    QPointer<TextTrackHeaderView> self(this);
    QPointer<TimelineViewModel> vm(&viewModel_);
    const Uuid id = track_.id;
    addHeaderMenuEntry(*menu, nullptr, QStringLiteral("Rename Track"), [self] {
        if (self) self->startRename();
    });
    menu->addSeparator();
    addHeaderColorItems(
        *menu, track_.color,
        [vm, id](std::optional<TimelineColor> color) {
            if (vm) vm->setTextTrackColor(id, color);
        },
        [vm, id] {
            if (vm) vm->assignTrackColorToText(id);
        });
    menu->addSeparator();
    addHeaderHideLockItems(
        *menu, track_.isHidden, track_.isLocked,
        [vm, id] {
            if (vm) vm->toggleTextTrackHidden(id);
        },
        [vm, id] {
            if (vm) vm->toggleTextTrackLock(id);
        });
    menu->addSeparator();
    addHeaderDeleteItem(*menu, nullptr, [vm, id] {
        if (vm) vm->deleteTextTrack(id);
    });
    return menu;
}

// Each request builds a new menu, so its colour, hide and lock entries match the track as it is
// shown at that moment.
void TextTrackHeaderView::contextMenuEvent(QContextMenuEvent* event) {
    popUpHeaderMenu(buildContextMenu(this), event->globalPos());
}

} // namespace cutova
