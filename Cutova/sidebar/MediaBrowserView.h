// The media tab of the left sidebar: the open project's library as a grid of thumbnails under a
// header with the import button, a search field and the media-type chips. A click selects an item
// (the preview shows it), a second click on the same item within 0.35 s adds it to the timeline,
// the context menu adds it on a new track or removes it, Delete removes the selected item, and an
// item dragged out carries its file URL. Files dropped on the browser are imported; while an
// import runs a progress row shows how many files are on their way, and afterwards the browser
// says which dropped files were not imported and why.
//
// The grid is lazy: only the items in view have state (their thumbnail, requested from the
// thumbnail service when they come into view and dropped when they leave it), so a library of
// thousands of files holds a few dozen images. Main thread only.
#pragma once

#include "foundation/Subscription.h"
#include "foundation/Uuid.h"
#include "model/MediaReference.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QDrag;
class QMenu;
class QMimeData;
class QProgressBar;

namespace cutova {

class AppState;
class MediaLibraryViewModel;
class OptionChip;
class ThumbnailService;
class TimelineViewModel;

// The grid of library items: adaptive columns 100 to 140 px wide, 8 px apart, rows 8 px apart,
// 12 px padding. Painted; only the visible items have state.
class MediaGridView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    static constexpr int minColumnWidth = 100;
    static constexpr int maxColumnWidth = 140;
    static constexpr int spacing = 8;
    static constexpr int padding = 12;
    static constexpr int thumbnailHeight = 70;
    static constexpr int itemHeight = 70 + 4 + 14;

    explicit MediaGridView(QWidget* parent = nullptr);

    void setItems(std::vector<MediaReference> items);
    const std::vector<MediaReference>& items() const { return items_; }
    void setSelectedID(std::optional<Uuid> id);
    void setThumbnailService(ThumbnailService* service);

    int columnCount() const;
    int columnWidth() const;
    // The item's rectangle in viewport coordinates.
    QRect itemRect(int index) const;
    // The item under a viewport point, or -1.
    int indexAt(const QPoint& viewportPos) const;
    void scrollToIndex(int index);

    // Items with state now (those in view), and how many of them hold a thumbnail.
    int liveItemCount() const { return int(live_.size()); }
    int loadedThumbnailCount() const;
    bool isLive(const Uuid& id) const { return live_.count(id) > 0; }
    // The thumbnail an item in view shows; none while it has none (or is not in view).
    std::optional<QImage> thumbnailOf(const Uuid& id) const {
        const auto found = live_.find(id);
        return found == live_.end() ? std::nullopt : found->second.thumbnail;
    }

    std::function<void(const MediaReference&)> onClick;
    std::function<void(const MediaReference&, const QPoint& globalPos)> onContextMenu;
    std::function<void(const MediaReference&)> onDragStart;
    std::function<void()> onDelete;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    // The second press of a quick pair arrives as a double click: it is a press like any other
    // (the browser tells double clicks apart itself).
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    struct LiveItem {
        QUrl url; // the file the thumbnail is of
        std::optional<QImage> thumbnail;
        std::shared_ptr<bool> alive = std::make_shared<bool>(true); // false once the item leaves view
    };
    void relayout();
    void refreshLiveItems();
    void paintItem(QPainter& painter, int index);

    std::vector<MediaReference> items_;
    std::optional<Uuid> selectedID_;
    ThumbnailService* thumbnails_ = nullptr;
    std::map<Uuid, LiveItem> live_;
    int hovered_ = -1;
    int pressed_ = -1;
    QPoint pressPos_;
};

class MediaBrowserView : public QWidget {
    Q_OBJECT
  public:
    // `thumbnails` may be null (no thumbnails, placeholders only).
    MediaBrowserView(AppState& appState, MediaLibraryViewModel& viewModel, TimelineViewModel& timelineVM,
                     ThumbnailService* thumbnails, QWidget* parent = nullptr);
    ~MediaBrowserView() override;

    static constexpr double doubleClickWindow = 0.35; // seconds

    // The clock the click counting reads, in seconds (a monotonic clock unless set).
    void setClock(std::function<double()> now) { now_ = std::move(now); }

    // The click handler of an item (what a click on it does).
    void clickItem(const MediaReference& item);
    // The context menu of an item, owned by the caller.
    QMenu* buildContextMenu(const MediaReference& item, QWidget* parent = nullptr);
    // Removes the selected item, if any.
    void deleteSelected();
    // What a drop of these URLs does: the supported files are imported; the rest are noted.
    void importDroppedURLs(const std::vector<QUrl>& urls);
    // The payload an item offers when dragged out: its file URL, nothing else.
    static QMimeData* dragPayload(const MediaReference& item);
    // Starts dragging an item out; returns when the drag has ended.
    void startDrag(const MediaReference& item);
    // Runs a drag to its end (QDrag::exec unless replaced, for tests).
    std::function<Qt::DropAction(QDrag&)> runDrag;

    MediaGridView* grid() const { return grid_; }
    QLineEdit* searchField() const { return search_; }
    const std::vector<OptionChip*>& filterChips() const { return chips_; }
    QWidget* importButton() const { return importButton_; }
    QWidget* emptyState() const { return empty_; }
    // The empty state's words: nothing imported yet, or nothing in the library matching the search
    // and type filter.
    QLabel* emptyTitle() const { return emptyTitle_; }
    QLabel* emptyHint() const { return emptyHint_; }
    QLabel* statusLabel() const { return status_; }
    QProgressBar* progressBar() const { return progress_; }

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void refresh();
    void finishImport();

    AppState& appState_;
    MediaLibraryViewModel& viewModel_;
    TimelineViewModel& timelineVM_;
    std::function<double()> now_;
    std::optional<Uuid> lastClickedID_;
    std::optional<double> lastClickTime_;

    MediaGridView* grid_ = nullptr;
    QLineEdit* search_ = nullptr;
    std::vector<OptionChip*> chips_;
    QWidget* importButton_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyHint_ = nullptr;
    QWidget* progressRow_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;

    struct PendingDrop {
        std::vector<QUrl> imported;                  // handed to the importer
        std::vector<std::pair<QString, QString>> refused; // file name, reason
    };
    std::optional<PendingDrop> pendingDrop_;
    std::vector<Subscription> subscriptions_;
};

} // namespace cutova
