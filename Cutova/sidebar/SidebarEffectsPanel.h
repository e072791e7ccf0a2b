// The effects tab of the left sidebar: a search field, the preset category chips, a scrolling
// list of tiles (favourite presets, the selected category's presets, the individual effect types
// by category), the entry to the LUT browser and a zoom slider that scales the tiles.
//
// A click on a tile applies it to the one selected clip through the engine (one undo step:
// "Apply Effect Preset" or "Add Effect"); dragging a tile carries the plain text "preset:<id>" or
// "effect:<raw value>", which the track lanes read when it is dropped on a clip. A preset's star
// adds it to or removes it from the favourites, stored as a JSON array of ids under
// "favoritePresetIDs"; the zoom is stored under "effectsPanelZoom". Category, search and the
// group's expansion live only as long as the panel. Main thread only.
#pragma once

#include "foundation/Published.h"
#include "foundation/Uuid.h"
#include "model/EffectPreset.h"
#include "model/EffectType.h"

#include <QString>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <optional>
#include <memory>
#include <set>
#include <vector>

class QLabel;
class QLineEdit;
class QMimeData;
class QScrollArea;
class QSlider;
class QVBoxLayout;

namespace cutova {

class AppState;
class OptionChip;
class PanelProvider;
class PlainButton;
class SheetPresenter;
class TimelineViewModel;
class UserDefaults;

// The favourite store: the JSON text of an array of preset ids. Empty, unreadable or anything but
// an array of strings reads as no favourites.
std::set<QString> decodeFavoritePresetIDs(const QString& stored);
QString encodeFavoritePresetIDs(const std::set<QString>& ids);
std::set<QString> storedFavoritePresetIDs(const UserDefaults& defaults);
// Flips the id's membership; unreadable stored data is replaced by a set of the id alone.
void toggleFavoritePreset(UserDefaults& defaults, const QString& id);

// The grid of tiles: as many columns as fit at the minimum width with 6 between them, each
// widened to fill the row, rows 6 apart. Lays its tiles out itself.
class TileGrid : public QWidget {
    Q_OBJECT
  public:
    TileGrid(double minColumnWidth, QWidget* parent = nullptr);
    void addTile(QWidget* tile);
    const std::vector<QWidget*>& tiles() const { return tiles_; }
    static int columnsFor(int width, double minColumnWidth);
    int columnCount() const { return columnsFor(width(), minColumnWidth_); }
    double minColumnWidth() const { return minColumnWidth_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void place();
    double minColumnWidth_;
    std::vector<QWidget*> tiles_;
};

// A tile that applies on a click and starts a drag when the pointer moves far enough.
class EffectsPanelTile : public QWidget {
    Q_OBJECT
  public:
    EffectsPanelTile(double zoom, std::function<void()> onClick, std::function<void()> onDragStart,
                     std::function<QMimeData*()> payload, QWidget* parent);
    double zoom() const { return zoom_; }
    // The font size of the name at this zoom: 9 × zoom, at least 8.
    static double nameSize(double zoom) { return std::max(9 * zoom, 8.0); }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    double zoom_;

  private:
    std::function<void()> onClick_;
    std::function<void()> onDragStart_;
    std::function<QMimeData*()> payload_;
    QPoint pressPos_;
    bool pressed_ = false;
};

class EffectPresetTile : public EffectsPanelTile {
    Q_OBJECT
  public:
    EffectPresetTile(const EffectPreset& preset, double zoom, bool isFavorite, std::function<void()> onClick,
                     std::function<void()> onDragStart, std::function<void()> onToggleFavorite, QWidget* parent);
    const EffectPreset& preset() const { return preset_; }
    bool isFavorite() const { return favorite_; }
    PlainButton* starButton() const { return star_; }
    // The symbol square: 36 × zoom.
    QRectF symbolFrame() const;
    static double starSize(double zoom) { return std::max(8 * zoom, 6.0); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    EffectPreset preset_;
    bool favorite_;
    PlainButton* star_ = nullptr;
};

class EffectTypeTile : public EffectsPanelTile {
    Q_OBJECT
  public:
    EffectTypeTile(EffectType type, double zoom, std::function<void()> onClick, std::function<void()> onDragStart,
                   QWidget* parent);
    EffectType type() const { return type_; }
    // The symbol's frame height: 20 × zoom.
    double symbolFrameHeight() const { return 20 * zoom_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    EffectType type_;
};

class SidebarEffectsPanel : public QWidget {
    Q_OBJECT
  public:
    // `defaults` and `panels` are the standard defaults and the Qt file dialogs when null.
    SidebarEffectsPanel(AppState& appState, TimelineViewModel& timelineVM, UserDefaults* defaults = nullptr,
                        PanelProvider* panels = nullptr, QWidget* parent = nullptr);
    ~SidebarEffectsPanel() override;

    // The selected category's presets whose lower-cased name holds the lower-cased search text
    // (used as typed, spaces included); all of them for an empty search.
    static std::vector<EffectPreset> filteredPresets(EffectBrowserCategory category, const QString& searchText);
    // The effect types whose display name matches, every category but audio, never the LUT
    // filter; none for an empty search.
    static std::vector<EffectType> matchingEffectTypes(const QString& searchText);
    // The "Individual Effects" group: the types of one category in declaration order, without
    // the LUT filter.
    static std::vector<EffectType> individualEffects(EffectCategory category);
    static QMimeData* dragPayload(const EffectPreset& preset);
    static QMimeData* dragPayload(EffectType type);
    static double presetColumnMinWidth(double zoom) { return 80 * zoom; }
    static double effectColumnMinWidth(double zoom) { return 70 * zoom; }

    std::vector<EffectPreset> favoritePresets() const;
    EffectBrowserCategory selectedCategory() const { return category_; }
    void setSelectedCategory(EffectBrowserCategory category);
    QString searchText() const;
    double zoomLevel() const { return zoom_; }
    void setZoomLevel(double zoom);
    bool showsCustomEffects() const { return showCustomEffects_; }
    void setShowCustomEffects(bool show);

    // What a tile does.
    void applyPreset(const EffectPreset& preset);
    void applyEffect(EffectType type);
    void toggleFavorite(const QString& presetID);
    // Drops the keyboard from the search field (the text stays).
    void endSearchEditing();
    void clearSearch();
    // "Browse LUTs": opens the LUT browser for the one selected clip, else nothing.
    void browseLUTs();

    QLineEdit* searchField() const { return search_; }
    PlainButton* clearButton() const { return clear_; }
    const std::vector<OptionChip*>& categoryChips() const { return chips_; }
    QSlider* zoomSlider() const { return zoomSlider_; }
    QLabel* hintLabel() const { return hint_; }
    // Every tile and title of the list as now shown.
    std::vector<EffectPresetTile*> presetTiles() const;
    std::vector<EffectTypeTile*> effectTiles() const;
    std::vector<TileGrid*> grids() const;
    QStringList titles() const; // the list's titles in order ("Presets", "Individual Effects", ...)
    QLabel* emptyLabel() const { return empty_; }
    PlainButton* customEffectsToggle() const { return customToggle_; }
    PlainButton* lutButton() const { return lutButton_; }
    SheetPresenter* lutSheet() const { return lutSheet_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void rebuildList();
    TileGrid* presetGrid(const std::vector<EffectPreset>& presets, QWidget* parent);
    TileGrid* effectGrid(const std::vector<EffectType>& types, QWidget* parent);
    QLabel* sectionTitle(const QString& text, const QFont& font, const QColor& color, QWidget* parent);

    AppState& appState_;
    TimelineViewModel& timelineVM_;
    UserDefaults& defaults_;
    PanelProvider* panels_;
    std::unique_ptr<PanelProvider> ownPanels_;
    EffectBrowserCategory category_ = EffectBrowserCategory::trending;
    bool showCustomEffects_ = false;
    double zoom_ = 1.0;
    Published<bool> isShowingLUTBrowser_{false};
    std::optional<Uuid> lutClipID_;
    QLineEdit* search_ = nullptr;
    PlainButton* clear_ = nullptr;
    std::vector<OptionChip*> chips_;
    QLabel* hint_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QLabel* empty_ = nullptr;
    PlainButton* customToggle_ = nullptr;
    PlainButton* lutButton_ = nullptr;
    QSlider* zoomSlider_ = nullptr;
    SheetPresenter* lutSheet_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

} // namespace cutova
