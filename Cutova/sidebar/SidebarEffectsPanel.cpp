/*
 * Builds a list of clickable, draggable tiles and routes what happens on them to the timeline or
 * to the stored defaults. The panel holds the state (category, search text, zoom, expansion), and
 * a change to any of these or to the favourites ends in rebuildList(), which makes a new list
 * instead of editing the old one. Tiles know nothing of the timeline: they hold callbacks into the
 * panel, which looks up the selected clip at the moment of the click. Since a click can come from
 * inside the list being replaced, some rebuilds are put off to the next event loop turn and old
 * lists are deleted late.
 */
#include "sidebar/SidebarEffectsPanel.h"

#include "app/FileDialogPanelProvider.h"
#include "app/SheetPresenter.h"
#include "design/DesignSystem.h"
#include "design/EffectsPanelZoom.h"
#include "design/HoverProgress.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/OptionChip.h"
#include "design/PlainButton.h"
#include "design/SearchBox.h"
#include "foundation/UserDefaults.h"
#include "rendering/LUTService.h"
#include "sidebar/LUTBrowserView.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QKeyEvent>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace cutova {

namespace {

const QString kFavoritesKey = QStringLiteral("favoritePresetIDs");
const QString kZoomKey = QStringLiteral("effectsPanelZoom");
// Shared by the column count, the height and the placement of TileGrid; the three must use the
// same gap or the rows would not fit the height asked for.
constexpr int kGridSpacing = 6;

// The second argument must already be lower-cased, as only the name is folded here. Callers fold
// the search text once, before their loop.
bool matches(const QString& name, const QString& lowered) {
    return name.toLower().contains(lowered);
}

} // namespace

// ---- favourites

std::set<QString> decodeFavoritePresetIDs(const QString& stored) {
    // The set drops duplicate ids and keeps the rest sorted, so the order in the stored text has
    // no meaning.
    std::set<QString> ids;
    if (stored.isEmpty()) return ids;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(stored.toUtf8(), &error);
    // Text that does not parse and valid JSON of another shape, such as an object, both end as an
    // empty set; the caller gets no error.
    if (error.error != QJsonParseError::NoError || !document.isArray()) return ids;
    for (const QJsonValue& value : document.array()) {
        // One element of another type voids the whole store: ["a", 3] gives no favourites, not
        // just "a".
        if (!value.isString()) return {};
        ids.insert(value.toString());
    }
    return ids;
}

QString encodeFavoritePresetIDs(const std::set<QString>& ids) {
    // Walking a std::set writes the ids in sorted order, so equal sets give equal text: b and a
    // are stored as ["a","b"].
    QJsonArray array;
    for (const QString& id : ids) array.append(id);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

std::set<QString> storedFavoritePresetIDs(const UserDefaults& defaults) {
    // A key that was never set reads as an empty string, which decodes to no favourites.
    return decodeFavoritePresetIDs(defaults.string(kFavoritesKey).value_or(QString()));
}

void toggleFavoritePreset(UserDefaults& defaults, const QString& id) {
    std::set<QString> ids = storedFavoritePresetIDs(defaults);
    // erase() returns how many elements it removed: 1 means the id was a favourite and is now
    // gone, 0 means it was not and is inserted.
    if (!ids.erase(id)) ids.insert(id);
    defaults.set(kFavoritesKey, encodeFavoritePresetIDs(ids));
}

// ---- grid

TileGrid::TileGrid(double minColumnWidth, QWidget* parent) : QWidget(parent), minColumnWidth_(minColumnWidth) {
    // The height depends on the width through the number of columns, so the policy has to announce
    // height-for-width for layouts to ask heightForWidth().
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TileGrid::addTile(QWidget* tile) {
    // The grid takes ownership through the parent link. Tiles are added before the grid is shown,
    // since a child that joins a visible parent stays hidden until show() is called on it.
    tile->setParent(this);
    tiles_.push_back(tile);
    // Before the first layout the width may be less than one column, so it is raised to the
    // minimum column width to get a usable height. resizeEvent() corrects the value once the real
    // width is known.
    setMinimumHeight(heightForWidth(std::max(width(), int(minColumnWidth_))));
    place();
    updateGeometry();
}

// Adding one gap to the width makes up for the last column having none after it. At width 260 and
// minimum 80 this is 266 / 86 = 3.09, so 3 columns, which need 3 × 80 + 2 × 6 = 252. A width below
// one column still gives 1, so callers can divide by the result.
int TileGrid::columnsFor(int width, double minColumnWidth) {
    if (minColumnWidth <= 0) return 1;
    return std::max(1, int(std::floor((width + kGridSpacing) / (minColumnWidth + kGridSpacing))));
}

int TileGrid::heightForWidth(int width) const {
    if (tiles_.empty()) return 0;
    const int columns = columnsFor(width, minColumnWidth_);
    // Rounds up, so a partly filled last row counts: 7 tiles in 3 columns give (7 + 2) / 3 = 3
    // rows.
    const int rows = (int(tiles_.size()) + columns - 1) / columns;
    // The first tile stands for all of them. This relies on the tiles of one grid having the same
    // fixed height, which they do when built for one kind and one zoom.
    const int rowHeight = tiles_.front()->minimumHeight();
    return rows * rowHeight + (rows - 1) * kGridSpacing;
}

QSize TileGrid::sizeHint() const {
    // Uses the current width when it is at least one column, so the hint follows the grid as it is
    // resized.
    return {int(minColumnWidth_), heightForWidth(std::max(width(), int(minColumnWidth_)))};
}

QSize TileGrid::minimumSizeHint() const {
    // The width of a single column lets the sidebar become narrow. The height of 0 leaves the real
    // lower limit to setMinimumHeight(), which overrides this hint.
    return {int(minColumnWidth_), 0};
}

void TileGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The height follows the width: ask the enclosing layout for the rows this width needs.
    const int needed = heightForWidth(width());
    // The comparison avoids asking the parent for a new layout when the number of rows has not
    // changed.
    if (minimumHeight() != needed) setMinimumHeight(needed);
    place();
}

void TileGrid::place() {
    if (tiles_.empty()) return;
    const int columns = columnCount();
    // Shares what is left after the gaps among the columns: at width 260 with 3 columns, (260 -
    // 12) / 3 = 82.67 each.
    const double columnWidth = (width() - kGridSpacing * (columns - 1)) / double(columns);
    const int rowHeight = tiles_.front()->minimumHeight();
    for (size_t i = 0; i < tiles_.size(); ++i) {
        const int row = int(i) / columns, column = int(i) % columns;
        // Both edges are rounded from the exact position, not the width alone, so rounding errors
        // do not add up along the row. For 82.67 wide columns the tiles run 0 to 83, 89 to 171 and
        // 177 to 260, and the last one ends exactly at the grid's edge.
        const int x = int(std::lround(column * (columnWidth + kGridSpacing)));
        const int right = int(std::lround(column * (columnWidth + kGridSpacing) + columnWidth));
        tiles_[i]->setGeometry(x, row * (rowHeight + kGridSpacing), right - x, rowHeight);
    }
}

// ---- tiles

EffectsPanelTile::EffectsPanelTile(double zoom, std::function<void()> onClick, std::function<void()> onDragStart,
                                   std::function<QMimeData*()> payload, QWidget* parent)
    : QWidget(parent), zoom_(zoom), onClick_(std::move(onClick)), onDragStart_(std::move(onDragStart)),
      payload_(std::move(payload)) {
    setCursor(Qt::PointingHandCursor);
}

void EffectsPanelTile::mousePressEvent(QMouseEvent* event) {
    // Only the left button arms the tile; neither a drag nor a click can follow from a press of
    // another button.
    if (event->button() != Qt::LeftButton) return;
    pressPos_ = event->position().toPoint();
    pressed_ = true;
}

void EffectsPanelTile::mouseMoveEvent(QMouseEvent* event) {
    // Below the platform's drag distance the movement is taken as an unsteady click, and the press
    // stays armed for mouseReleaseEvent().
    if (!pressed_ || (event->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance())
        return;
    // Disarmed before the drag starts, so further moves do not start a second drag and a later
    // release does not count as a click.
    pressed_ = false;
    // Called before the drag begins because exec() below does not return until the drag is over.
    // The panel uses it to take the keyboard from the search field.
    if (onDragStart_) onDragStart_();
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data, so the payload function must make a new object each
    // time. Unlike the other two callbacks it is called without a check and must be set.
    drag->setMimeData(payload_());
    drag->setPixmap(grab());
    drag->exec(Qt::CopyAction);
}

void EffectsPanelTile::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the tile cancels the click, as with an ordinary button.
    const bool click = pressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    // Runs last, after the press state has been reset, so the callback meets a tile that is ready
    // for the next press.
    if (click && onClick_) onClick_();
}

EffectPresetTile::EffectPresetTile(const EffectPreset& preset, double zoom, bool isFavorite,
                                   std::function<void()> onClick, std::function<void()> onDragStart,
                                   std::function<void()> onToggleFavorite, QWidget* parent)
    : EffectsPanelTile(zoom, std::move(onClick), std::move(onDragStart),
                       [preset] { return SidebarEffectsPanel::dragPayload(preset); },
                       parent),
      preset_(preset), favorite_(isFavorite) {
    // The payload function handed to the base class keeps its own copy of the preset, so it does
    // not depend on the caller's object or on the order in which the members are built.
    setObjectName(QStringLiteral("preset_") + preset.id);
    setToolTip(preset.name);
    const QFontMetricsF name(CutovaTypography::systemFont(nameSize(zoom)));
    // Adds up the rows that paintEvent() draws: margin 6, symbol square, gap 3, name, margin 6. At
    // zoom 1 that is 51 plus the height of the name. Change both places together or the name is
    // cut off.
    setFixedHeight(int(std::ceil(6 + 36 * zoom + 3 + name.height() + 6)));
    PlainButtonStyle style;
    // The star's look is fixed when the tile is built. A toggle does not update it; the panel
    // rebuilds the list and makes a new tile from the stored favourites.
    style.symbol = isFavorite ? QStringLiteral("star.fill") : QStringLiteral("star");
    style.symbolSize = starSize(zoom);
    style.foreground = isFavorite ? QColor(255, 204, 0) : CutovaColors::textTertiary();
    star_ = new PlainButton(style, this);
    star_->setToolTip(isFavorite ? tr("Remove from Favorites") : tr("Add to Favorites"));
    connect(star_, &QAbstractButton::clicked, this, [onToggleFavorite = std::move(onToggleFavorite)] {
        if (onToggleFavorite) onToggleFavorite();
    });
}

QRectF EffectPresetTile::symbolFrame() const {
    // Centred across the tile and 6 below its top: a tile 90 wide at zoom 1 has its square from x
    // = 27 to 63. Painting and the star's position both rely on this frame.
    const double side = 36 * zoom_;
    return {width() / 2.0 - side / 2, 6, side, side};
}

void EffectPresetTile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The star's top-trailing corner on the symbol square's, moved 2 right and 2 up.
    const QRectF frame = symbolFrame();
    // With the square's right edge at 63 and a star 12 wide, the star's left edge is 63 + 2 - 12 =
    // 53 and its top is 6 - 2 = 4.
    const QSize size = star_->sizeHint();
    star_->setGeometry(int(std::lround(frame.right() + 2 - size.width())), int(std::lround(frame.top() - 2)),
                       size.width(), size.height());
}

void EffectPresetTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(rect(), 6, 6);
    p.fillPath(background, CutovaColors::surface());
    const QRectF frame = symbolFrame();
    QPainterPath square;
    square.addRoundedRect(frame, 8, 8);
    p.fillPath(square, withOpacity(CutovaColors::accent(), 0.1));
    IconRegistry::paint(p, frame, preset_.iconName, CutovaColors::accent(), 18 * zoom_);
    const QFont font = CutovaTypography::systemFont(nameSize(zoom_));
    p.setFont(font);
    p.setPen(CutovaColors::textPrimary());
    // Keeps 4 free on each side; a name wider than that is shortened with an ellipsis, and the
    // tooltip still has it in full.
    const QRectF nameRect(4, frame.bottom() + 3, width() - 8, QFontMetricsF(font).height());
    p.drawText(nameRect, Qt::AlignHCenter | Qt::AlignTop,
               QFontMetricsF(font).elidedText(preset_.name, Qt::ElideRight, nameRect.width()));
}

EffectTypeTile::EffectTypeTile(EffectType type, double zoom, std::function<void()> onClick,
                               std::function<void()> onDragStart, QWidget* parent)
    : EffectsPanelTile(zoom, std::move(onClick), std::move(onDragStart),
                       [type] { return SidebarEffectsPanel::dragPayload(type); }, parent),
      type_(type) {
    setObjectName(QStringLiteral("effect_") + (rawValue(type)));
    setToolTip(displayName(type));
    const QFontMetricsF name(CutovaTypography::systemFont(nameSize(zoom)));
    // The same sum as for a preset tile but with a symbol row of 20 × zoom, so these tiles are
    // lower: 35 plus the name's height at zoom 1. It must agree with paintEvent().
    setFixedHeight(int(std::ceil(6 + 20 * zoom + 3 + name.height() + 6)));
}

void EffectTypeTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(rect(), 6, 6);
    p.fillPath(background, withOpacity(CutovaColors::accent(), 0.08));
    // Spans the full width, and the icon is painted into this wide frame; there is no square
    // behind it as on a preset tile.
    const QRectF frame(0, 6, width(), symbolFrameHeight());
    IconRegistry::paint(p, frame, iconName(type_), CutovaColors::accent(), 14 * zoom_);
    const QFont font = CutovaTypography::systemFont(nameSize(zoom_));
    p.setFont(font);
    p.setPen(CutovaColors::textPrimary());
    const QRectF nameRect(4, frame.bottom() + 3, width() - 8, QFontMetricsF(font).height());
    p.drawText(nameRect, Qt::AlignHCenter | Qt::AlignTop,
               QFontMetricsF(font).elidedText(displayName(type_), Qt::ElideRight, nameRect.width()));
}

// ---- panel

SidebarEffectsPanel::SidebarEffectsPanel(AppState& appState, TimelineViewModel& timelineVM, UserDefaults* defaults,
                                         PanelProvider* panels, QWidget* parent)
    : QWidget(parent), appState_(appState), timelineVM_(timelineVM),
      defaults_(defaults ? *defaults : UserDefaults::standard()), panels_(panels) {
    setObjectName(QStringLiteral("effectsPanel"));
    if (!panels_) {
        // Made as a child of the panel, so Qt deletes it with the panel. A provider passed in
        // stays the caller's.
        auto* dialogs = new FileDialogPanelProvider(this);
        dialogs->setWindow(this);
        panels_ = dialogs;
    }
    // Read before the slider and the list are built, as both take their first size from it.
    zoom_ = storedEffectsPanelZoom(defaults_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Search row.
    auto* searchBox = new SearchBox({.name = QStringLiteral("effectSearchBox"),
                                     .placeholder = QStringLiteral("Search effects..."),
                                     .font = CutovaTypography::labelSmall(),
                                     .glassSize = 11,
                                     .clearSize = 10},
                                    this);
    search_ = searchBox->field();
    search_->setObjectName(QStringLiteral("effectSearch"));
    // Lets eventFilter() see Escape before the field does.
    search_->installEventFilter(this);
    clear_ = searchBox->clearButton();
    clear_->setObjectName(QStringLiteral("clearSearch"));
    connect(clear_, &QAbstractButton::clicked, this, [this] { endSearchEditing(); });
    // Each change of the text rebuilds the list, including the one made by clearSearch().
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuildList(); });
    connect(search_, &QLineEdit::returnPressed, this, [this] { endSearchEditing(); });
    auto* searchOuter = new QHBoxLayout;
    searchOuter->setContentsMargins(8, 8, 8, 6);
    searchOuter->addWidget(searchBox);
    column->addLayout(searchOuter);

    // Category chips, scrolling sideways in a narrow sidebar.
    for (const auto& entry : enumEntries(EffectBrowserCategory{})) {
        const EffectBrowserCategory value = entry.value;
        auto* chip = new OptionChip(QString::fromUtf8(entry.raw), value == category_, this);
        chip->setObjectName(QStringLiteral("category_") + QString::fromUtf8(entry.raw));
        connect(chip, &QAbstractButton::clicked, this, [this, value] { setSelectedCategory(value); });
        chips_.push_back(chip);
    }
    column->addWidget(makeChipStrip({chips_.begin(), chips_.end()}, {8, 0, 8, 6}, 4, this));
    column->addWidget(makeDividerLine(this));

    // The list.
    hint_ = makeLabel(QStringLiteral("Drag an effect onto a clip, or select a clip and tap to apply."),
                      CutovaTypography::systemFont(9), CutovaColors::textTertiary(), this);
    hint_->setWordWrap(true);
    hint_->setContentsMargins(6, 6, 6, 0);
    column->addWidget(hint_);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Makes the list take the width of the viewport, which is what lets the grids choose their
    // columns again when the sidebar is resized.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    column->addWidget(scroll_, 1);
    column->addWidget(makeDividerLine(this));

    // Zoom bar.
    auto* zoomBar = new QWidget(this);
    zoomBar->setObjectName(QStringLiteral("effectsZoomBar"));
    zoomBar->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one widget, so the colour does not spread to the labels and the
    // slider inside it.
    zoomBar->setStyleSheet(QStringLiteral("#effectsZoomBar { background: %1; }")
                               .arg(cssColor(CutovaColors::backgroundSecondary())));
    auto* zoomRow = new QHBoxLayout(zoomBar);
    zoomRow->setContentsMargins(8, 6, 8, 6);
    zoomRow->setSpacing(6);
    auto* smaller = new QLabel(zoomBar);
    smaller->setPixmap(IconRegistry::pixmap(u"minus.magnifyingglass", 11, CutovaColors::textTertiary()));
    auto* larger = new QLabel(zoomBar);
    larger->setPixmap(IconRegistry::pixmap(u"plus.magnifyingglass", 11, CutovaColors::textTertiary()));
    zoomSlider_ = new QSlider(Qt::Horizontal, zoomBar);
    zoomSlider_->setObjectName(QStringLiteral("effectsZoom"));
    // QSlider holds whole numbers, so the zoom is kept in thousandths: 1.25 is position 1250. The
    // range has to be set before the value, which would otherwise be cut to the slider's default
    // range.
    zoomSlider_->setRange(int(std::lround(kEffectsPanelZoomMin * 1000)), int(std::lround(kEffectsPanelZoomMax * 1000)));
    zoomSlider_->setFixedWidth(80);
    zoomSlider_->setValue(int(std::lround(zoom_ * 1000)));
    zoomSlider_->setToolTip(tr("Tile size"));
    zoomSlider_->setAccessibleName(tr("Tile size"));
    // Connected after the first setValue(), so that opening the panel does not write the zoom back
    // to the defaults or rebuild the list.
    connect(zoomSlider_, &QSlider::valueChanged, this, [this](int value) { setZoomLevel(value / 1000.0); });
    zoomRow->addStretch(1);
    zoomRow->addWidget(smaller);
    zoomRow->addWidget(zoomSlider_);
    zoomRow->addWidget(larger);
    zoomRow->addStretch(1);
    column->addWidget(zoomBar);

    // The LUT browser, for the clip selected when it was opened: clearing the selection while it
    // is open leaves it working on that clip.
    lutSheet_ = new SheetPresenter(isShowingLUTBrowser_, this, [this](QWidget* host) -> QDialog* {
        return new LUTBrowserView(timelineVM_, lutClipID_.value_or(Uuid()), LUTService::shared(), panels_, host);
    });

    // The handler asks for the single selected clip again and does not use the changed set, so the
    // hint also follows that rule. The list does not depend on the selection and is not rebuilt.
    subscriptions_.push_back(appState_.selectedClipIDs.subscribe(this, [this](const auto&) {
        hint_->setVisible(!appState_.selectedClipID());
        endSearchEditing();
    }));
    // Sets the hint for the selection that exists when the panel is made.
    hint_->setVisible(!appState_.selectedClipID());
    // Has to come after the search field and the scroll area have been made, as it reads the one
    // and fills the other.
    rebuildList();
}

// C++ destroys the members before the QWidget base deletes the child objects, so leaving the
// presenter to the parent link would be too late.
SidebarEffectsPanel::~SidebarEffectsPanel() {
    // The presenter watches a flag of this panel: it goes before the flag does.
    delete lutSheet_;
}

bool SidebarEffectsPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Returning true stops the key here, so Escape only clears the search and goes no further,
        // for instance to a dialog around the panel.
        clearSearch();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

std::vector<EffectPreset> SidebarEffectsPanel::filteredPresets(EffectBrowserCategory category,
                                                               const QString& searchText) {
    std::vector<EffectPreset> result;
    const QString needle = searchText.toLower();
    // Matches are moved out of the sequence, so presets(category) has to return a list of its own;
    // a reference to the registry's storage would be emptied by this loop.
    for (EffectPreset& preset : EffectPresetRegistry::shared().presets(category))
        if (needle.isEmpty() || matches(preset.name, needle)) result.push_back(std::move(preset));
    return result;
}

std::vector<EffectType> SidebarEffectsPanel::matchingEffectTypes(const QString& searchText) {
    std::vector<EffectType> result;
    // An empty needle is contained in every name, so without this return an empty search would
    // list all the types.
    if (searchText.isEmpty()) return result;
    const QString needle = searchText.toLower();
    for (const auto& entry : enumEntries(EffectType{})) {
        if (entry.value == EffectType::lutFilter || category(entry.value) == EffectCategory::audio) continue;
        if (matches(displayName(entry.value), needle)) result.push_back(entry.value);
    }
    return result;
}

std::vector<EffectType> SidebarEffectsPanel::individualEffects(EffectCategory group) {
    std::vector<EffectType> result;
    for (const auto& entry : enumEntries(EffectType{}))
        if (entry.value != EffectType::lutFilter && category(entry.value) == group) result.push_back(entry.value);
    return result;
}

QMimeData* SidebarEffectsPanel::dragPayload(const EffectPreset& preset) {
    // Made without a parent, so it belongs to the caller until a QDrag takes it over.
    auto* data = new QMimeData;
    data->setText(QStringLiteral("preset:") + preset.id);
    return data;
}

QMimeData* SidebarEffectsPanel::dragPayload(EffectType type) {
    auto* data = new QMimeData;
    data->setText(QStringLiteral("effect:") + (rawValue(type)));
    return data;
}

std::vector<EffectPreset> SidebarEffectsPanel::favoritePresets() const {
    // Favourites come out in the registry's order, not in the order they were starred. A stored id
    // that the registry does not know is skipped here but stays in the store.
    const std::set<QString> ids = storedFavoritePresetIDs(defaults_);
    std::vector<EffectPreset> result;
    if (ids.empty()) return result;
    for (const EffectPreset& preset : EffectPresetRegistry::shared().presets())
        if (ids.contains(preset.id)) result.push_back(preset);
    return result;
}

void SidebarEffectsPanel::setSelectedCategory(EffectBrowserCategory category) {
    category_ = category;
    const auto entries = enumEntries(EffectBrowserCategory{});
    // Relies on the chips having been made from the same enumeration, one per entry and in the
    // same order.
    for (size_t i = 0; i < chips_.size(); ++i) chips_[i]->setSelected(entries[i].value == category);
    rebuildList();
}

QString SidebarEffectsPanel::searchText() const {
    return search_->text();
}

void SidebarEffectsPanel::setZoomLevel(double zoom) {
    // Ends the round trip when the slider reports a value the panel already has, and saves a write
    // and a rebuild.
    if (zoom == zoom_) return;
    zoom_ = zoom;
    defaults_.set(kZoomKey, zoom);
    const int position = int(std::lround(zoom * 1000));
    // While the user holds the handle it is left alone, so it is not pulled from under the
    // pointer.
    if (zoomSlider_->value() != position && !zoomSlider_->isSliderDown()) {
        // Without the blocker the slider would report its rounded position back: a zoom of 1.2344
        // goes to position 1234, and the callback would then replace it with 1.234.
        const QSignalBlocker quiet(zoomSlider_);
        zoomSlider_->setValue(position);
    }
    rebuildList();
}

void SidebarEffectsPanel::setShowCustomEffects(bool show) {
    showCustomEffects_ = show;
    rebuildList();
}

void SidebarEffectsPanel::applyPreset(const EffectPreset& preset) {
    endSearchEditing();
    // Without a single selected clip nothing is applied, though the search field has already lost
    // the keyboard. The clip is looked up now, so a tile built under an earlier selection still
    // acts on the present one.
    if (const auto clip = appState_.selectedClipID()) timelineVM_.applyEffectPreset(preset, *clip);
}

void SidebarEffectsPanel::applyEffect(EffectType type) {
    endSearchEditing();
    if (const auto clip = appState_.selectedClipID()) timelineVM_.addEffect(type, *clip);
}

void SidebarEffectsPanel::toggleFavorite(const QString& presetID) {
    // Stored at once, while only the redraw waits. The timer has the panel as its context, so it
    // does not fire if the panel is gone by then.
    toggleFavoritePreset(defaults_, presetID);
    // The star that was clicked belongs to the list being replaced: replace it after the click.
    QTimer::singleShot(0, this, [this] { rebuildList(); });
}

void SidebarEffectsPanel::endSearchEditing() {
    search_->clearFocus();
    // A second pass once the current event is done, for focus that ends up in a text field after
    // the call above. It clears whichever QLineEdit has the focus in the active window, not only
    // the search field, and does nothing when no window is active.
    QTimer::singleShot(0, this, [] {
        if (QWidget* window = QApplication::activeWindow())
            if (QWidget* focused = window->focusWidget(); focused && qobject_cast<QLineEdit*>(focused))
                focused->clearFocus();
    });
}

void SidebarEffectsPanel::clearSearch() {
    // Clearing a field that holds text emits textChanged, which rebuilds the unfiltered list
    // before the focus is dropped.
    search_->clear();
    endSearchEditing();
}

void SidebarEffectsPanel::browseLUTs() {
    const auto clip = appState_.selectedClipID();
    if (!clip) return;
    // The id goes first: the flag opens the sheet, and the function that builds the browser reads
    // this id. It is kept apart from the selection so that later selection changes do not alter
    // it.
    lutClipID_ = clip;
    isShowingLUTBrowser_ = true;
}

QLabel* SidebarEffectsPanel::sectionTitle(const QString& text, const QFont& font, const QColor& color,
                                          QWidget* parent) {
    auto* label = makeLabel(text, font, color, parent);
    // titles() finds the labels by this name, so a title made in another way would be missing from
    // its result.
    label->setObjectName(QStringLiteral("listTitle"));
    return label;
}

TileGrid* SidebarEffectsPanel::presetGrid(const std::vector<EffectPreset>& presets, QWidget* parent) {
    auto* grid = new TileGrid(presetColumnMinWidth(zoom_), parent);
    // Read once for the whole grid. The callbacks below capture the preset or its id by value,
    // because the vector passed in does not outlive the rebuild.
    const std::set<QString> favorites = storedFavoritePresetIDs(defaults_);
    for (const EffectPreset& preset : presets)
        grid->addTile(new EffectPresetTile(
            preset, zoom_, favorites.contains(preset.id), [this, preset] { applyPreset(preset); },
            [this] { endSearchEditing(); }, [this, id = preset.id] { toggleFavorite(id); }, grid));
    return grid;
}

TileGrid* SidebarEffectsPanel::effectGrid(const std::vector<EffectType>& types, QWidget* parent) {
    auto* grid = new TileGrid(effectColumnMinWidth(zoom_), parent);
    for (EffectType type : types)
        grid->addTile(new EffectTypeTile(type, zoom_, [this, type] { applyEffect(type); },
                                         [this] { endSearchEditing(); }, grid));
    return grid;
}

void SidebarEffectsPanel::rebuildList() {
    // On the first call there is no list yet, so the position starts at 0.
    const int scrolled = list_ ? scroll_->verticalScrollBar()->value() : 0;
    // Built without a parent and put into the scroll area only when complete, so the old list
    // stays in place until then.
    auto* list = new QWidget;
    list->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(12);
    // These three point into the old list, which is about to go. They stay null when the new list
    // has no such widget, so their getters can return null.
    empty_ = nullptr;
    customToggle_ = nullptr;
    lutButton_ = nullptr;
    const auto makeEmpty = [&] {
        empty_ = makeLabel(QStringLiteral("No effects found"), CutovaTypography::labelSmall(),
                           CutovaColors::textTertiary(), list);
        empty_->setAlignment(Qt::AlignCenter);
        empty_->setContentsMargins(0, 12, 0, 12);
        column->addWidget(empty_);
    };
    const QString text = search_->text();
    const std::vector<EffectPreset> presets = filteredPresets(category_, text);
    if (text.isEmpty()) {
        // Favourites are taken from all categories and shown only without a search, so a preset
        // can appear twice, here and in its category below.
        if (const auto favorites = favoritePresets(); !favorites.empty()) column->addWidget(presetGrid(favorites, list));
        // Judges the selected category alone: the message appears even when there are favourites
        // above it.
        if (presets.empty())
            makeEmpty();
        else
            column->addWidget(presetGrid(presets, list));

        // "Individual Effects", collapsed at first.
        auto* group = new QWidget(list);
        auto* groupColumn = new QVBoxLayout(group);
        groupColumn->setContentsMargins(0, 0, 0, 0);
        groupColumn->setSpacing(0);
        customToggle_ = new PlainButton({.symbol = showCustomEffects_ ? QStringLiteral("chevron.down")
                                                                      : QStringLiteral("chevron.right"),
                                         .symbolSize = 9,
                                         .title = QStringLiteral("Individual Effects"),
                                         .font = CutovaTypography::labelSmall(),
                                         .foreground = CutovaColors::textSecondary(),
                                         .symbolColor = CutovaColors::textTertiary()},
                                        group);
        customToggle_->setObjectName(QStringLiteral("individualEffects"));
        customToggle_->setToolTip(showCustomEffects_ ? tr("Collapse") : tr("Expand"));
        // Put off to the next event loop turn, because the button that was clicked is part of the
        // list that setShowCustomEffects() replaces.
        connect(customToggle_, &QAbstractButton::clicked, this,
                [this] { QTimer::singleShot(0, this, [this] { setShowCustomEffects(!showCustomEffects_); }); });
        groupColumn->addWidget(customToggle_, 0, Qt::AlignLeft);
        if (showCustomEffects_) {
            auto* sections = new QWidget(group);
            auto* sectionColumn = new QVBoxLayout(sections);
            sectionColumn->setContentsMargins(0, 6, 0, 0);
            sectionColumn->setSpacing(8);
            // The order here is the order on screen. Audio is not among the groups, which agrees
            // with matchingEffectTypes() leaving it out of the search.
            for (EffectCategory kind : {EffectCategory::colorAdjustment, EffectCategory::colorGrading,
                                        EffectCategory::filter, EffectCategory::transform}) {
                auto* section = new QWidget(sections);
                auto* sectionRows = new QVBoxLayout(section);
                sectionRows->setContentsMargins(0, 0, 0, 0);
                sectionRows->setSpacing(3);
                sectionRows->addWidget(sectionTitle((rawValue(kind)),
                                                    CutovaTypography::systemFont(10, QFont::DemiBold),
                                                    CutovaColors::textSecondary(), section));
                sectionRows->addWidget(effectGrid(individualEffects(kind), section));
                sectionColumn->addWidget(section);
            }
            groupColumn->addWidget(sections);
        }
        column->addWidget(group);

        // The LUT entry.
        auto* lut = new QWidget(list);
        auto* lutColumn = new QVBoxLayout(lut);
        lutColumn->setContentsMargins(0, 0, 0, 0);
        lutColumn->setSpacing(6);
        lutColumn->addWidget(sectionTitle(QStringLiteral("Color Grading"), CutovaTypography::labelSmall(),
                                          CutovaColors::textSecondary(), lut));
        lutButton_ = new PlainButton({.symbol = QStringLiteral("cube.fill"), .symbolSize = 12,
                                      .title = QStringLiteral("Browse LUTs"), .font = CutovaTypography::labelSmall(),
                                      .foreground = CutovaColors::textPrimary(),
                                      .symbolColor = CutovaColors::accent(), .fill = CutovaColors::surface(),
                                      .radius = 6, .padding = {8, 8, 8, 8}},
                                     lut);
        lutButton_->setObjectName(QStringLiteral("browseLUTs"));
        lutButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        lutButton_->setToolTip(tr("Apply a .cube colour look-up table to the selected clip"));
        connect(lutButton_, &QAbstractButton::clicked, this, [this] { browseLUTs(); });
        lutColumn->addWidget(lutButton_);
        column->addWidget(lut);
    } else {
        // A search covers the presets of the selected category but the effect types of all the
        // categories it allows, whether or not the group is expanded.
        const std::vector<EffectType> types = matchingEffectTypes(text);
        const QFont titleFont = CutovaTypography::systemFont(9, QFont::Medium);
        if (!presets.empty()) {
            column->addWidget(sectionTitle(QStringLiteral("Presets"), titleFont, CutovaColors::textTertiary(), list));
            column->addWidget(presetGrid(presets, list));
        }
        if (!types.empty()) {
            column->addWidget(
                sectionTitle(QStringLiteral("Individual Effects"), titleFont, CutovaColors::textTertiary(), list));
            column->addWidget(effectGrid(types, list));
        }
        // Each half leaves out its title when it has no match, so the message is needed only when
        // both are empty.
        if (presets.empty() && types.empty()) makeEmpty();
    }
    // Takes up the spare height, so a short list stays at the top and its sections are not spread
    // out.
    column->addStretch(1);
    // Takes the old list back first, because setWidget() would delete it at once, and the signal
    // being handled may come from one of its children. deleteLater() below waits until control is
    // back in the event loop.
    QWidget* old = scroll_->takeWidget();
    scroll_->setWidget(list);
    list_ = list;
    if (old) old->deleteLater();
    // Restores the position after the swap. The scroll bar limits the value to its range, so a
    // shorter list ends at its last position.
    scroll_->verticalScrollBar()->setValue(scrolled);
}

std::vector<EffectPresetTile*> SidebarEffectsPanel::presetTiles() const {
    std::vector<EffectPresetTile*> tiles;
    for (TileGrid* grid : grids())
        for (QWidget* tile : grid->tiles())
            if (auto* preset = qobject_cast<EffectPresetTile*>(tile)) tiles.push_back(preset);
    return tiles;
}

std::vector<EffectTypeTile*> SidebarEffectsPanel::effectTiles() const {
    std::vector<EffectTypeTile*> tiles;
    for (TileGrid* grid : grids())
        for (QWidget* tile : grid->tiles())
            if (auto* effect = qobject_cast<EffectTypeTile*>(tile)) tiles.push_back(effect);
    return tiles;
}

std::vector<TileGrid*> SidebarEffectsPanel::grids() const {
    if (!list_) return {};
    // Searches all levels, since the grids of the individual effects lie several widgets deep, and
    // starts at the current list, so a replaced one that still awaits deletion is not included.
    const auto found = list_->findChildren<TileGrid*>();
    return {found.begin(), found.end()};
}

QStringList SidebarEffectsPanel::titles() const {
    QStringList result;
    if (!list_) return result;
    // Only labels named by sectionTitle() count. Without a search "Individual Effects" is the text
    // of a button and so is not in the result; during a search it is a label and is.
    for (QLabel* label : list_->findChildren<QLabel*>(QStringLiteral("listTitle"))) result << label->text();
    return result;
}

} // namespace cutova
