// The font popover: every installed font family (Qt's font database, i.e. fontconfig), each name
// drawn in its own face, under a search field, with the recently chosen families on top. Pointing
// at a row previews that family on the overlays at once; a click commits it as one "Edit Text"
// step taken from the families the overlays had before any preview, remembers it among the recent
// families ("recentFontFamilies") and closes the panel; closing without a click gives every
// overlay back its own family. `MultiFontBrowserAdapter` is the same panel for a selection of
// overlays. Main thread only.
#pragma once

#include "foundation/Uuid.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;

namespace cutova {

class AppState;
class PlainButton;
class TimelineViewModel;
class UserDefaults;

inline const QString kRecentFontFamiliesKey = QStringLiteral("recentFontFamilies");
inline constexpr int kMaxRecentFontFamilies = 8;

// The stored recent list: a compact JSON array of names, most recent first. Anything that does not
// decode as an array of strings is an empty list.
QStringList decodeRecentFontFamilies(const QString& stored);
QString encodeRecentFontFamilies(const QStringList& families);
// The family moved (or added) to the front; names compare exactly, case included; at most 8 kept.
QStringList withRecentFontFamily(QStringList recents, const QString& family);
// Sorted by code point (upper case before lower case), not by locale.
QStringList sortedFontFamilies(QStringList families);
// The names containing the search, both lower-cased; all of them for an empty search.
QStringList filterFontFamilies(const QStringList& families, const QString& search);
// The installed families, sorted.
QStringList installedFontFamilies();

class FontBrowserView;

// The painted list of the panel: "Recent Fonts" rows, a divider, "All Fonts (N)" rows. Only the
// rows in view are drawn; the row under the pointer previews its family.
class FontListView : public QWidget {
    Q_OBJECT
  public:
    enum class Kind { header, row, divider };
    struct Item {
        Kind kind;
        QString text; // the header's words or the row's family
        int top;
        int height;
    };
    explicit FontListView(FontBrowserView& browser, QWidget* parent = nullptr);
    void setItems(const QStringList& recents, const QStringList& families);
    const std::vector<Item>& items() const { return items_; }
    // The rectangle of the n-th row of the family (0: its first row, in "Recent Fonts" when listed
    // there), or none.
    std::optional<QRect> rowRect(const QString& family, int occurrence = 0) const;
    QSize sizeHint() const override;
    // The keyboard's way through the list: Up and Down move the preview row by row, Return
    // chooses it. True when the key was one of these.
    bool handleKey(int key);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    int itemAt(int y) const;
    void hoverItem(int index);

    FontBrowserView& browser_;
    std::vector<Item> items_;
    int hovered_ = -1;
};

class FontBrowserView : public QWidget {
    Q_OBJECT
  public:
    // `overlayIDs`: the overlays the family goes to; `currentFamily`: the one marked as current.
    FontBrowserView(AppState& appState, TimelineViewModel& timelineVM, UuidSet overlayIDs,
                    QString currentFamily, UserDefaults& defaults, QWidget* parent = nullptr);
    // Closing without a choice gives each overlay back its family from before the previews.
    ~FontBrowserView() override;

    const QString& currentFamily() const { return currentFamily_; }
    std::optional<QString> hoveredFamily() const { return hoveredFamily_; }
    QStringList recentFamilies() const;
    QStringList filteredFamilies() const;
    QStringList filteredRecents() const;
    QFont previewFont(const QString& family);

    // The pointer entered (`entered`) or left the row of `family`.
    void handleHover(bool entered, const QString& family);
    void selectFamily(const QString& family);
    void dismiss();

    QLineEdit* searchField() const { return search_; }
    PlainButton* clearButton() const { return clear_; }
    FontListView* list() const { return list_; }
    QScrollArea* scrollArea() const { return scroll_; }

  signals:
    void dismissed();

  protected:
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void refresh();
    void previewFamily(const QString& family);
    void restoreOriginals();

    AppState& appState_;
    TimelineViewModel& timelineVM_;
    UuidSet overlayIDs_;
    QString currentFamily_;
    UserDefaults& defaults_;
    std::map<Uuid, QString> originals_; // each overlay's family when the panel opened
    std::optional<QString> hoveredFamily_;
    bool finished_ = false;
    // The panel can outlive the editor's objects at shutdown; its last restore then does nothing.
    QPointer<AppState> appGuard_;
    QPointer<TimelineViewModel> engineGuard_;
    QHash<QString, QFont> fontCache_;
    QLineEdit* search_ = nullptr;
    PlainButton* clear_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    FontListView* list_ = nullptr;
};

// The font popover of the multi-text inspector: the browser over every selected overlay. Previews
// show on all of them; closing without a choice gives each its own family back; only a committed
// choice is copied to all.
class MultiFontBrowserAdapter : public QWidget {
    Q_OBJECT
  public:
    MultiFontBrowserAdapter(AppState& appState, TimelineViewModel& timelineVM, UuidSet ids,
                            QString currentFamily, UserDefaults& defaults, QWidget* parent = nullptr);
    FontBrowserView* browser() const { return browser_; }

  private:
    FontBrowserView* browser_ = nullptr;
};

} // namespace cutova
