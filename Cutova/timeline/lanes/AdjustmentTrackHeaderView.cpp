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
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace cutova {

AdjustmentTrackHeaderView::AdjustmentTrackHeaderView(const Uuid& trackID, AppState& appState,
                                                     TimelineViewModel& viewModel, QWidget* parent)
    : QWidget(parent), appState_(appState), viewModel_(viewModel) {
    setObjectName(QStringLiteral("adjustmentTrackHeader"));
    track_.id = trackID;

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 2, 8, 2);
    stack->setSpacing(2);

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(2);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(IconRegistry::pixmap(u"slider.horizontal.below.square.and.square.filled", 9, systemPurple(0.8)));
    symbol->setFixedSize(10, 12);
    symbol->setAlignment(Qt::AlignCenter);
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
    connect(nameField_, &QLineEdit::returnPressed, this, &AdjustmentTrackHeaderView::commitRename);
    nameRow->addWidget(symbol);
    nameRow->addWidget(nameLabel_, 0);
    nameRow->addWidget(nameField_, 1); // the field takes all the room the row leaves
    nameRow->addStretch(0);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(6);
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
    addButton_->setFocusPolicy(Qt::NoFocus);
    addButton_->setToolTip(QStringLiteral("Add adjustment layer"));
    buttonRow->addWidget(hideButton_);
    buttonRow->addWidget(lockButton_);
    buttonRow->addStretch(1);
    buttonRow->addWidget(addButton_);
    connect(hideButton_, &QAbstractButton::clicked, this,
            [this] { viewModel_.toggleAdjustmentTrackHidden(track_.id); });
    connect(lockButton_, &QAbstractButton::clicked, this, [this] { viewModel_.toggleAdjustmentTrackLock(track_.id); });
    connect(addButton_, &QAbstractButton::clicked, this, &AdjustmentTrackHeaderView::addLayerAtPlayhead);

    stack->addStretch(1);
    stack->addLayout(nameRow);
    stack->addLayout(buttonRow);
    stack->addStretch(1);

    appState_.currentProject.subscribe(this, [this](const auto&) { projectChanged(); }, Delivery::currentThenChanges);
}

void AdjustmentTrackHeaderView::projectChanged() {
    const auto& project = appState_.currentProject.get();
    if (!project) return;
    const auto& tracks = project->timeline.adjustmentTracks;
    const auto it =
        std::find_if(tracks.begin(), tracks.end(), [&](const AdjustmentTrack& t) { return t.id == track_.id; });
    if (it == tracks.end()) return; // the column drops this header with its track
    // What the header shows, not the layers: a layer drag rewrites the project at every step.
    if (shown_ && it->name == track_.name && it->isLocked == track_.isLocked && it->isHidden == track_.isHidden)
        return;
    shown_ = true;
    track_.name = it->name;
    track_.isLocked = it->isLocked;
    track_.isHidden = it->isHidden;
    refresh();
}

void AdjustmentTrackHeaderView::refresh() {
    nameLabel_->setText(track_.name);
    nameLabel_->setVisible(!isEditing_);
    nameField_->setVisible(isEditing_);
    if (track_.isHidden)
        setHeaderButton(hideButton_, "eye.slash.fill", CutovaColors::textMuted(), QStringLiteral("Show track"));
    else
        setHeaderButton(hideButton_, "eye.fill", CutovaColors::textTertiary(), QStringLiteral("Hide track"));
    if (track_.isLocked)
        setHeaderButton(lockButton_, "lock.fill", CutovaColors::accent(), QStringLiteral("Unlock track"));
    else
        setHeaderButton(lockButton_, "lock.open.fill", CutovaColors::textTertiary(), QStringLiteral("Lock track"));
    update();
}

void AdjustmentTrackHeaderView::addLayerAtPlayhead() {
    viewModel_.addAdjustmentLayer(track_.id, appState_.currentTime());
}

void AdjustmentTrackHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), CutovaColors::timelineBackground());
    painter.fillRect(rect(), systemPurple(0.08));
    painter.fillRect(QRect(0, height() - 1, width(), 1), CutovaColors::divider());
}

// --- rename in place

void AdjustmentTrackHeaderView::startRename() {
    nameField_->setText(track_.name);
    isEditing_ = true;
    refresh();
    nameField_->setFocus(Qt::OtherFocusReason);
    nameField_->selectAll();
}

void AdjustmentTrackHeaderView::commitRename() {
    if (!isEditing_) return;
    const std::optional<QString> name = committedTrackName(nameField_->text());
    endEditing();
    if (name) viewModel_.renameAdjustmentTrack(track_.id, *name);
}

void AdjustmentTrackHeaderView::endEditing() {
    isEditing_ = false;
    const bool hadFocus = nameField_->hasFocus();
    refresh();
    if (hadFocus) setFocus(Qt::OtherFocusReason);
}

bool AdjustmentTrackHeaderView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == nameField_) {
        // Escape cancels the edit; claimed before the window's shortcuts see it.
        if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            if (isEditing_) endEditing();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AdjustmentTrackHeaderView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !isEditing_ &&
        nameLabel_->geometry().adjusted(-2, -2, 2, 2).contains(event->position().toPoint())) {
        startRename();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

// --- context menu

QMenu* AdjustmentTrackHeaderView::buildContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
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
    makeDestructive(addHeaderMenuEntry(*menu, "trash", QStringLiteral("Delete Track"),
                                       [vm, id] {
                                           if (vm) vm->deleteAdjustmentTrack(id);
                                       }),
                    "trash");
    return menu;
}

void AdjustmentTrackHeaderView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = buildContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace cutova
