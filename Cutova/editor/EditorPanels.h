// How the views of other areas plug into the editor window. The window builds each slot's view
// from one factory of EditorPanels; a factory left empty leaves the slot's empty panel (of the
// slot's minimum size) in place, and every toggle of the slot still shows and hides it. A later
// view joins by setting its factory in defaultEditorPanels() (EditorPanels.cpp), one line:
//
//   panels.timeline = [](EditorContext& c) { return new TimelineView(c.timelineVM, c.appState); };
//
// Factories receive the window's objects through EditorContext and return a widget the window
// takes ownership of (or null to keep the empty panel). Main thread only.
//
//   slot              built                                  size (logical px)
//   sidebar           once; shown while isMediaBrowserVisible  width 200 / 240 / 320
//   timeline          once                                     height >= 150
//   audioMeter        once; shown while showAudioMeter         its own width
//   clipInspector     per selected clip (and its callbacks)    width 240 / 300 / 400
//   textInspector     per selected text overlay                width 180 / 300 / 400
//   multiTextInspector  for two or more text overlays          width 180 / 300 / 400
//   overlayLayers     once; adds PreviewOverlayLayer objects to the preview's overlay
//   fullScreenPreview while PreviewViewModel.isFullScreenPreviewPresented (z-layer 10)
//   onboarding        while AppState.isShowingOnboarding (z-layer 100), given the anchors
//   sheets            while their AppState flag is true (window-modal dialogs)
#pragma once

#include "foundation/Uuid.h"

#include <QRect>
#include <QString>

#include <functional>
#include <map>

class QDialog;
class QWidget;

namespace cutova {

class AppState;
class EditorSettings;
class EditorView;
class MediaLibraryViewModel;
class PreviewFrameFeed;
class PreviewOverlay;
class PreviewViewModel;
class TimelineViewModel;

struct EditorContext {
    AppState& appState;
    TimelineViewModel& timelineVM;
    PreviewViewModel& previewVM;
    MediaLibraryViewModel& mediaLibraryVM;
    EditorSettings& settings;
    PreviewFrameFeed& frameFeed; // the player's newest frame, for any further video surface
    EditorView& editor;
};

// The clip inspector's two requests to the window: show the sidebar on the effects or the
// transitions tab.
struct ClipInspectorCallbacks {
    std::function<void()> onShowEffects;
    std::function<void()> onShowTransitions;
};

// Onboarding targets by id ("timeline", "preview", "mediaBrowser", "toolbar", "export") in the
// onboarding layer's coordinates; an id whose view is not on screen is missing.
using OnboardingAnchors = std::map<QString, QRect>;

struct EditorPanels {
    std::function<QWidget*(EditorContext&)> sidebar;
    std::function<QWidget*(EditorContext&)> timeline;
    std::function<QWidget*(EditorContext&)> audioMeter;
    std::function<QWidget*(EditorContext&, const Uuid& clipID, ClipInspectorCallbacks)> clipInspector;
    std::function<QWidget*(EditorContext&, const Uuid& overlayID)> textInspector;
    std::function<QWidget*(EditorContext&)> multiTextInspector;
    std::function<void(EditorContext&, PreviewOverlay& overlay)> overlayLayers;
    std::function<QWidget*(EditorContext&)> fullScreenPreview;
    std::function<QWidget*(EditorContext&, const OnboardingAnchors&)> onboarding;
    std::function<QDialog*(EditorContext&, QWidget* host)> keyboardShortcutsSheet;
    std::function<QDialog*(EditorContext&, QWidget* host)> autoCaptionSheet;
    std::function<QDialog*(EditorContext&, QWidget* host)> recordSheet;
};

// The views that exist today, each in its slot.
EditorPanels defaultEditorPanels();

} // namespace cutova
