// The painted pieces of the start screen: the product header, the two large entry buttons, the
// dashed drop overlay and the grid that lays out project cards. Owned by the start screen; main
// thread only.
#pragma once

#include "design/HoverProgress.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

namespace cutova {

// The glow, the application icon, "Cutova" in an accent gradient and "Video Editor".
class StartHeader : public QWidget {
    Q_OBJECT
  public:
    explicit StartHeader(QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    static double contentHeight();
};

// "New Project" (accent fill, grows on hover) or "Open Project" (surface fill, recolours on
// hover): a symbol, a title and a shortcut hint on a 180 by 96 rounded tile.
class EntryButton : public QAbstractButton {
    Q_OBJECT
  public:
    enum class Style { primary, secondary };
    EntryButton(Style style, QString symbol, QString title, QString shortcutHint, QWidget* parent = nullptr);

    bool isHovering() const { return hover_.isHovered(); }
    QSize sizeHint() const override { return {180, 96}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    Style style_;
    QString symbol_;
    QString shortcutHint_;
    HoverProgress hover_;
};

// The dashed "Drop media to start editing" frame laid over the whole screen during a file drag.
// Lets every pointer event through.
class DropOverlay : public QWidget {
    Q_OBJECT
  public:
    explicit DropOverlay(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// Lays out a list of cards of one size in as many columns as fit, the rows centred, and builds
// only the cards of the rows in view (and one row either side): a list of a thousand projects
// costs a dozen cards. Cards scrolled out of view are deleted; scrolled back, they are built again
// by the factory. Placed inside a scroll area (`setScrollArea`), it follows the scrolling; without
// one, every row counts as in view. After a scroll it tells the cards whether the pointer is over
// them (enter and leave events), as the pointer did not move and the window system says nothing.
class ProjectGrid : public QWidget {
    Q_OBJECT
  public:
    using CardFactory = std::function<QWidget*(std::size_t index)>;

    // `cellSize` is every card's size.
    ProjectGrid(QSize cellSize, QWidget* parent = nullptr);

    // The list changed: `count` cards from now on, built by `factory` as they come into view. The
    // cards built so far are deleted on a later turn (one of them may be running the action that
    // changed the list).
    void setItems(std::size_t count, CardFactory factory);
    void setScrollArea(QAbstractScrollArea* area);

    std::size_t itemCount() const { return count_; }
    // The cards built now, in list order.
    std::vector<QWidget*> cards() const;
    int columnCount() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    int columnsFor(int width) const;
    QRect visibleArea() const;
    // Builds the cards of the rows in view, deletes the others and places them all.
    void layoutCards();
    void syncHoverWithPointer();

    QSize cell_;
    std::size_t count_ = 0;
    CardFactory factory_;
    std::map<std::size_t, QWidget*> built_;
    QPointer<QAbstractScrollArea> scrollArea_;
    bool syncingHover_ = false;
};

} // namespace cutova
