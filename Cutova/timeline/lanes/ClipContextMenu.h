// The context menu of a clip on a video or audio lane: split, the clipboard, delete, detaching and
// muting its audio, beats, effects, transitions, replacing its media and its colour, each item one
// engine operation with its own undo step. The content is built from what was true when the menu
// opened (playhead, selection, detection in progress); the tests read it without popping it up.
// Commands of the clipboard, deleting and colour act on the whole selection when the clicked clip
// is selected, else on the clicked clip alone, leaving the selection as it is.
// `ClipContextMenuController` opens the menu on a secondary click over a clip of the lane area.
// Main thread only.
#pragma once

#include "model/Clip.h"
#include "model/Track.h"

#include <QObject>

class QMenu;

namespace cutova {

class AppState;
class TimelineViewModel;
class TrackLanesView;

struct ClipMenuContext {
    Clip clip;                   // the clicked clip, as it was
    TrackType trackType = TrackType::video;
    UuidSet selectedClipIDs;     // the selection when the menu opened
    double currentTime = 0;      // the playhead, where "Split at Playhead" cuts
};

// 0.01 s of margin at each end, both strict.
bool clipMenuCanSplit(const Clip& clip, double time);
// The selection when it holds the clip, else the clip alone.
UuidSet menuTargetClipIDs(const UuidSet& selectedClipIDs, const Uuid& clipID);

void addClipMenuItems(QMenu& menu, const ClipMenuContext& context, TimelineViewModel& viewModel);

class ClipContextMenuController : public QObject {
    Q_OBJECT
  public:
    ClipContextMenuController(AppState& appState, TimelineViewModel& viewModel, TrackLanesView& lanes,
                              QObject* parent = nullptr);

    // The menu of the clip under a point of the lanes' viewport, owned by the caller; null where
    // no clip is.
    QMenu* menuAt(QPoint viewportPos, QWidget* parent = nullptr) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    AppState& appState_;
    TimelineViewModel& viewModel_;
    TrackLanesView& lanes_;
};

} // namespace cutova
