// A small indeterminate spinner: twelve spokes turning once a second, drawn in one colour at
// fading opacities. It turns only while visible. Main thread only.
#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace cutova {

class Spinner : public QWidget {
    Q_OBJECT
  public:
    // A square spinner `size` logical pixels wide.
    explicit Spinner(int size, QColor color, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QColor color_;
    QTimer* timer_;
    int step_ = 0;
};

} // namespace cutova
