// Keys and clicks as a person makes them: the real main window, with the application's panels, on
// a private X server, driven through the server's XTEST extension. The toolkit then sees what a
// keyboard and a mouse send ("?" as Shift and "/", the second press of a quick pair as a double
// click), which events built inside the toolkit never show.
//
// The X side runs in a child of this test executable on the X platform; this process starts the
// server and the child and reads the child's verdict.
#include "app/shell/ShellTestSupport.h"

#include "editor/EditorPanels.h"
#include "editor/EditorSlot.h"
#include "editor/EditorView.h"
#include "model/Project.h"
#include "playback/MediaFileImporter.h"
#include "sidebar/MediaBrowserView.h"
#include "state/AppState.h"
#include "support/XInput.h"
#include "support/XvfbServer.h"

#include <QDeadlineTimer>
#include <QLineEdit>
#include <QProcess>

namespace cutova::testing {
namespace {

TEST(RealInput, KeysAndClicksOnAnXServer) {
    XvfbServer server(QSize(1600, 1000));
    if (!server.isRunning()) GTEST_SKIP() << server.unavailableReason().toStdString();
    XInput probe(server.display());
    if (!probe.isAvailable()) GTEST_SKIP() << probe.unavailableReason().toStdString();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CUTOVA_TEST_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), server.display());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=DISABLED_OnXServer.*"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(240000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 3 tests"))) << output.toStdString();
}

// The X side: run only by the test above (the name keeps it out of ordinary runs).
class DISABLED_OnXServer : public ShellTest {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs the X platform";
        ASSERT_TRUE(keys.isAvailable()) << keys.unavailableReason().toStdString();
        app().setHasCompletedOnboarding(true);
        MainWindowServices services = windowServices();
        services.editor.panels = defaultEditorPanels();
        services.editor.panels.onboarding = nullptr;
        // Without a window manager the window takes the keyboard once it is on the screen.
        qApp->installEventFilter(&releases);
        window = std::make_unique<MainWindow>(app(), std::move(services));
        window->resize(1500, 940);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        createProject(QStringLiteral("Real Input"));
        settle();
        ASSERT_NE(window->editor(), nullptr);
        for (int i = 0; i < 3 && !window->isActiveWindow(); ++i) {
            window->activateWindow();
            (void)QTest::qWaitForWindowActive(window.get()); // the loop's condition looks again
        }
        ASSERT_TRUE(window->isActiveWindow());
        settle();
    }

    // Lets the X events arrive and be handled, until `done`; the bound only keeps a broken case
    // from hanging, so a loaded machine taking its time fails nothing.
    bool waitUntil(const std::function<bool()>& done) {
        QDeadlineTimer bound(60000);
        while (!done() && !bound.hasExpired()) {
            QTest::qWait(10);
            env.scheduler.runDue();
        }
        settle();
        return done();
    }
    // Sends the keys and waits until the toolkit has handled the release of each: a key that does
    // nothing shows no other change to wait for.
    void press(const QStringList& chord) {
        const int before = releases.keys;
        ASSERT_TRUE(keys.pressChord(chord)) << chord.join('+').toStdString();
        ASSERT_TRUE(waitUntil([&] { return releases.keys >= before + int(chord.size()); }))
            << "the toolkit never saw the keys released";
    }
    void click(QWidget* widget, QPoint at, int count = 1) {
        const int before = releases.buttons;
        keys.click(widget->mapToGlobal(at), count);
        ASSERT_TRUE(waitUntil([&] { return releases.buttons >= before + count; }))
            << "the toolkit never saw the button released";
    }

    // Counts the key and button releases the X server delivers to the application's windows (each
    // reaches its window once, before the window hands it to a widget and its parents).
    struct Releases : QObject {
        int keys = 0;
        int buttons = 0;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (!watched->isWindowType()) return false;
            if (event->type() == QEvent::KeyRelease) ++keys;
            if (event->type() == QEvent::MouseButtonRelease) ++buttons;
            return false;
        }
    };

    EditorView& editor() { return *window->editor(); }
    MediaBrowserView* browser() { return window->findChild<MediaBrowserView*>(QStringLiteral("mediaBrowser")); }

    void TearDown() override { qApp->removeEventFilter(&releases); }

    XInput keys;
    Releases releases;
    std::unique_ptr<MainWindow> window;
};

TEST_F(DISABLED_OnXServer, QuestionMarkOpensTheShortcutsSheet) {
    QAction* help = item(*window, "Keyboard Shortcuts");
    EXPECT_EQ(help->shortcut().toString(QKeySequence::NativeText), QStringLiteral("?"))
        << "the menu shows the key typed";
    ASSERT_TRUE(keys.pressChord({QStringLiteral("Shift_L"), QStringLiteral("slash")}));
    EXPECT_TRUE(waitUntil([this] { return app().isShowingKeyboardShortcuts.get(); }));
}

TEST_F(DISABLED_OnXServer, LibraryItemsAreAddedByDoubleClickAndRemovedByDeleteAndBackspace) {
    MediaBrowserView* media = browser();
    ASSERT_NE(media, nullptr);
    struct Case {
        const char* key;
        const char* file;
    };
    for (const Case c : {Case{"Delete", "first.mp4"}, Case{"BackSpace", "second.mp4"}}) {
        SCOPED_TRACE(c.key);
        const std::optional<MediaReference> reference =
            MediaFileImporter::readMediaReference(env.writeMovie(QString::fromLatin1(c.file)));
        ASSERT_TRUE(reference);
        app().importMediaURLs({*reference});
        settle();
        MediaGridView* grid = media->grid();
        ASSERT_EQ(grid->items().size(), 1u);
        const auto clips = [this] {
            std::size_t n = 0;
            for (const Track& track : app().currentProject.get()->timeline.videoTracks) n += track.clips.size();
            return n;
        };
        const std::size_t before = clips();

        click(grid->viewport(), grid->itemRect(0).center(), 2);
        EXPECT_TRUE(waitUntil([&] { return clips() == before + 1; })) << "a double click adds the item";
        EXPECT_EQ(app().selectedMediaReference->value().id, reference->id);

        // The new clip is selected on the timeline too: the key removes the library item only.
        app().selectedClipIDs = UuidSet{app().currentProject.get()->timeline.videoTracks.front().clips.back().id};
        ASSERT_EQ(QApplication::focusWidget(), grid);
        press({QString::fromLatin1(c.key)});
        EXPECT_TRUE(app().mediaReferences->empty()) << "the key removes the selected library item";
        EXPECT_EQ(clips(), before + 1) << "and leaves the timeline alone";
    }
}

TEST_F(DISABLED_OnXServer, ClickingPreviewTimelineOrToolbarTakesTheKeysFromTheSearchField) {
    QLineEdit* search = browser()->searchField();
    struct Area {
        const char* name;
        QWidget* widget;
        QPoint at;
    };
    QWidget* toolbar = editor().toolbarRow();
    QWidget* canvas = editor().canvas();
    QWidget* timeline = editor().timelineSlot();
    const Area areas[] = {
        {"preview", canvas, canvas->rect().center()},
        {"timeline", timeline, QPoint(timeline->width() / 2, timeline->height() * 2 / 3)},
        {"toolbar", toolbar, QPoint(4, toolbar->height() / 2)},
    };
    for (const Area& area : areas) {
        SCOPED_TRACE(area.name);
        search->clear();
        click(search, search->rect().center());
        ASSERT_TRUE(search->hasFocus());
        press({QStringLiteral("n")});
        ASSERT_EQ(search->text(), QStringLiteral("n")) << "the field has the keys";

        const bool snapping = app().isSnappingEnabled.get();
        click(area.widget, area.at);
        EXPECT_FALSE(search->hasFocus());
        press({QStringLiteral("n")});
        EXPECT_EQ(search->text(), QStringLiteral("n")) << "nothing more is typed into the field";
        EXPECT_NE(app().isSnappingEnabled.get(), snapping) << "the key is the editor's again";
    }
}

} // namespace
} // namespace cutova::testing
