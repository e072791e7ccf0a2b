// Set-up shared by the editor window's tests: the start-screen environment (a real app state over
// a private store, virtual scheduler, private defaults) plus an editor built on it with the
// engine and player model on the same scheduler and defaults. No composition builder unless a
// test gives one, so nothing is decoded unless a test asks for it.
#pragma once

#include "app/start/StartTestSupport.h"
#include "core/timeline/TimelineTestSupport.h"
#include "editor/EditorView.h"

#include <QApplication>
#include <QTest>

namespace cutova::testing {

class EditorTest : public StartScreenTest {
  protected:
    EditorServices editorServices() {
        EditorServices s;
        s.defaults = &env.defaults;
        s.timeline.scheduler = &env.scheduler;
        s.timeline.clock = &env.clock;
        s.timeline.compositionBuilder = &builder;
        s.timeline.textImageCache = &textCache;
        s.timeline.mediaCaches = &caches;
        s.preview.scheduler = &env.scheduler;
        s.preview.defaults = &env.defaults;
        s.panels = EditorPanels{};
        return s;
    }

    // An editor on screen over an open project.
    std::unique_ptr<EditorView> makeEditor(EditorServices services) {
        if (!app().hasProject()) createProject(QStringLiteral("Edit Me"));
        auto editor = std::make_unique<EditorView>(app(), std::move(services));
        editor->resize(1280, 760);
        editor->show();
        QApplication::processEvents();
        return editor;
    }
    std::unique_ptr<EditorView> makeEditor() { return makeEditor(editorServices()); }

    FakeCompositionBuilder builder;
    CountingTextImageCache textCache;
    RecordingMediaCaches caches;
};

} // namespace cutova::testing
