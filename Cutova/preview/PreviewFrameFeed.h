// The newest picture the preview's player put up. It hands itself to every player the player
// model publishes as that player's frame sink, keeps the last frame (a shared, not copied, image)
// and tells its surfaces, so the preview and the full-screen preview draw the same frame without
// the player knowing how many surfaces there are. A player that goes away leaves the last frame
// in place until the next player shows one; tearing the player down clears it. Owned by the
// editor window next to its player model; main thread only (players call sinks there).
// Surfaces say how large they are, and the player is asked to draw no larger than the largest;
// the player model learns that size too, so that the timeline's preview is built at it.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <map>
#include <utility>

namespace cutova {

class MediaTime;
class Player;
class PreviewViewModel;

class PreviewFrameFeed : public QObject {
    Q_OBJECT
  public:
    explicit PreviewFrameFeed(PreviewViewModel& previewVM, QObject* parent = nullptr);
    ~PreviewFrameFeed() override;

    const QImage& frame() const { return frame_; }
    // The item time of the frame in seconds (0 without one).
    double frameTime() const { return frameTime_; }
    quint64 framesShown() const { return framesShown_; }

    // Takes a picture as if the player had shown it (the player's sink ends here).
    void show(const QImage& frame, const MediaTime& time);

    // A surface showing the feed is `devicePixels` large (empty: it shows it no more). The player
    // draws pictures no larger than fit in the widest and the tallest surface.
    void setSurfaceSize(const QObject* surface, QSize devicePixels);
    QSize pictureSizeWanted() const;

  signals:
    void frameChanged();

  private:
    void attach(Player* player);
    void surfaceGone(const QObject* surface);
    void applyPictureSize();

    QPointer<PreviewViewModel> previewVM_;
    Player* attached_ = nullptr;
    QImage frame_;
    double frameTime_ = 0;
    quint64 framesShown_ = 0;
    std::map<const QObject*, std::pair<QSize, QMetaObject::Connection>> surfaces_;
};

} // namespace cutova
