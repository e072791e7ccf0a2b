/*
 * Gives a picture tool a running Qt application whose data, settings and cache live in a temporary
 * folder, and saves widgets as image files. The constructor prepares the folders and the
 * environment before it creates the application, so a tool asks isReady() before it makes a
 * widget. Saving runs the event loop for a while, grabs the widget and prints one line with the
 * outcome. The free functions run the loop or outside programs and supply clips, mouse events and
 * lane positions for the fixtures.
 */
#include "ScreenshotHarness.h"

#include "app/MainWindow.h"
#include "timeline/frame/LaneLayout.h"
#include "timeline/frame/TimelineView.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPixmap>
#include <QProcess>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace cutova {

ScreenshotHarness::ScreenshotHarness(int& argc, char** argv, const char* toolName, int settleMilliseconds,
                                     std::initializer_list<const char*> extraFolders)
    : settleMilliseconds_(settleMilliseconds) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", toolName);
        // app_ stays null on this path, which is what isReady() tests.
        return;
    }
    output_ = QString::fromLocal8Bit(argv[1]);
    for (const char* sub : {"data", "config", "cache"})
        QDir(sandbox_.path()).mkpath(QString::fromLatin1(sub));
    for (const char* sub : extraFolders)
        QDir(sandbox_.path()).mkpath(QString::fromLatin1(sub));
    // Set before QApplication exists, so that nothing started with it looks in the user's own
    // folders.
    qputenv("XDG_DATA_HOME", QFile::encodeName(sandbox_.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(sandbox_.filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(sandbox_.filePath("cache")));

    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Cutova"));
    QApplication::setApplicationName(QStringLiteral("Cutova"));
    applyDarkPalette(*app_);
    QDir().mkpath(output_);
}

// The application ends before its private data folder is removed.
ScreenshotHarness::~ScreenshotHarness() = default;

bool ScreenshotHarness::save(QWidget* widget, const QString& name) const {
    return save(widget, name, settleMilliseconds_);
}

bool ScreenshotHarness::save(QWidget* widget, const QString& name, int settleMilliseconds) const {
    settle(settleMilliseconds);
    // A null widget becomes a null image, which saveImage() reports as FAILED.
    return saveImage(widget ? widget->grab().toImage() : QImage(), name);
}

bool ScreenshotHarness::saveImage(const QImage& image, const QString& name) const {
    const QString path = QDir(output_).filePath(name);
    const bool saved = !image.isNull() && image.save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    return saved;
}

void settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    // processEvents() returns once the queue is empty, so the loop keeps polling until the time is
    // up; 20 ms caps one pass while events keep coming.
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The condition is tested before any event runs, so one that already holds returns at once. The
// time is checked between steps: with 1000 ms and steps of 50 ms the wait can last about 1050 ms.
// The step must be above zero, or settle() runs no events.
bool waitUntil(const std::function<bool()>& done, int timeoutMilliseconds, int stepMilliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMilliseconds) return false;
        settle(stepMilliseconds);
    }
    return true;
}

bool runProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // A program that cannot start fails here as well as one that passes the minute; one still
    // running is killed when the QProcess goes out of scope.
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

bool runFfmpeg(const QStringList& arguments) {
    return runProgram(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + arguments);
}

namespace {

TimelineServices screenshotEngineServices(CompositionBuilder& builder) {
    TimelineServices services;
    services.scheduler = &Scheduler::main();
    services.clock = &WallClock::system();
    services.compositionBuilder = &builder;
    return services;
}

} // namespace

// Members are built in the order of their declaration, so appState and builder exist before the
// engine is given the builder's address. Keep the engine last.
ScreenshotEngine::ScreenshotEngine()
    : appState(AppStateServices::shared()), engine(screenshotEngineServices(builder)) {
    engine.setAppState(&appState);
}

MediaReference fixtureMedia(const char* name, MediaType type, double duration) {
    return MediaReference(QUrl::fromLocalFile(QStringLiteral("/media/") + QLatin1String(name)), QLatin1String(name),
                          duration, type, 1920, 1080);
}

Clip fixtureClip(const MediaReference& media, double start, double length, double mediaStart) {
    Clip clip(media, start);
    clip.mediaStart = mediaStart;
    clip.mediaDuration = length;
    return clip;
}

// The event is handled before the call returns. `buttons` is the state after the event: the left
// button for a press or a drag, none for a release.
void sendMouse(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// The track must have a lane in the current layout. A lane at y 100, 60 high, in a view scrolled
// by 40 gives 100 + 30 - 40 = 90.
int laneMiddleY(TimelineView& view, const Uuid& trackID) {
    const LaneRow* row = view.laneLayout().laneOf(trackID);
    return int(row->y + row->height / 2 - view.lanes()->verticalOffset());
}

} // namespace cutova
