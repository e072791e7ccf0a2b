// The painted pieces of the start screen: the product header, the two large entry buttons, the
// dashed drop overlay and the grid that lays out project cards. Owned by the start screen; main
// thread only.
#pragma once

#include "design/HoverProgress.h"

#include <QAbstractButton>
#include <QWidget>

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

// Lays its cards out in as many columns as fit, the rows centred; cards keep their own size.
class ProjectGrid : public QWidget {
    Q_OBJECT
  public:
    explicit ProjectGrid(QWidget* parent = nullptr);

    // Takes ownership of the new cards; the previous ones are deleted on a later turn (one of
    // them may be running the action that caused the refresh).
    void setCards(std::vector<QWidget*> cards);
    const std::vector<QWidget*>& cards() const { return cards_; }
    int columnCount() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    int columnsFor(int width) const;
    void place();

    std::vector<QWidget*> cards_;
};

} // namespace cutova
