/*
 * Shows one adjustment track in the header column and turns its clicks and menu entries into
 * view-model calls that name the track by its id. The project subscription drives what is shown:
 * projectChanged brings track_ up to date, and refresh passes it on to the name editor and the
 * buttons. The button and menu handlers touch no widget state themselves, so a hide or lock
 * appears here only when the project delivers the change.
 */
#include "timeline/lanes/AdjustmentTrackHeaderView.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/PlainButton.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/frame/LaneColors.h"
#include "timeline/frame/TrackHeaderControls.h"
#include "timeline/frame/TrackHeaderView.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>

namespace cutova {

AdjustmentTrackHeaderView::AdjustmentTrackHeaderView(const Uuid& trackID, AppState& appState,
                                                     TimelineViewModel& viewModel, QWidget* parent)
    : QWidget(parent), appState_(appState), viewModel_(viewModel) {
    setObjectName(QStringLiteral("adjustmentTrackHeader"));
    // Set before the subscription at the end, because the id is what ties this header to its track
    // in each project delivered.
    track_.id = trackID;

    const HeaderRows rows = makeHeaderRows(this);
    auto* symbol = makeHeaderSymbol(this);
    symbol->setPixmap(IconRegistry::pixmap(u"slider.horizontal.below.square.and.square.filled", 9, systemPurple(0.8)));
    // Return stores the name trimmed (a blank one keeps the old name); Escape cancels.
    nameEditor_ = new HeaderNameEditor(this, HeaderNameEditor::Escape::cancels, [this](const QString& typed) {
        if (const std::optional<QString> name = committedTrackName(typed))
            viewModel_.renameAdjustmentTrack(track_.id, *name);
    });
    rows.name->addWidget(symbol);
    rows.name->addWidget(nameEditor_->label(), 0);
    rows.name->addWidget(nameEditor_->field(), 1); // the field takes all the room the row leaves
    rows.name->addStretch(0);

    hideButton_ = makeHeaderRowButton(this);
    lockButton_ = makeHeaderRowButton(this);
    PlainButtonStyle addStyle;
    addStyle.symbol = QStringLiteral("plus");
    addStyle.symbolSize = 9;
    addStyle.title = QStringLiteral("Layer");
    addStyle.font = CutovaTypography::labelSmall();
    addStyle.font.setPixelSize(9);
    addStyle.font.setWeight(QFont::Normal);
    addStyle.foreground = CutovaColors::accent();
    addStyle.spacing = 2;
    addButton_ = new PlainButton(addStyle, this);
    addButton_->setObjectName(QStringLiteral("addAdjustmentLayer"));
    // Without a focus policy a click on the button leaves the keyboard focus where it was.
    addButton_->setFocusPolicy(Qt::NoFocus);
    addButton_->setToolTip(QStringLiteral("Add adjustment layer"));
    rows.buttons->addWidget(hideButton_);
    rows.buttons->addWidget(lockButton_);
    // The stretch keeps hide and lock at the left and pushes "+ Layer" to the right edge.
    rows.buttons->addStretch(1);
    rows.buttons->addWidget(addButton_);
    connect(hideButton_, &QAbstractButton::clicked, this,
            [this] { viewModel_.toggleAdjustmentTrackHidden(track_.id); });
    connect(lockButton_, &QAbstractButton::clicked, this, [this] { viewModel_.toggleAdjustmentTrackLock(track_.id); });
    connect(addButton_, &QAbstractButton::clicked, this, &AdjustmentTrackHeaderView::addLayerAtPlayhead);

    // Subscribed last: the current project is delivered too, not only later changes, and refresh
    // needs the name editor and both buttons to exist by then.
    appState_.currentProject.subscribe(this, [this](const auto&) { projectChanged(); }, Delivery::currentThenChanges);
}

// Runs for each project delivery, including edits elsewhere in the project, and refreshes only
// when takeShownTrack returns true. With no project open the header keeps what it last showed.
void AdjustmentTrackHeaderView::projectChanged() {
    const auto& project = appState_.currentProject.get();
    if (project && takeShownTrack(project->timeline.adjustmentTracks, track_, shown_, false)) refresh();
}

void AdjustmentTrackHeaderView::refresh() {
    showHeaderTrack(*nameEditor_, hideButton_, lockButton_, track_, QStringLiteral("track"));
    update();
}

// Shared by the button and the menu entry. The playhead is read when the command runs, not when
// the menu opens.
void AdjustmentTrackHeaderView::addLayerAtPlayhead() {
    viewModel_.addAdjustmentLayer(track_.id, appState_.currentTime());
}

void AdjustmentTrackHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The base colour has to go down first, as it would otherwise cover the tinted header
    // background.
    painter.fillRect(rect(), CutovaColors::timelineBackground());
    paintHeaderBackground(painter, rect(), systemPurple(0.08));
}

// --- context menu

QMenu* AdjustmentTrackHeaderView::buildContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    // The caller may parent the menu elsewhere, so it can outlive this header. The guarded
    // pointers turn null on destruction and the entries then do nothing; "Delete Track" needs only
    // the view model and the copied id.
    QPointer<AdjustmentTrackHeaderView> self(this);
    QPointer<TimelineViewModel> vm(&viewModel_);
    const Uuid id = track_.id;
    addHeaderMenuEntry(*menu, "pencil", QStringLiteral("Rename Track"), [self] {
        if (self) self->startRename();
    });
    menu->addSeparator();
    addHeaderMenuEntry(*menu, "plus", QStringLiteral("Add Layer"), [self] {
        if (self) self->addLayerAtPlayhead();
    });
    menu->addSeparator();
    addHeaderDeleteItem(*menu, "trash", [vm, id] {
        if (vm) vm->deleteAdjustmentTrack(id);
    });
    return menu;
}

void AdjustmentTrackHeaderView::contextMenuEvent(QContextMenuEvent* event) {
    popUpHeaderMenu(buildContextMenu(this), event->globalPos());
}

} // namespace cutova
