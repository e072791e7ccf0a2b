// The picture area of the editor's preview: while the player model has a player, the video
// surface with its newest frame and, during a trim drag, the trim-preview frame fitted over it;
// without a player, the empty state ("play.rectangle" over "Select media to preview") on the
// window background. It reads the model's `publishedPlayer` and `trimPreviewImage` and changes
// nothing. The overlays of the preview stack are siblings laid over it by the editor window.
// It tells the feed its own size as the surface's would be, so that a timeline's first preview
// is built at the size shown even before there is a player to show it (and a surface on screen).
// Owned by the editor window; main thread only.
#pragma once

#include <QWidget>

namespace cutova {

class PreviewFrameFeed;
class PreviewViewModel;
class VideoSurface;

class PreviewPlayerView : public QWidget {
    Q_OBJECT
  public:
    PreviewPlayerView(PreviewViewModel& previewVM, PreviewFrameFeed& feed, QWidget* parent = nullptr);

    VideoSurface* surface() const { return surface_; }
    // True while the empty state shows (no player).
    bool isShowingEmptyState() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void sync();
    void reportSize();

    PreviewViewModel& previewVM_;
    PreviewFrameFeed& feed_;
    VideoSurface* surface_;
};

} // namespace cutova
