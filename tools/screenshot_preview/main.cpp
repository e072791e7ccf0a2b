// Pictures of the on-canvas editing over the preview for a person to check: the selected clip
// scaled, turned and moved with its handles, the text overlay boxes (one selected), the inline
// text editor with its width grips, and a turned elliptical shape mask. Runs the real editor
// window over a real app state on a private data folder, with the real composition builder and
// player, so the handles are seen over the frames they edit.
//
//   screenshot_preview <output folder>      (scripts/screenshots runs it under Xvfb)
#include "../../bench/support/EditorProjects.h"

#include "app/MainWindow.h"
#include "editor/EditorView.h"
#include "preview/PreviewFrameFeed.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace cutova;

namespace {

void settle(int milliseconds = 600) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// After the debounced rebuild, the frame at the playhead drawn again.
bool save(EditorView& editor, QWidget* widget, const QString& folder, const char* name) {
    settle(1500);
    editor.previewVM().seekExact(1.0);
    settle(800);
    const QString path = QDir(folder).filePath(QString::fromLatin1(name));
    const bool saved = widget->grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    return saved;
}

// The first clip's effects, written as a stored project would bring them, and the preview rebuilt.
void setEffects(EditorView& editor, std::vector<Effect> effects) {
    editor.appState().currentProject.modify(
        [&](std::optional<Project>& p) { p->timeline.videoTracks.front().clips.front().effects = std::move(effects); });
    editor.timelineVM().rebuildComposition();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: screenshot_preview <output folder>\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir sandbox;
    for (const char* sub : {"data", "config", "cache"})
        QDir(sandbox.path()).mkpath(QString::fromLatin1(sub));
    qputenv("XDG_DATA_HOME", QFile::encodeName(sandbox.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(sandbox.filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(sandbox.filePath("cache")));

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Cutova"));
    QApplication::setApplicationName(QStringLiteral("Cutova"));
    applyDarkPalette(app);
    QDir().mkpath(output);

    std::optional<Project> project = bench::twoClipDissolveProject(QStringLiteral("On-canvas editing"));
    if (!project) {
        std::printf("FAILED to make the media\n");
        return 1;
    }
    TextOverlay title(QStringLiteral("Summer in the hills"), 0, 8), caption(QStringLiteral("Filmed on location"), 0, 8);
    title.positionY = 0.2;
    title.fontSize = 72;
    caption.positionY = 0.86;
    caption.fontSize = 40;
    project->timeline.textTracks = {TextTrack(QStringLiteral("Text 1"), {title, caption})};
    AppState appState(AppStateServices::shared());
    appState.setHasCompletedOnboarding(true);
    appState.adoptNewProject(*project);
    EditorView editor(appState, EditorServices::application());
    editor.resize(1280, 800);
    editor.show();
    QElapsedTimer timer;
    timer.start();
    while (editor.frameFeed().frame().isNull() && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (editor.frameFeed().frame().isNull()) {
        std::printf("FAILED to show a preview frame\n");
        return 1;
    }
    appState.setCurrentTime(1);
    editor.previewVM().seekExact(1.0);
    QWidget* preview = editor.canvas();
    const Uuid clipID = project->timeline.videoTracks.front().clips.front().id;

    // The clip scaled down, turned and moved, with its handles.
    setEffects(editor, {Effect(EffectType::scale, {{QStringLiteral("x"), 0.6}, {QStringLiteral("y"), 0.6}}),
                          Effect(EffectType::rotation, {{QStringLiteral("degrees"), 12.0}}),
                          Effect(EffectType::position, {{QStringLiteral("translateX"), 0.08},
                                                        {QStringLiteral("translateY"), -0.04}})});
    appState.selectClip(clipID);
    bool ok = save(editor, preview, output, "preview-clip-handles.png");
    ok = save(editor, &editor, output, "preview-clip-handles-window.png") && ok;

    // The text boxes, the title selected.
    appState.selectTextOverlay(title.id);
    ok = save(editor, preview, output, "preview-text-boxes.png") && ok;

    // Typing the title in place.
    appState.isEditingTextOverlay = true;
    ok = save(editor, preview, output, "preview-inline-text-editor.png") && ok;
    appState.isEditingTextOverlay = false;

    // A turned elliptical mask scoping an inverted picture.
    setEffects(editor, {Effect(EffectType::shapeMask, {{QStringLiteral("maskShape"), 1.0},
                                                         {QStringLiteral("maskCenterX"), 0.55},
                                                         {QStringLiteral("maskCenterY"), 0.5},
                                                         {QStringLiteral("maskWidth"), 0.45},
                                                         {QStringLiteral("maskHeight"), 0.5},
                                                         {QStringLiteral("maskRotation"), -15.0},
                                                         {QStringLiteral("maskFeather"), 0.0}}),
                          Effect(EffectType::colorInvert)});
    appState.selectClip(clipID);
    ok = save(editor, preview, output, "preview-shape-mask.png") && ok;
    return ok ? 0 : 1;
}
