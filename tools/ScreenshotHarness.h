// What every picture tool (tools/screenshot*) shares: the start over a private data folder, the
// event loop run until the views have settled, the pictures written with a line saying which, the
// timeline engine whose builds build nothing, and the pieces the timeline fixtures are made of.
// Each tool keeps only its own fixture and the views it shows. Main thread only.
#pragma once

#include "../bench/support/EngineHarness.h"

#include "model/Clip.h"
#include "model/MediaReference.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <initializer_list>
#include <memory>

class QWidget;

namespace cutova {

class TimelineView;

class ScreenshotHarness {
  public:
    // Takes the one argument, the output folder (made if missing); without it prints the usage and
    // starts nothing. Otherwise makes the private data folder with "data", "config" and "cache"
    // (and `extraFolders`) below it, points the XDG folders there, and starts the application as
    // "Cutova" with the dark palette. save() lets the views settle `settleMilliseconds` first.
    ScreenshotHarness(int& argc, char** argv, const char* toolName, int settleMilliseconds,
                      std::initializer_list<const char*> extraFolders = {});
    ~ScreenshotHarness();

    // False after a usage error: main returns 2.
    bool isReady() const { return app_ != nullptr; }
    const QString& output() const { return output_; }
    // The private data folder, or a path below it.
    QString sandboxPath(const QString& name = QString()) const {
        return name.isEmpty() ? sandbox_.path() : sandbox_.filePath(name);
    }

    // The widget's picture after the views settled (the tool's time, or `settleMilliseconds`).
    bool save(QWidget* widget, const QString& name) const;
    bool save(QWidget* widget, const QString& name, int settleMilliseconds) const;
    // Writes a picture made by the tool, now.
    bool saveImage(const QImage& image, const QString& name) const;

  private:
    QString output_;
    int settleMilliseconds_ = 0;
    QTemporaryDir sandbox_;
    std::unique_ptr<QApplication> app_;
};

// Runs the event loop for this long.
void settle(int milliseconds);
// Runs the event loop in steps of `stepMilliseconds` until `done` holds; false when it did not
// within `timeoutMilliseconds`.
bool waitUntil(const std::function<bool()>& done, int timeoutMilliseconds, int stepMilliseconds = 50);

// Runs a program to its end (a minute at the most); whether it succeeded.
bool runProgram(const QString& program, const QStringList& arguments);
// ffmpeg, quiet and overwriting its output.
bool runFfmpeg(const QStringList& arguments);

// The timeline engine over a real app state on the application's services; its builds build
// nothing, so no media is read and nothing is played.
struct ScreenshotEngine {
    ScreenshotEngine();
    AppState appState;
    bench::NoBuilds builder;
    TimelineViewModel engine;
};

// A 1920 x 1080 file of the fixtures, "/media/<name>", never read.
MediaReference fixtureMedia(const char* name, MediaType type, double duration);
// A clip of `length` seconds at `start` on the timeline, from `mediaStart` in its media.
Clip fixtureClip(const MediaReference& media, double start, double length, double mediaStart = 0);

// A left-button mouse event sent to `target` at `at` (a move carries no button of its own).
void sendMouse(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons buttons);
// The y of the middle of a track's lane in the lanes' viewport, as it is scrolled.
int laneMiddleY(TimelineView& view, const Uuid& trackID);

} // namespace cutova
