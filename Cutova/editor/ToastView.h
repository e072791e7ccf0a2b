// The transient message of the editor window: a capsule on the elevated background with the
// style's symbol (undo arrow, green check, red warning) and the message in white, with a soft
// shadow. `ToastLayer` is the window's z-layer 20 that shows it centred 24 points below the top
// edge while `AppState.toastMessage` holds a text, sliding in from the top with a fade and out
// the same way; it takes no pointer input. The app state clears the message after 2 seconds.
// Owned by the editor window; main thread only.
#pragma once

#include "state/AppStateTypes.h"

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace cutova {

class AppState;

class ToastView : public QWidget {
    Q_OBJECT
  public:
    ToastView(const QString& message, ToastStyle style, QWidget* parent = nullptr);

    const QString& message() const { return message_; }
    ToastStyle style() const { return style_; }
    static QString iconName(ToastStyle style);
    static QColor tint(ToastStyle style);

    // The capsule's size for a width limit (the message wraps beyond it).
    QSize sizeFor(int maximumWidth) const;
    void setOpacity(double opacity);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString message_;
    ToastStyle style_;
    double opacity_ = 1;
};

class ToastLayer : public QWidget {
    Q_OBJECT
  public:
    static constexpr int topInset = 24;

    ToastLayer(AppState& appState, QWidget* parent = nullptr);

    // The toast on screen (also while it slides out), else null.
    ToastView* toast() const { return toast_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void sync();
    void place();

    AppState& appState_;
    QPointer<ToastView> toast_;
    QPointer<ToastView> leaving_;
    QVariantAnimation* enter_;
    double progress_ = 0;
};

} // namespace cutova
