/*
 * Builds the timeline's control row and keeps it in step with AppState in both directions. Clicks
 * and slider moves write to the state or call the view model; the widgets are then restyled by the
 * refresh methods, which are subscribed to that state, so shortcuts and other writers show up here
 * as well. Guards on the slider, the trim switch and the snap list stop a refresh from being taken
 * for user input. Whether a split is possible is not worked out here but passed in through
 * setCanSplit.
 */
#include "timeline/frame/TimelineToolbarView.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "model/TimeFormatter.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>

#include <cmath>

namespace cutova {

namespace {

// The rounded surface behind the two tool buttons.
class ToolGroup : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // Without a pen the shape is pure fill, with no outline around the group.
        painter.setPen(Qt::NoPen);
        painter.setBrush(CutovaColors::surface());
        painter.drawRoundedRect(QRectF(rect()), 5, 5);
    }
};

// Shared by the two tools and the two toggles so they have one size; their colours are left to
// refreshTools and refreshToggles.
PlainButtonStyle iconStyle(const QString& symbol) {
    PlainButtonStyle style;
    style.symbol = symbol;
    style.symbolSize = 12;
    style.symbolWeight = QFont::Medium;
    style.radius = 4;
    style.fixedSize = QSize(26, 22);
    return style;
}

// Maps the zoom linearly onto the slider's integer steps; a zoom midway between the limits lands
// on half of sliderSteps. Values outside the slider's range are pinned to its ends, since the
// state may hold a zoom the slider can't show.
int sliderPosition(double zoom) {
    const double clamped = std::min(std::max(zoom, TimelineToolbarView::sliderMin), TimelineToolbarView::sliderMax);
    return int(std::lround((clamped - TimelineToolbarView::sliderMin) /
                           (TimelineToolbarView::sliderMax - TimelineToolbarView::sliderMin) *
                           TimelineToolbarView::sliderSteps));
}

// Inverse of sliderPosition, exact at whole steps. The multiplication by the floating-point span
// comes before the division, so no integer division cuts the fraction off.
double sliderZoom(int position) {
    return TimelineToolbarView::sliderMin +
           (TimelineToolbarView::sliderMax - TimelineToolbarView::sliderMin) * position / TimelineToolbarView::sliderSteps;
}

// Names what a click will do, not the present state: on with "auto snapping (N)" reads "Turn off
// auto snapping (N)".
QString turnText(bool on, const char* what) {
    return QStringLiteral("Turn %1 %2").arg(on ? QStringLiteral("off") : QStringLiteral("on"), QLatin1String(what));
}

} // namespace

// Widgets are made first, then connected, then subscribed and refreshed, because the refresh
// methods dereference the buttons, slider and labels. Both references must outlive the toolbar;
// setBaseZoom may be empty.
TimelineToolbarView::TimelineToolbarView(AppState& appState, TimelineViewModel& viewModel,
                                         std::function<void(double)> setBaseZoom, QWidget* parent)
    : QWidget(parent), appState_(appState), viewModel_(viewModel), setBaseZoom_(std::move(setBaseZoom)) {
    setObjectName(QStringLiteral("timelineToolbar"));
    // A panel narrower than the controls clips them rather than widening the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    // Keeps the layout from imposing its own minimum size on the toolbar, in line with the ignored
    // width above.
    row->setSizeConstraint(QLayout::SetNoConstraint);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(8);

    // Zoom group.
    auto* zoomGroup = new QHBoxLayout();
    zoomGroup->setSpacing(6);
    zoomGroup->addWidget(makeSymbolLabel(QStringLiteral("minus.magnifyingglass"), 11, CutovaColors::textTertiary(), this));
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("timelineZoomSlider"));
    slider_->setFixedWidth(100);
    // QSlider holds integers, so the zoom is spread over sliderSteps positions.
    slider_->setRange(0, sliderSteps);
    slider_->setToolTip(QStringLiteral("Zoom"));
    slider_->setAccessibleName(QStringLiteral("Zoom"));
    zoomGroup->addWidget(slider_);
    zoomGroup->addWidget(makeSymbolLabel(QStringLiteral("plus.magnifyingglass"), 11, CutovaColors::textTertiary(), this));
    PlainButtonStyle fitStyle;
    fitStyle.title = QStringLiteral("Fit");
    fitStyle.font = CutovaTypography::labelSmall();
    fitStyle.foreground = CutovaColors::textSecondary();
    fitStyle.fill = CutovaColors::surface();
    fitStyle.radius = 4;
    fitStyle.padding = QMargins(6, 2, 6, 2);
    fit_ = new PlainButton(fitStyle, this);
    fit_->setToolTip(QStringLiteral("Zoom to fit timeline (Ctrl+0)"));
    zoomGroup->addWidget(fit_);
    row->addLayout(zoomGroup);

    trimSwitch_ = new QCheckBox(QStringLiteral("High-performance trim"), this);
    trimSwitch_->setFont(CutovaTypography::labelSmall());
    // A switch: a pill that turns accent-coloured when on.
    trimSwitch_->setStyleSheet(
        QStringLiteral("QCheckBox { color: %1; background: transparent; spacing: 6px; }"
                       "QCheckBox::indicator { width: 22px; height: 12px; border-radius: 6px; background: %2; }"
                       "QCheckBox::indicator:checked { background: %3; }")
            .arg(cssColor(CutovaColors::textTertiary()), cssColor(CutovaColors::border()),
                 cssColor(CutovaColors::accent())));
    trimSwitch_->setMaximumWidth(190);
    trimSwitch_->setToolTip(QStringLiteral("High-performance trim"));
    row->addWidget(trimSwitch_);
    // This stretch and the one before the duration share the spare width equally, which holds the
    // tools between the two outer groups.
    row->addStretch(1);

    // Tools.
    toolGroup_ = new ToolGroup(this);
    auto* tools = new QHBoxLayout(toolGroup_);
    tools->setContentsMargins(4, 2, 4, 2);
    tools->setSpacing(2);
    selectTool_ = new PlainButton(iconStyle(QStringLiteral("arrow.uturn.left.circle")), toolGroup_);
    selectTool_->setToolTip(QStringLiteral("Select tool (A)"));
    razorTool_ = new PlainButton(iconStyle(QStringLiteral("scissors")), toolGroup_);
    razorTool_->setToolTip(QStringLiteral("Razor tool (B)"));
    tools->addWidget(selectTool_);
    tools->addWidget(razorTool_);
    row->addWidget(toolGroup_);

    PlainButtonStyle splitStyle;
    splitStyle.symbol = QStringLiteral("scissors");
    splitStyle.symbolSize = 12;
    splitStyle.title = QStringLiteral("Split");
    splitStyle.font = CutovaTypography::labelSmall();
    splitStyle.fill = CutovaColors::surface();
    splitStyle.radius = 4;
    splitStyle.padding = QMargins(8, 2, 8, 2);
    splitStyle.spacing = 2;
    split_ = new PlainButton(splitStyle, this);
    split_->setObjectName(QStringLiteral("timelineSplitButton"));
    split_->setToolTip(QStringLiteral("Split clip at playhead (Ctrl+B)"));
    row->addWidget(split_);

    // Both toggles start without a tooltip or state colours; refreshToggles supplies them at the
    // end of the constructor.
    magnet_ = new PlainButton(iconStyle(QStringLiteral("link")), this);
    snapping_ = new PlainButton(iconStyle(QStringLiteral("arrow.right.to.line")), this);
    row->addWidget(magnet_);
    row->addWidget(snapping_);
    snapMode_ = new QComboBox(this);
    snapMode_->setFixedWidth(90);
    snapMode_->setToolTip(QStringLiteral("Choose what to snap to"));
    snapMode_->setAccessibleName(QStringLiteral("Snap to"));
    // Hidden while snapping is off, yet its place is kept: the groups around it stay where they are.
    QSizePolicy keepPlace = snapMode_->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    snapMode_->setSizePolicy(keepPlace);
    // The enum value travels as item data, so the entries can be reordered without changing which
    // mode is stored or found.
    for (SnapMode mode : {SnapMode::all, SnapMode::playheadOnly, SnapMode::markersOnly, SnapMode::edgesOnly,
                          SnapMode::beatsOnly})
        snapMode_->addItem(rawValue(mode), int(mode));
    row->addWidget(snapMode_);
    row->addStretch(1);

    duration_ = makeLabel(QString(), CutovaTypography::monoSmall(), CutovaColors::textTertiary(), this);
    duration_->setObjectName(QStringLiteral("timelineDuration"));
    row->addWidget(duration_);

    // Actions.
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        // A change made by refreshZoom is not the user's. Writing it back would replace the exact
        // zoom with the nearest slider step, or with an end of the slider's range.
        if (settingSlider_) return;
        const double zoom = sliderZoom(position);
        appState_.zoomLevel = zoom;
        // The base zoom follows the slider, so that a later pinch starts from the value just
        // chosen.
        if (setBaseZoom_) setBaseZoom_(zoom);
    });
    connect(fit_, &QAbstractButton::clicked, this, [this] { viewModel_.zoomToFit(); });
    connect(trimSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        // toggled also fires when refreshToggles sets the box; comparing first avoids writing an
        // unchanged value and notifying the subscribers again.
        if (appState_.isHighPerformanceTrimEnabled.get() != on) appState_.isHighPerformanceTrimEnabled = on;
    });
    connect(selectTool_, &QAbstractButton::clicked, this, [this] { appState_.currentTool = TimelineTool::select; });
    connect(razorTool_, &QAbstractButton::clicked, this, [this] { appState_.currentTool = TimelineTool::razor; });
    connect(split_, &QAbstractButton::clicked, this, [this] {
        if (canSplit_) viewModel_.splitSelectionAtPlayhead();
    });
    connect(magnet_, &QAbstractButton::clicked, this,
            [this] { appState_.isMagnetEnabled = !appState_.isMagnetEnabled.get(); });
    connect(snapping_, &QAbstractButton::clicked, this,
            [this] { appState_.isSnappingEnabled = !appState_.isSnappingEnabled.get(); });
    // activated is emitted for a user's choice and not for setCurrentIndex, so refreshToggles can
    // select an entry without writing to the state.
    connect(snapMode_, &QComboBox::activated, this,
            [this](int index) { appState_.snapMode = SnapMode(snapMode_->itemData(index).toInt()); });

    // Observation.
    appState_.currentTool.subscribe(this, [this](TimelineTool) { refreshTools(); });
    // One handler serves four properties of different types, hence the generic parameter; it
    // rereads the state rather than using the value passed.
    auto toggles = [this](const auto&) { refreshToggles(); };
    appState_.isMagnetEnabled.subscribe(this, toggles);
    appState_.isSnappingEnabled.subscribe(this, toggles);
    appState_.snapMode.subscribe(this, toggles);
    appState_.isHighPerformanceTrimEnabled.subscribe(this, toggles);
    appState_.zoomLevel.subscribe(this, [this](double) { refreshZoom(); });
    appState_.currentProject.subscribe(this, [this](const auto&) { refreshDuration(); });
    // Brings the widgets to the present state at once, without waiting for a first change.
    refreshTools();
    refreshToggles();
    refreshZoom();
    refreshDuration();
    // Split starts disabled and stays so until the owner reports that the playhead is inside a
    // clip.
    setCanSplit(false);
}

void TimelineToolbarView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), CutovaColors::backgroundSecondary());
}

// The stored flag, the enabled state and the colour are changed together here; the click handler
// checks the flag again before it splits.
void TimelineToolbarView::setCanSplit(bool canSplit) {
    canSplit_ = canSplit;
    split_->setEnabled(canSplit);
    split_->setForeground(canSplit ? CutovaColors::textSecondary() : CutovaColors::textMuted());
}

void TimelineToolbarView::refreshTools() {
    const TimelineTool tool = appState_.currentTool.get();
    // The pairs hold copies of the button pointers, so the loop still styles the real buttons.
    for (auto [button, which] : {std::pair{selectTool_, TimelineTool::select}, std::pair{razorTool_, TimelineTool::razor}}) {
        // The current style is read, recoloured and set back, which preserves the symbol and size
        // given by iconStyle.
        PlainButtonStyle style = button->buttonStyle();
        const bool active = tool == which;
        style.foreground = active ? CutovaColors::accent() : CutovaColors::textTertiary();
        // An inactive tool gets an invalid QColor in place of a fill, unlike the toggles below,
        // which fall back to the surface colour.
        style.fill = active ? designColor("4A9EFF", 0.15) : QColor();
        button->setButtonStyle(style);
    }
}

void TimelineToolbarView::refreshToggles() {
    const bool magnet = appState_.isMagnetEnabled.get();
    const bool snapping = appState_.isSnappingEnabled.get();
    for (auto [button, on] : {std::pair{magnet_, magnet}, std::pair{snapping_, snapping}}) {
        PlainButtonStyle style = button->buttonStyle();
        style.foreground = on ? CutovaColors::accent() : CutovaColors::textSecondary();
        style.fill = on ? designColor("4A9EFF", 0.15) : CutovaColors::surface();
        button->setButtonStyle(style);
    }
    magnet_->setToolTip(turnText(magnet, "main track magnet (P)"));
    snapping_->setToolTip(turnText(snapping, "auto snapping (N)"));
    // Hiding the list leaves the chosen mode in the state, so it reappears unchanged when snapping
    // is turned on again.
    snapMode_->setVisible(snapping);
    // findData looks the mode up by its stored integer; a mode missing from the list would give -1
    // and clear the selection.
    snapMode_->setCurrentIndex(snapMode_->findData(int(appState_.snapMode.get())));
    trimSwitch_->setChecked(appState_.isHighPerformanceTrimEnabled.get());
}

void TimelineToolbarView::refreshZoom() {
    // setValue emits valueChanged before it returns, so the flag has to be raised around the call.
    settingSlider_ = true;
    // During a drag the state's zoom came from a whole step, so it maps back to the position the
    // slider already has and nothing jumps.
    slider_->setValue(sliderPosition(appState_.zoomLevel.get()));
    settingSlider_ = false;
}

void TimelineToolbarView::refreshDuration() {
    const auto& project = appState_.currentProject.get();
    // No project counts as length 0, the same as an empty timeline.
    const double duration = project ? project->timeline.duration() : 0;
    // The label is hidden at 0 rather than showing a zero time, and its text is cleared with it.
    duration_->setVisible(duration > 0);
    duration_->setText(duration > 0 ? TimeFormatter::formatTime(duration) : QString());
}

} // namespace cutova
