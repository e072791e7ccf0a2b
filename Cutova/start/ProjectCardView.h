// One tile of the start screen's project grid: the stored project's thumbnail (or a placeholder),
// name, resolution and duration, and how long ago it changed. Hovering lifts and outlines it; a
// click opens the project; its context menu offers open, rename, duplicate, show in the file
// manager and delete. A damaged project's card shows the reason in place of the thumbnail and
// offers open (which says why it cannot), show in the file manager and delete. The card changes
// nothing itself: each action calls the closure the start screen handed in. Owned by the start
// screen's grid; main thread only.
#pragma once

#include "design/HoverProgress.h"
#include "foundation/DateTime.h"
#include "model/ProjectSummary.h"

#include <QImage>
#include <QWidget>

#include <functional>

class QMenu;

namespace cutova {

struct ProjectCardActions {
    std::function<void()> onOpen;
    std::function<void()> onRename;
    std::function<void()> onDuplicate;
    std::function<void()> onShowInFinder;
    std::function<void()> onDelete;
};

class ProjectCardView : public QWidget {
    Q_OBJECT
  public:
    static constexpr double cardWidth = 240;
    static constexpr double thumbnailAspect = 16.0 / 9.0;
    static constexpr double thumbnailHeight = cardWidth / thumbnailAspect; // 135
    // Room around the card for its hover scale and shadow.
    static constexpr int outerMargin = 8;

    // The clock dates the "2 hours ago" line; it must outlive the card.
    ProjectCardView(ProjectSummary summary, ProjectCardActions actions, const WallClock& clock,
                    QWidget* parent = nullptr);

    const ProjectSummary& summary() const { return summary_; }

    // "1080p · 2m 5s", "1080p", "12.5s" or empty: the resolution label and the duration, with the
    // middle dot only when both are present.
    static QString detailsLine(const ProjectSummary& summary);
    // The modification date relative to the clock's now ("2 hours ago").
    QString dateText() const;
    // The date text the card showed when it was last painted.
    const QString& paintedDateText() const { return paintedDate_; }
    // True when the thumbnail file could be read; otherwise the placeholder shows.
    bool hasThumbnail() const { return !thumbnail_.isNull(); }
    bool isHovering() const { return hover_.isHovered(); }

    // The context menu's entries wired to the actions; the caller owns the menu.
    QMenu* makeContextMenu(QWidget* parent);

    // Every card's size, margin included.
    static QSize cellSize();
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    QRectF cardRect() const;
    void paintThumbnail(QPainter& painter, const QRectF& area) const;
    // In place of the thumbnail of a damaged project: a warning and the reason.
    void paintDamage(QPainter& painter, const QRectF& area) const;

    ProjectSummary summary_;
    ProjectCardActions actions_;
    const WallClock* clock_;
    QImage thumbnail_;
    QString paintedDate_;
    HoverProgress hover_;
};

} // namespace cutova
