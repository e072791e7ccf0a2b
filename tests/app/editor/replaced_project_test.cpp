// The open project replaced from outside the editing engine is what every view then draws: its
// file opened again with other media behind the same ids (an unsaved edit and a moved playhead
// before), another device's version, media relinked to another file, and an undo that puts the
// replaced media back. The real main window draws it with the real composition builder, player,
// filmstrip, waveform and thumbnail services, over movies made by ffmpeg: a red loud one and a
// blue quiet one. Afterwards the preview, the first clip's filmstrip and waveform, the library's
// thumbnail and the playhead all belong to the new version, and nothing drawn of the old one
// stays on screen meanwhile.
#include "app/editor/EditorTestSupport.h"

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/MenuCommands.h"
#include "composition/CompositionService.h"
#include "foundation/FileUrl.h"
#include "playback/ClipMediaCacheLoader.h"
#include "playback/MediaFileImporter.h"
#include "preview/PreviewFrameFeed.h"
#include "preview/PreviewPlayerView.h"
#include "sidebar/MediaBrowserView.h"
#include "support/WaitFor.h"
#include "timeline/TimelineViewModel.h"

#include <QProcess>

#include <algorithm>

namespace cutova::testing {
namespace {

enum class Look { red, blue };

const char* name(Look look) { return look == Look::red ? "red" : "blue"; }

bool looks(const QImage& image, Look look) {
    if (image.isNull()) return false;
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    return look == Look::red ? c.red() > 170 && c.green() < 90 && c.blue() < 90
                             : c.blue() > 170 && c.red() < 90 && c.green() < 90;
}

class ReplacedProjectTest : public EditorTest {
  protected:
    void SetUp() override {
        app().setHasCompletedOnboarding(true);
        MainWindowServices services;
        services.start = startServices();
        services.editor.defaults = &env.defaults;
        services.editor.timeline.clock = &env.clock;
        services.editor.timeline.compositionBuilder = &composition; // on the real main scheduler
        services.editor.timeline.mediaCaches = &ClipMediaCacheLoader::shared();
        window = std::make_unique<MainWindow>(app(), services);
        window->resize(1280, 800);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        AppDelegateServices delegateServices;
        delegateServices.storage = &env.storage;
        delegateServices.scheduler = &env.scheduler;
        delegate = std::make_unique<AppDelegate>(app(), delegateServices);
    }

    // A 2 s 64×36 movie of one colour with a tone, loud for red and near silent for blue.
    QUrl writeMovie(const QString& path, Look look) {
        const QString full = env.path(path);
        QDir().mkpath(QFileInfo(full).path());
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-y", "-f", "lavfi", "-i",
                      QStringLiteral("color=c=%1:size=64x36:rate=30:duration=2").arg(name(look)), "-f", "lavfi",
                      "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-af",
                      look == Look::red ? "volume=0.9" : "volume=0.01", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                      "-c:a", "aac", "-shortest", full});
        EXPECT_TRUE(test::waitForProcessEnd(ffmpeg, 60));
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        return fileUrl(full);
    }

    MediaReference mediaOf(const QUrl& url) {
        const auto read = MediaFileImporter::readMediaReference(url);
        EXPECT_TRUE(read);
        return read ? *read : MediaReference();
    }

    // A project of one clip of `media` lasting `length` seconds of it, its library holding it.
    static Project oneClip(const MediaReference& media, double length) {
        Project project = makeProject(QStringLiteral("Replaced"));
        project.settings.width = 64;
        project.settings.height = 36;
        Clip clip(media, 0.0);
        clip.mediaDuration = length;
        project.timeline.videoTracks.front().clips.push_back(clip);
        return project;
    }

    bool pumpUntil(const std::function<bool()>& done) {
        return waitFor(
            [&] {
                env.scheduler.runDue();
                env.storage.waitForWrites();
                env.scheduler.runDue();
                return done();
            },
            60000);
    }

    EditorView* editor() const { return window->editor(); }
    const Clip& firstClip() { return app().currentProject.get()->timeline.videoTracks.front().clips.front(); }

    bool previewLooks(Look look) {
        return editor() && !editor()->playerView()->isShowingEmptyState() && looks(editor()->frameFeed().frame(), look);
    }
    bool stripLooks(Look look) {
        const auto& strips = editor()->timelineVM().thumbnailCache.get();
        const auto strip = strips.find(firstClip().id);
        return strip != strips.end() && !strip->second.empty() &&
               std::all_of(strip->second.begin(), strip->second.end(), [&](const QImage& i) { return looks(i, look); });
    }
    // The loudest peak of the first clip's waveform; absent while it has none.
    std::optional<float> loudestPeak() {
        const auto& waveforms = editor()->timelineVM().waveformCache.get();
        const auto peaks = waveforms.find(firstClip().id);
        if (peaks == waveforms.end() || peaks->second.empty()) return std::nullopt;
        return *std::max_element(peaks->second.begin(), peaks->second.end());
    }
    bool waveformOf(Look look) {
        const auto peak = loudestPeak();
        // The tone is 0.9 loud in the red movie and 0.01 in the blue one.
        return peak && (look == Look::red ? *peak > 0.08f : *peak < 0.02f);
    }
    bool libraryThumbnailLooks(Look look) {
        auto* grid = editor()->findChild<MediaGridView*>();
        if (!grid || app().mediaReferences->empty()) return false;
        const auto thumbnail = grid->thumbnailOf(app().mediaReferences->front().id);
        return thumbnail && looks(*thumbnail, look);
    }

    // Everything drawn from the open project shows `look`.
    // At once, what was drawn of the media before is no longer shown; soon after, the new media
    // are.
    void expectEverywhere(Look look, bool library) {
        SCOPED_TRACE(name(look));
        const Look before = look == Look::red ? Look::blue : Look::red;
        EXPECT_FALSE(stripLooks(before)) << "the first clip's filmstrip still shows the media it had";
        if (library) {
            EXPECT_FALSE(libraryThumbnailLooks(before)) << "the library's thumbnail still shows the media it had";
        }
        EXPECT_TRUE(pumpUntil([&] { return previewLooks(look); })) << "the preview";
        EXPECT_TRUE(pumpUntil([&] { return stripLooks(look); })) << "the first clip's filmstrip";
        EXPECT_TRUE(pumpUntil([&] { return waveformOf(look); }))
            << "the first clip's waveform, loudest " << loudestPeak().value_or(-1);
        if (library) {
            EXPECT_TRUE(pumpUntil([&] { return libraryThumbnailLooks(look); })) << "the library's thumbnail";
        }
    }

    // Opens the stored project and waits until it shows red everywhere, then moves the playhead
    // to 1.5 s and makes an edit that is not yet written.
    void openRedAndEdit(const Project& project) {
        delegate->open({env.projectFile(project.id)}, QDir::rootPath());
        ASSERT_TRUE(pumpUntil([this] { return editor() != nullptr && app().hasProject(); }));
        expectEverywhere(Look::red, true);
        app().setCurrentTime(1.5);
        editor()->timelineVM().addMarker(QStringLiteral("unsaved"));
        ASSERT_TRUE(app().hasUnsavedChanges.get());
    }

    CompositionService composition;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<AppDelegate> delegate;
};

// The project's own file from elsewhere, opened with File › Open while the project is open: the
// same project, clip and media ids, the media now the blue movie and the clip 1 s long.
TEST_F(ReplacedProjectTest, AFileOfTheOpenProjectOpenedOverItIsWhatEveryViewShows) {
    const MediaReference red = mediaOf(writeMovie(QStringLiteral("media/red.mp4"), Look::red));
    const Project project = oneClip(red, 2.0);
    ASSERT_TRUE(env.storage.saveProject(project, {red}).ok());
    openRedAndEdit(project);

    MediaReference blue = mediaOf(writeMovie(QStringLiteral("media/blue.mp4"), Look::blue));
    blue.id = red.id; // the same media, replaced by another file where the copy was edited
    Project elsewhere = oneClip(blue, 1.0);
    elsewhere.id = project.id;
    elsewhere.name = QStringLiteral("Replaced Elsewhere");
    elsewhere.timeline.videoTracks.front().clips.front().id = project.timeline.videoTracks.front().clips.front().id;
    ProjectData data;
    data.project = elsewhere;
    data.mediaReferences = {blue};
    const QUrl file = env.writeFile("elsewhere/replaced.json", encodeJson(data).value());
    env.panels.answers.push_back(file);
    window->menuCommands().action(QStringLiteral("Open Project..."))->trigger();

    ASSERT_TRUE(pumpUntil([this] { return app().currentProject.get()->name == QStringLiteral("Replaced Elsewhere"); }));
    EXPECT_EQ(app().currentProject.get()->id, project.id);
    expectEverywhere(Look::blue, true);
    EXPECT_DOUBLE_EQ(app().currentTime(), 0.0) << "the playhead starts again, as on every opening";
}

// Another device's version: the clip's media another file, the timeline 1 s long. The playhead
// stays (clamped to the shorter timeline); the library is this device's.
TEST_F(ReplacedProjectTest, AnotherDevicesVersionIsWhatEveryViewShows) {
    const MediaReference red = mediaOf(writeMovie(QStringLiteral("media/red.mp4"), Look::red));
    const Project project = oneClip(red, 2.0);
    ASSERT_TRUE(env.storage.saveProject(project, {red}).ok());
    openRedAndEdit(project);

    MediaReference blue = mediaOf(writeMovie(QStringLiteral("media/blue.mp4"), Look::blue));
    blue.id = red.id;
    Project remote = *app().currentProject.get();
    Clip& clip = remote.timeline.videoTracks.front().clips.front();
    clip.mediaReference = blue;
    clip.mediaDuration = 1.0;
    app().applyRemoteProject(remote);

    expectEverywhere(Look::blue, false);
    EXPECT_LE(app().currentTime(), 1.0) << "no playhead beyond the version's end";
    EXPECT_GT(app().currentTime(), 0.5);
}

// The project's file went missing and is relinked to a file of that name in another folder,
// which holds other pictures and sound.
TEST_F(ReplacedProjectTest, RelinkedMediaAreWhatEveryViewShows) {
    const QUrl first = writeMovie(QStringLiteral("before/clip.mp4"), Look::red);
    const MediaReference red = mediaOf(first);
    const Project project = oneClip(red, 2.0);
    ASSERT_TRUE(env.storage.saveProject(project, {red}).ok());
    openRedAndEdit(project);

    ASSERT_TRUE(QFile::remove(filePath(first).value()));
    writeMovie(QStringLiteral("found/clip.mp4"), Look::blue);
    app().checkMissingMedia();
    ASSERT_TRUE(pumpUntil([this] { return !app().inaccessibleMediaFileNames->empty(); }));
    app().relinkMissingMedia(fileUrl(env.path(QStringLiteral("found"))));

    expectEverywhere(Look::blue, true);
}

// The clip's media replaced by the blue movie, then the step undone: the restored project's
// media are the red movie again, and so is every picture and sound drawn of it.
TEST_F(ReplacedProjectTest, AProjectRestoredFromTheHistoryIsWhatEveryViewShows) {
    const MediaReference red = mediaOf(writeMovie(QStringLiteral("media/red.mp4"), Look::red));
    const Project project = oneClip(red, 2.0);
    ASSERT_TRUE(env.storage.saveProject(project, {red}).ok());
    openRedAndEdit(project);

    const MediaReference blue = mediaOf(writeMovie(QStringLiteral("media/blue.mp4"), Look::blue));
    ASSERT_TRUE(editor()->timelineVM().applyMediaReplacement(firstClip().id, blue));
    expectEverywhere(Look::blue, false);
    app().undoLastEdit();
    expectEverywhere(Look::red, false);
}

} // namespace
} // namespace cutova::testing
