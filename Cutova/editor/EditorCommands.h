// The operations the editor's shortcuts and toolbar call, one per engine, app-state or player
// operation, so the window's rules (which selection wins, what is guarded) are written once and
// tests can record exactly which operation ran with which arguments. `EngineCommands` forwards
// each to the window's TimelineViewModel, AppState and PreviewViewModel. Main thread only.
#pragma once

#include "foundation/Uuid.h"

namespace cutova {

// Forward declarations are enough because EngineCommands holds only references and its calls are
// in the .cpp file. Code that includes this header for the interface does not pull in the three
// classes.
class AppState;
class PreviewViewModel;
class TimelineViewModel;

// The interface between the code that decides on a command and the code that carries it out. All
// operations are pure virtual, so a new one has to be added to every implementation before that
// can be instantiated. Operations that take ids act on what the caller chose; those without
// arguments leave the target to the implementation.
class EditorCommands {
  public:
    // Virtual, so an implementation can be deleted through a pointer to this interface.
    virtual ~EditorCommands() = default;

    // engine: splitting, adding, deleting
    virtual void splitSelectedTextAtPlayhead() = 0;
    virtual void splitSelectionAtPlayhead() = 0;
    virtual void addTextAtPlayhead() = 0;
    virtual void addMarkerAtPlayhead() = 0;
    virtual void deleteClips(const UuidSet& ids) = 0;
    virtual void rippleDelete(const UuidSet& ids) = 0;
    virtual void deleteMarker(const Uuid& id) = 0;
    virtual void removeTransition(const Uuid& clipID) = 0;
    virtual void deleteTextOverlays(const UuidSet& ids) = 0;
    // Takes the layer alone; the caller need not know which track holds it, as EngineCommands
    // looks that up.
    virtual void removeAdjustmentLayer(const Uuid& layerID) = 0;
    // engine: clipboard and duplication
    virtual void duplicateTextOverlays(const UuidSet& ids) = 0;
    virtual void duplicateClips(const UuidSet& ids) = 0;
    // Despite its name it does not read the selection: the overlays to copy are those in ids.
    virtual void copySelectedTextOverlays(const UuidSet& ids) = 0;
    virtual void copyClips(const UuidSet& ids) = 0;
    // The one operation that returns a value. It is const, so it can be asked before choosing
    // between the two paste operations without changing anything.
    virtual bool hasCopiedTextOverlays() const = 0;
    virtual void pasteText() = 0;
    virtual void pasteClips() = 0;
    // engine: moving, markers, groups, audio, zoom
    virtual void nudgeText(const Uuid& id, bool forward) = 0;
    // One delta applies to the whole set, whereas nudgeText takes a single overlay and only a
    // direction.
    virtual void moveClips(const UuidSet& ids, double delta) = 0;
    virtual void jumpToNextMarker() = 0;
    virtual void groupSelectedClips() = 0;
    virtual void ungroupSelectedClips() = 0;
    virtual void detachAudio(const Uuid& clipID) = 0;
    virtual void relinkAudio(const Uuid& clipID) = 0;
    virtual void zoomToFit() = 0;
    // app state
    virtual void undoLastEdit() = 0;
    virtual void redoLastEdit() = 0;
    virtual void selectAll() = 0;
    virtual void clearSelection() = 0; // selectClip(none)
    virtual void setMarkIn() = 0;
    virtual void setMarkOut() = 0;
    virtual void clearMarkIn() = 0;
    virtual void clearMarkOut() = 0;
    // An operation of its own and not a call of the two above, so an implementation that records
    // calls sees one entry.
    virtual void clearInOutPoints() = 0;
    // player
    virtual void presentFullScreenPreview() = 0;
};

// The implementation that acts on the real objects. It keeps no state besides its three
// references, so several instances over the same objects would behave alike.
class EngineCommands : public EditorCommands {
  public:
    // The three objects are borrowed, not owned, and must outlive this one. Being references, they
    // cannot be null or exchanged later.
    EngineCommands(AppState& appState, TimelineViewModel& timelineVM, PreviewViewModel& previewVM)
        : appState_(appState), timelineVM_(timelineVM), previewVM_(previewVM) {}

    // With override on each declaration, a signature changed only in the interface fails to
    // compile here instead of silently adding a second function.
    void splitSelectedTextAtPlayhead() override;
    void splitSelectionAtPlayhead() override;
    void addTextAtPlayhead() override;
    void addMarkerAtPlayhead() override;
    void deleteClips(const UuidSet& ids) override;
    void rippleDelete(const UuidSet& ids) override;
    void deleteMarker(const Uuid& id) override;
    void removeTransition(const Uuid& clipID) override;
    void deleteTextOverlays(const UuidSet& ids) override;
    void removeAdjustmentLayer(const Uuid& layerID) override;
    void duplicateTextOverlays(const UuidSet& ids) override;
    void duplicateClips(const UuidSet& ids) override;
    void copySelectedTextOverlays(const UuidSet& ids) override;
    void copyClips(const UuidSet& ids) override;
    bool hasCopiedTextOverlays() const override;
    void pasteText() override;
    void pasteClips() override;
    void nudgeText(const Uuid& id, bool forward) override;
    void moveClips(const UuidSet& ids, double delta) override;
    void jumpToNextMarker() override;
    void groupSelectedClips() override;
    void ungroupSelectedClips() override;
    void detachAudio(const Uuid& clipID) override;
    void relinkAudio(const Uuid& clipID) override;
    void zoomToFit() override;
    void undoLastEdit() override;
    void redoLastEdit() override;
    void selectAll() override;
    void clearSelection() override;
    void setMarkIn() override;
    void setMarkOut() override;
    void clearMarkIn() override;
    void clearMarkOut() override;
    void clearInOutPoints() override;
    void presentFullScreenPreview() override;

  private:
    AppState& appState_;
    TimelineViewModel& timelineVM_;
    PreviewViewModel& previewVM_;
};

} // namespace cutova
