// Small painted controls shared by the sheets: `OptionChip`, the selectable chip of option rows
// (accent when selected, lighter while hovered), and `PrimaryButton`, the accent-filled action
// button ("Next", "Create Project"), drawn at half opacity while disabled. Main thread only.
#pragma once

#include <QAbstractButton>

namespace cutova {

class OptionChip : public QAbstractButton {
    Q_OBJECT
  public:
    OptionChip(const QString& label, bool isSelected, QWidget* parent = nullptr);

    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isHovered() const { return hovered_; }
    // The fill the chip paints now: accent when selected, else the hover or resting surface.
    QColor fillColor() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    bool selected_;
    bool hovered_ = false;
};

class PrimaryButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit PrimaryButton(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

} // namespace cutova
