/*
 * Draws the sidebar's tab bar and keeps one panel beneath it in step with a published tab value. A
 * click only writes that value; the subscription then calls showTab, which marks the button,
 * builds the new panel and deletes the old one. Each resize compares the width with what the
 * titles need and switches all buttons between titled and symbol-only form together. The buttons
 * measure and paint themselves from the same constants, so the width test and the drawing agree.
 */
#include "sidebar/LeftSidebarView.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/HoverProgress.h"
#include "design/Labels.h"
#include "sidebar/MediaBrowserView.h"
#include "sidebar/SidebarHistoryPanel.h"
#include "sidebar/SidebarEffectsPanel.h"
#include "sidebar/SidebarTransitionsPanel.h"
#include "sound/SidebarMusicPanel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace cutova {

namespace {

// Used by both the size calculations and the painting; a change here moves the point at which
// titles give way to symbols.
constexpr int kTabSymbolSize = 11;
constexpr int kGap = 6;
constexpr int kBarPaddingX = 8;
constexpr int kBarPaddingY = 6;

struct TabPlan {
    LeftPanelTab tab;
    const char* symbol;
    const char* title;
};
// The bar's order from left to right. Buttons are created by walking this table, so `tabs_[i]`
// belongs to `kTabs[i]`, and the selection loops depend on that match.
constexpr TabPlan kTabs[] = {
    {LeftPanelTab::media, "photo.on.rectangle", "Media"},
    {LeftPanelTab::effects, "sparkles", "Effects"},
    {LeftPanelTab::music, "music.note", "Music"},
    {LeftPanelTab::transitions, "rectangle.connected.to.line.below", "Transitions"},
    {LeftPanelTab::history, "clock.arrow.circlepath", "History"},
};

} // namespace

SidebarTabButton::SidebarTabButton(QString symbol, QString title, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), title_(std::move(title)) {
    setAccessibleName(title_);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SidebarTabButton::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

void SidebarTabButton::setCompact(bool compact) {
    if (compact == compact_) return;
    compact_ = compact;
    setToolTip(compact ? title_ : QString());
    // The size hints depend on the compact state, so the layout has to ask for them again; a
    // repaint alone would keep the old sizes.
    updateGeometry();
    update();
}

int SidebarTabButton::naturalWidth() const {
    const QFontMetricsF metrics(CutovaTypography::labelSmall());
    // Rounded up so that a fraction of a pixel never cuts the title: a title 30.2 wide gives 11 +
    // 6 + 30.2 = 47.2, reported as 48. The compact state plays no part.
    return int(std::ceil(kTabSymbolSize + kGap + metrics.horizontalAdvance(title_)));
}

QSize SidebarTabButton::sizeHint() const {
    // The taller of symbol and text line plus 12, in both forms, so the bar keeps its height when
    // titles disappear. A 14 pixel text line gives 26.
    const int height = std::max(kTabSymbolSize, QFontMetrics(CutovaTypography::labelSmall()).height()) + 12;
    return QSize(compact_ ? kTabSymbolSize + 8 : naturalWidth(), height);
}

QSize SidebarTabButton::minimumSizeHint() const {
    // A titled button's minimum equals its preferred width, so it does not offer to shrink into
    // its title; a compact one may go from 19 down to 15.
    return QSize(compact_ ? kTabSymbolSize + 4 : naturalWidth(), sizeHint().height());
}

void SidebarTabButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    if (selected_) {
        QPainterPath path;
        path.addRoundedRect(r, 6, 6);
        painter.fillPath(path, withOpacity(CutovaColors::accent(), 0.12));
    }
    const QColor color = selected_ ? CutovaColors::accent() : CutovaColors::textSecondary();
    const double contentWidth = compact_ ? kTabSymbolSize : naturalWidth();
    // Symbol, gap and title are centred as one block. In a button 100 wide with a natural width of
    // 48, the symbol starts at 26 and the title at 26 + 11 + 6 = 43.
    const double left = r.center().x() - contentWidth / 2;
    IconRegistry::paint(painter, QRectF(left, r.center().y() - kTabSymbolSize / 2.0, kTabSymbolSize, kTabSymbolSize), symbol_,
                        color, kTabSymbolSize, QFont::Medium);
    if (!compact_) {
        painter.setFont(CutovaTypography::labelSmall());
        painter.setPen(color);
        painter.drawText(QRectF(left + kTabSymbolSize + kGap, r.top(), r.right() - left, r.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, title_);
    }
}

LeftSidebarView::LeftSidebarView(Published<LeftPanelTab>& selectedTab, AppState& appState,
                                 MediaLibraryViewModel& mediaLibraryVM, TimelineViewModel& timelineVM,
                                 ThumbnailService* thumbnails, QWidget* parent)
    : QWidget(parent), selectedTab_(selectedTab), appState_(appState), mediaLibraryVM_(mediaLibraryVM),
      timelineVM_(timelineVM), thumbnails_(thumbnails) {
    setObjectName(QStringLiteral("leftSidebar"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, CutovaColors::backgroundSecondary());
    setPalette(palette);

    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    // The sidebar must be able to get narrower than its titles need, or updateCompact would never
    // see a width that calls for symbols.
    column_->setSizeConstraint(QLayout::SetNoConstraint); // the window gives the width
    tabBar_ = new QWidget(this);
    auto* row = new QHBoxLayout(tabBar_);
    row->setContentsMargins(kBarPaddingX, kBarPaddingY, kBarPaddingX, kBarPaddingY);
    row->setSpacing(0);
    for (const TabPlan& plan : kTabs) {
        auto* button = new SidebarTabButton(QString::fromLatin1(plan.symbol), QString::fromLatin1(plan.title), tabBar_);
        button->setObjectName(QStringLiteral("tab_") + rawValue(plan.tab));
        const LeftPanelTab tab = plan.tab;
        // Writes the value without touching the panel, so a click and a change made elsewhere take
        // the same route through showTab.
        connect(button, &QAbstractButton::clicked, this, [this, tab] { selectedTab_ = tab; });
        row->addWidget(button, 1);
        tabs_.push_back(button);
    }
    column_->addWidget(tabBar_);
    auto* line = new QWidget(this);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette linePalette = line->palette();
    linePalette.setColor(QPalette::Window, CutovaColors::divider());
    line->setPalette(linePalette);
    column_->addWidget(line);

    // The first panel is built directly and `shown_` set before subscribing, so a notification for
    // this same tab finds nothing to do.
    panel_ = buildPanel(*selectedTab_);
    shown_ = *selectedTab_;
    column_->addWidget(panel_, 1);
    for (size_t i = 0; i < tabs_.size(); ++i) tabs_[i]->setSelected(kTabs[i].tab == shown_);
    selectedTab_.subscribe(this, [this](LeftPanelTab tab) { showTab(tab); });
    setMinimumWidth(0);
    updateCompact();
}

void LeftSidebarView::showTab(LeftPanelTab tab) {
    // Rebuilding would throw away whatever state the current panel holds.
    if (tab == shown_ && panel_) return; // the same tab again: no rebuild
    shown_ = tab;
    for (size_t i = 0; i < tabs_.size(); ++i) tabs_[i]->setSelected(kTabs[i].tab == tab);
    QWidget* next = buildPanel(tab);
    // The new panel takes the old one's place in the column before the old one is deleted, so the
    // layout is not left holding a deleted widget.
    column_->replaceWidget(panel_, next);
    delete panel_;
    panel_ = next;
    column_->setStretchFactor(panel_, 1);
    // A child created after its parent is on screen stays hidden until it is shown.
    panel_->show();
}

QWidget* LeftSidebarView::buildPanel(LeftPanelTab tab) {
    switch (tab) {
    case LeftPanelTab::media: return new MediaBrowserView(appState_, mediaLibraryVM_, timelineVM_, thumbnails_, this);
    case LeftPanelTab::effects: return new SidebarEffectsPanel(appState_, timelineVM_, nullptr, nullptr, this);
    case LeftPanelTab::music: return new SidebarMusicPanel(appState_, timelineVM_, nullptr, nullptr, this);
    case LeftPanelTab::transitions: return new SidebarTransitionsPanel(appState_, timelineVM_, this);
    case LeftPanelTab::history: return new SidebarHistoryPanel(appState_, this);
    }
    // Reached only for a value outside the cases above. An empty widget keeps the result non-null,
    // which showTab relies on.
    return new QWidget(this);
}

void LeftSidebarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateCompact();
}

// Titles at full width when every tab's natural label fits its share of the bar, else symbols.
void LeftSidebarView::updateCompact() {
    // Sums the natural widths and the bar's side padding. Tabs of 50, 55, 50, 80 and 60 need 295 +
    // 16 = 311, so a width of 311 shows titles and 310 shows symbols. Because natural widths
    // ignore the current form, the threshold is the same in both directions and the bar does not
    // flip back and forth.
    int needed = 2 * kBarPaddingX;
    for (auto* tab : tabs_) needed += tab->naturalWidth();
    const bool compact = width() < needed;
    // Most resizes do not cross the threshold and end here, without touching the buttons.
    if (compact == compact_ && !tabs_.empty() && tabs_.front()->isCompact() == compact) return;
    compact_ = compact;
    for (auto* tab : tabs_) tab->setCompact(compact);
}

} // namespace cutova
