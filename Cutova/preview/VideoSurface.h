// The preview's video surface: a plain painted widget (never a native child window, so overlays
// draw above it) that shows the newest frame of a PreviewFrameFeed fitted into its rectangle,
// aspect kept and centred, on the letterbox grey (white level 0.12), and an optional still fitted
// over it (the trim-preview frame). It repaints only when the feed shows a new frame, and tells
// the feed its size in device pixels while it is on screen, so the player draws no larger than it
// is shown. Main thread
// only; the feed must outlive it or be cleared first.
#pragma once

#include "preview/PreviewFrameFeed.h" // feed() converts the QPointer, which needs the whole type

#include <QImage>
#include <QPointer>
#include <QWidget>

namespace cutova {

class PreviewFrameFeed;

class VideoSurface : public QWidget {
    Q_OBJECT
  public:
    // The grey behind and around the picture.
    static QColor letterboxColor() { return QColor(31, 31, 31); } // white level 0.12

    explicit VideoSurface(QWidget* parent = nullptr);

    void setFeed(PreviewFrameFeed* feed);
    PreviewFrameFeed* feed() const { return feed_; }
    // A still drawn fitted over the video (the whole image visible); null removes it.
    void setOverlayImage(const QImage& image);
    const QImage& overlayImage() const { return overlay_; }

    // Where the current frame is drawn, in this widget's coordinates; empty without a frame.
    QRect frameRect() const;

    // Hidden only until a player comes (its owner shows an empty state meanwhile): the size it
    // will show at is still reported while its parent is on screen, so that the first picture
    // is already drawn at that size rather than at the source's. Its owner calls
    // ownerGeometryChanged when its own visibility changes, since a hidden child hears nothing
    // of it.
    void setAwaitingPlayer(bool awaiting);
    void ownerGeometryChanged() { reportSize(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // Tells the feed the size it is shown at, in device pixels (none while not on screen).
    void reportSize();

    QPointer<PreviewFrameFeed> feed_;
    QMetaObject::Connection feedConnection_;
    QImage overlay_;
    bool awaitingPlayer_ = false;
};

} // namespace cutova
