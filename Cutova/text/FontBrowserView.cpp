/*
 * Lets the user try font families on text overlays and keep one or none. FontListView turns
 * pointer and key events into an index into items_ and passes the family to FontBrowserView, which
 * has the overlays changed. A hover writes a preview, a leave that still held the hover writes
 * back the families the constructor saved in originals_, and selectFamily restores first and then
 * commits. finished_ ends this cycle: once a choice or the hiding of the window has set it, later
 * hovers and choices do nothing.
 */
#include "text/FontBrowserView.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "design/SearchBox.h"
#include "design/Popover.h"
#include "foundation/UserDefaults.h"
#include "model/TextOverlay.h"
#include "state/AppState.h"
#include "text/TextInspectorControls.h"
#include "timeline/TimelineViewModel.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace cutova {
namespace {

constexpr int kRowHeight = 28;
constexpr int kPreviewSize = 14;

// 8 px above the label and 6 below, the same insets paintEvent takes off when it draws the header;
// change both together.
int headerHeight() {
    return 8 + QFontMetrics(CutovaTypography::labelSmall()).height() + 6;
}

} // namespace

QStringList decodeRecentFontFamilies(const QString& stored) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(stored.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return {};
    QStringList families;
    for (const QJsonValue& value : document.array()) {
        // One entry that is no string drops the whole list, so ["Lato", 3] gives no recents rather
        // than one.
        if (!value.isString()) return {};
        families << value.toString();
    }
    return families;
}

QString encodeRecentFontFamilies(const QStringList& families) {
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(families)).toJson(QJsonDocument::Compact));
}

QStringList withRecentFontFamily(QStringList recents, const QString& family) {
    // Removing first keeps a family from being listed twice: choosing B from A, B, C gives B, A,
    // C. A ninth name pushes out the last.
    recents.removeAll(family);
    recents.prepend(family);
    while (recents.size() > kMaxRecentFontFamilies)
        recents.removeLast();
    return recents;
}

QStringList sortedFontFamilies(QStringList families) {
    std::sort(families.begin(), families.end(), [](const QString& a, const QString& b) {
        // QString's own < compares UTF-16 units, which puts a character beyond U+FFFF before
        // U+E000; whole code points put it after.
        return QStringView(a).toUcs4() < QStringView(b).toUcs4();
    });
    return families;
}

QStringList filterFontFamilies(const QStringList& families, const QString& search) {
    if (search.isEmpty()) return families;
    const QString needle = search.toLower();
    QStringList kept;
    for (const QString& family : families)
        if (family.toLower().contains(needle)) kept << family;
    return kept;
}

QStringList installedFontFamilies() {
    QStringList families = QFontDatabase::families();
    families.removeDuplicates();
    return sortedFontFamilies(std::move(families));
}

// --- the list

FontListView::FontListView(FontBrowserView& browser, QWidget* parent) : QWidget(parent), browser_(browser) {
    // Without tracking, move events come only while a button is held, and pointing at a row would
    // preview nothing.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

// Stacks the items without gaps from y = 0, so tops rise through items_; itemAt and paintEvent
// rely on that order. With 26 px headers and two recents, the rows sit at 26 and 54, the divider
// at 82, the next header at 95 and its first row at 121.
void FontListView::setItems(const QStringList& recents, const QStringList& families) {
    items_.clear();
    int y = 0;
    const auto add = [&](Kind kind, const QString& text, int height) {
        items_.push_back({kind, text, y, height});
        y += height;
    };
    if (!recents.isEmpty()) {
        add(Kind::header, FontBrowserView::tr("Recent Fonts"), headerHeight());
        for (const QString& family : recents)
            add(Kind::row, family, kRowHeight);
        add(Kind::divider, QString(), 13);
    }
    add(Kind::header, FontBrowserView::tr("All Fonts (%1)").arg(families.size()), headerHeight());
    for (const QString& family : families)
        add(Kind::row, family, kRowHeight);
    hovered_ = -1;
    setFixedHeight(y);
    update();
}

// occurrence counts down only on a matching row, as && stops at the first false test. For a recent
// family, 0 is its row on top and 1 the one under "All Fonts", if it is listed there.
std::optional<QRect> FontListView::rowRect(const QString& family, int occurrence) const {
    for (const Item& item : items_)
        if (item.kind == Kind::row && item.text == family && occurrence-- == 0)
            return QRect(0, item.top, width(), item.height);
    return std::nullopt;
}

QSize FontListView::sizeHint() const {
    return {280, items_.empty() ? 0 : items_.back().top + items_.back().height};
}

int FontListView::itemAt(int y) const {
    // Finds the first item that starts below y and steps back one. With tops 0, 26, 54 and 82, y =
    // 60 finds 82 and gives index 2. A y above the list, past its end or in an empty list gives
    // -1.
    const auto found = std::upper_bound(items_.begin(), items_.end(), y,
                                        [](int at, const Item& item) { return at < item.top; });
    if (found == items_.begin()) return -1;
    const int index = int(found - items_.begin()) - 1;
    return y < items_[index].top + items_[index].height ? index : -1;
}

// Mouse moves, presses and keys all set the hovered row here. Headers and dividers count as no
// row, and a move within the same row returns early, so the preview is not written again for every
// pixel.
void FontListView::hoverItem(int index) {
    if (index >= 0 && items_[index].kind != Kind::row) index = -1;
    if (index == hovered_) return;
    const int previous = hovered_;
    hovered_ = index;
    // Entering the next row first leaves the previous one's preview in place: a leave only
    // restores when it still held the hover.
    if (index >= 0) browser_.handleHover(true, items_[index].text);
    if (previous >= 0) browser_.handleHover(false, items_[previous].text);
    update();
}

bool FontListView::handleKey(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (hovered_ >= 0) browser_.selectFamily(items_[hovered_].text);
        return true;
    }
    if (key != Qt::Key_Down && key != Qt::Key_Up) return false;
    const int step = key == Qt::Key_Down ? 1 : -1;
    // With nothing hovered the search starts just outside the list: Down from -1, Up from the item
    // count. The loop then steps over headers and dividers, so the first Down passes the header at
    // 0 and lands on the row at 1.
    int index = hovered_ < 0 ? (step > 0 ? -1 : int(items_.size())) : hovered_;
    for (index += step; index >= 0 && index < int(items_.size()); index += step)
        if (items_[index].kind == Kind::row) break;
    // At either end the hover stays where it is, and the key still counts as handled.
    if (index < 0 || index >= int(items_.size())) return true;
    hoverItem(index);
    // Keeps the row's middle in view with a full row height around it: for a row at 54 that is 40
    // to 96, so half a row above and below shows as well.
    if (auto* scroll = browser_.scrollArea())
        scroll->ensureVisible(0, items_[index].top + items_[index].height / 2, 0, items_[index].height);
    return true;
}

void FontListView::keyPressEvent(QKeyEvent* event) {
    if (!handleKey(event->key())) QWidget::keyPressEvent(event);
}

void FontListView::mouseMoveEvent(QMouseEvent* event) {
    hoverItem(itemAt(int(event->position().y())));
}

void FontListView::leaveEvent(QEvent*) {
    hoverItem(-1);
}

void FontListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int index = itemAt(int(event->position().y()));
    if (index < 0 || items_[index].kind != Kind::row) return;
    hoverItem(index);
    browser_.selectFamily(items_[index].text);
}

void FontListView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect exposed = event->rect();
    const QString current = browser_.currentFamily();
    const std::optional<QString> hovered = browser_.hoveredFamily();
    for (const Item& item : items_) {
        if (item.top + item.height < exposed.top()) continue;
        if (item.top > exposed.bottom()) break;
        const QRect area(0, item.top, width(), item.height);
        switch (item.kind) {
        case Kind::header:
            painter.setFont(CutovaTypography::labelSmall());
            painter.setPen(CutovaColors::textTertiary());
            painter.drawText(area.adjusted(12, 8, -12, -6), Qt::AlignLeft | Qt::AlignVCenter, item.text);
            break;
        case Kind::divider:
            painter.fillRect(QRect(0, item.top + 6, width(), 1), CutovaColors::divider());
            break;
        case Kind::row: {
            // Compared by name and not by index, so a family listed in both sections lights up in
            // both.
            if (hovered && *hovered == item.text) {
                QColor fill = CutovaColors::accent();
                fill.setAlphaF(0.1f);
                painter.fillRect(area, fill);
            }
            const bool isCurrent = item.text == current;
            const QRect inner = area.adjusted(12, 0, -12, 0);
            const int checkWidth = isCurrent ? 16 : 0;
            const QFont font = browser_.previewFont(item.text);
            painter.setFont(font);
            painter.setPen(isCurrent ? CutovaColors::accent() : CutovaColors::textPrimary());
            painter.drawText(
                inner.adjusted(0, 0, -checkWidth, 0), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(font).elidedText(item.text, Qt::ElideRight, inner.width() - checkWidth));
            if (isCurrent)
                IconRegistry::paint(painter, QRectF(inner.right() - 10, inner.top(), 10, inner.height()),
                                    u"checkmark", CutovaColors::accent(), 10, QFont::DemiBold);
            break;
        }
        }
    }
}

// --- the panel

FontBrowserView::FontBrowserView(AppState& appState, TimelineViewModel& timelineVM, UuidSet overlayIDs,
                                 QString currentFamily, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), appState_(appState), timelineVM_(timelineVM), overlayIDs_(std::move(overlayIDs)),
      currentFamily_(std::move(currentFamily)), defaults_(defaults), appGuard_(&appState),
      engineGuard_(&timelineVM) {
    // Has to run before the first preview, since from then on the overlays carry the previewed
    // family. Ids not found in the project get no entry and are left alone on restore.
    if (const auto& project = appState_.currentProject.get())
        for (const TextTrack& track : project->timeline.textTracks)
            for (const TextOverlay& overlay : track.overlays)
                if (overlayIDs_.contains(overlay.id)) originals_.emplace(overlay.id, overlay.fontFamily);

    setFixedSize(280, 400);
    setObjectName(QStringLiteral("fontBrowser"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#fontBrowser { background: %1; }")
                      .arg(cssColor(CutovaColors::backgroundSecondary())));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    SearchBox* searchBox = makeTextPickerSearchBox(QStringLiteral("fontSearch"), tr("Search fonts..."), this);
    search_ = searchBox->field();
    clear_ = searchBox->clearButton();
    connect(search_, &QLineEdit::textChanged, this, &FontBrowserView::refresh);
    search_->installEventFilter(this); // Up, Down and Return reach the list while typing
    auto* searchPad = new QVBoxLayout;
    searchPad->setContentsMargins(12, 12, 12, 12);
    searchPad->addWidget(searchBox);
    column->addLayout(searchPad);
    column->addWidget(makeTextInspectorDivider(this));

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } QScrollArea > QWidget > "
                                          "QWidget { background: transparent; }"));
    list_ = new FontListView(*this);
    scroll_->setWidget(list_);
    column->addWidget(scroll_, 1);
    // Comes last, as it needs both search_ and list_.
    refresh();
}

FontBrowserView::~FontBrowserView() {
    // The guards turn null when their objects are destroyed, while the references would dangle.
    // hideEvent cannot stand in for this: once this destructor has run, the base class no longer
    // reaches the override.
    if (!finished_ && appGuard_ && engineGuard_) restoreOriginals();
}

QStringList FontBrowserView::recentFamilies() const {
    return decodeRecentFontFamilies(defaults_.string(kRecentFontFamiliesKey).value_or(QString()));
}

QStringList FontBrowserView::filteredFamilies() const {
    return filterFontFamilies(installedFontFamilies(), search_->text());
}

QStringList FontBrowserView::filteredRecents() const {
    return filterFontFamilies(recentFamilies(), search_->text());
}

// paintEvent asks for the font of each row it draws at each repaint, so it is built once and kept.
// The family alone is the key because the size is fixed.
QFont FontBrowserView::previewFont(const QString& family) {
    auto found = fontCache_.find(family);
    if (found == fontCache_.end()) found = fontCache_.insert(family, fontForFamily(family, kPreviewSize));
    return *found;
}

void FontBrowserView::refresh() {
    list_->setItems(filteredRecents(), filteredFamilies());
}

// A look only: neither saved nor a step, so the project on disk keeps the family until one is
// chosen.
void FontBrowserView::previewFamily(const QString& family) {
    timelineVM_.previewTextOverlays(overlayIDs_,
                                    [&family](TextOverlay& overlay) { overlay.fontFamily = family; });
}

void FontBrowserView::restoreOriginals() {
    if (originals_.empty() || !appState_.currentProject.get()) return;
    // Only overlays still showing another family are written, so closing a panel that previewed
    // nothing changes nothing.
    bool differs = false;
    for (const TextTrack& track : appState_.currentProject.get()->timeline.textTracks)
        for (const TextOverlay& overlay : track.overlays)
            if (const auto o = originals_.find(overlay.id);
                o != originals_.end() && o->second != overlay.fontFamily)
                differs = true;
    if (!differs) return;
    timelineVM_.previewTextOverlays(overlayIDs_, [this](TextOverlay& overlay) {
        if (const auto o = originals_.find(overlay.id); o != originals_.end()) overlay.fontFamily = o->second;
    });
}

void FontBrowserView::handleHover(bool entered, const QString& family) {
    // After a choice, a late leave must not restore the old families over the committed one.
    if (finished_) return;
    if (entered) {
        hoveredFamily_ = family;
        previewFamily(family);
        list_->update();
        return;
    }
    if (hoveredFamily_ != family) return; // another row already took the hover
    hoveredFamily_.reset();
    restoreOriginals();
    list_->update();
}

void FontBrowserView::selectFamily(const QString& family) {
    if (finished_) return;
    // The step is taken from the families before any preview, so undo gives them back.
    restoreOriginals();
    timelineVM_.commitTextOverlaysEdit(overlayIDs_,
                                       [&family](TextOverlay& overlay) { overlay.fontFamily = family; });
    defaults_.set(kRecentFontFamiliesKey,
                  encodeRecentFontFamilies(withRecentFontFamily(recentFamilies(), family)));
    // Set before dismiss: closing the popover hides the panel, and hideEvent would otherwise put
    // the old families back over the choice.
    finished_ = true;
    dismiss();
}

// Outside a Popover the cast gives null, and only the signal tells the owner to take the panel
// down.
void FontBrowserView::dismiss() {
    emit dismissed();
    if (auto* popover = qobject_cast<Popover*>(window())) popover->close();
}

// Returning true keeps the key from the search field; keys that handleKey declines go on to it, so
// typing still filters.
bool FontBrowserView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_ && event->type() == QEvent::KeyPress &&
        list_->handleKey(static_cast<QKeyEvent*>(event)->key()))
        return true;
    return QWidget::eventFilter(watched, event);
}

void FontBrowserView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Only the hiding of the window ends the panel. When the window is minimised, or the panel
    // alone is hidden inside a shown window, isHidden is false for the window and the preview
    // stays.
    if (finished_ || !window()->isHidden()) return;
    finished_ = true;
    hoveredFamily_.reset();
    restoreOriginals();
}

// --- the multi-text adapter

MultiFontBrowserAdapter::MultiFontBrowserAdapter(AppState& appState, TimelineViewModel& timelineVM,
                                                 UuidSet ids, QString currentFamily, UserDefaults& defaults,
                                                 QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // With no overlays the adapter stays empty and browser() returns null, so callers have to
    // check it.
    if (ids.empty()) return;
    browser_ =
        new FontBrowserView(appState, timelineVM, std::move(ids), std::move(currentFamily), defaults, this);
    column->addWidget(browser_);
}

} // namespace cutova
