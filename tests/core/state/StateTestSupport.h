// Shared set-up of the app-state tests: a private folder with a project store over a virtual
// scheduler, private user defaults, a pinned wall clock, real media files written with ffmpeg
// (or plain bytes where only the file's existence matters), and small fakes for the services
// that other parts of the editor provide.
#pragma once

#include "core/model/ModelTestSupport.h"
#include "foundation/Bookmark.h"
#include "foundation/FileUrl.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "state/AppState.h"
#include "support/RunQueueWait.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace cutova::testing {

// --- fakes of the neighbouring services

// Answers only when the test says so, as the real importer answers after probing the files.
class FakeMediaImporter : public MediaImporter {
  public:
    void importMedia(const std::vector<QUrl>& urls,
                     std::function<void(std::vector<MediaReference>)> completion) override {
        importMediaExplaining(urls, [completion = std::move(completion)](std::vector<MediaReference> references,
                                                                         std::vector<QString>) {
            completion(std::move(references));
        });
    }
    void importMediaExplaining(
        const std::vector<QUrl>& urls,
        std::function<void(std::vector<MediaReference>, std::vector<QString>)> completion) override {
        requests.push_back(urls);
        pending.push_back(std::move(completion));
    }
    void answer(std::vector<MediaReference> references, std::vector<QString> refusals = {}) {
        ASSERT_FALSE(pending.empty());
        auto completion = std::move(pending.front());
        pending.erase(pending.begin());
        completion(std::move(references), std::move(refusals));
    }
    std::vector<std::vector<QUrl>> requests;
    std::vector<std::function<void(std::vector<MediaReference>, std::vector<QString>)>> pending;
};

class FakeThumbnailService : public ThumbnailService {
  public:
    void thumbnail(const MediaReference& reference,
                   std::function<void(std::optional<QImage>)> completion) override {
        requested.push_back(reference);
        if (!image) {
            completion(std::nullopt);
            return;
        }
        completion(*image);
    }
    std::optional<QImage> image = solid(Qt::red);
    std::vector<MediaReference> requested;

    static QImage solid(Qt::GlobalColor color) {
        QImage out(32, 18, QImage::Format_RGB32);
        out.fill(color);
        return out;
    }
};

class FakeSyncCoordinator : public SyncCoordinator {
  public:
    void projectDidSave(const Project& project) override { handedOver.push_back(project); }
    std::vector<Project> handedOver;
};

// Scripted answers of the open and folder panels, one per presentation.
class ScriptedPanels : public PanelProvider {
  public:
    void presentOpenPanel(const OpenPanelRequest& request,
                          std::function<void(std::optional<QUrl>)> completion) override {
        requests.push_back(request);
        std::optional<QUrl> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.erase(answers.begin());
        }
        completion(answer);
    }
    std::vector<std::optional<QUrl>> answers;
    std::vector<OpenPanelRequest> requests;
};

class CountingFocus : public KeyboardFocus {
  public:
    void resignFirstResponder() override { ++resigned; }
    int resigned = 0;
};

// --- the environment

struct StateEnvironment {
    QTemporaryDir folder;
    Scheduler scheduler{Scheduler::Mode::virtualTime};
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    ManualWallClock clock;
    ProjectStorageService storage{folder.filePath(QStringLiteral("Projects")), scheduler, clock};
    SyncIdentity identity{defaults};
    FakeMediaImporter importer;
    FakeThumbnailService thumbnails;
    FakeSyncCoordinator sync;
    ScriptedPanels panels;
    CountingFocus focus;

    AppStateServices services() {
        AppStateServices s;
        s.scheduler = &scheduler;
        s.defaults = &defaults;
        s.clock = &clock;
        s.storage = &storage;
        s.syncIdentity = &identity;
        s.syncCoordinator = &sync;
        s.mediaImporter = &importer;
        s.thumbnails = &thumbnails;
        s.panels = &panels;
        s.keyboardFocus = &focus;
        return s;
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    // The store's full listing: what it publishes once the documents it decodes on the thread pool
    // have landed on the (virtual) scheduler.
    std::vector<ProjectSummary> listProjects() {
        std::vector<ProjectSummary> latest;
        storage.listProjects(
            [&latest](std::vector<ProjectSummary> summaries) { latest = std::move(summaries); });
        settleListing();
        return latest;
    }
    // Lets every decode of a listing finish and land.
    void settleListing() {
        while (storage.isListingPending()) {
            QThreadPool::globalInstance()->waitForDone();
            scheduler.runDue();
        }
    }

    // A file with some bytes, for tests where only a regular file has to exist.
    QUrl writeFile(const QString& name, const QByteArray& bytes = QByteArray("media bytes")) {
        const QString full = path(name);
        QDir().mkpath(QFileInfo(full).path());
        EXPECT_TRUE(writeFileAtomically(full, bytes).ok());
        return fileUrl(full);
    }

    // A real one-second 64x36 H.264 movie made by ffmpeg.
    QUrl writeMovie(const QString& name) {
        const QString full = path(name);
        QDir().mkpath(QFileInfo(full).path());
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x36:rate=30:duration=1",
                      "-pix_fmt", "yuv420p", "-c:v", "libx264", full});
        EXPECT_TRUE(test::waitForProcessEnd(ffmpeg, 60));
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        return fileUrl(full);
    }

    QString projectFile(const Uuid& id) const { return storage.documentPath(id); }

    std::optional<ProjectData> stored(const Uuid& id) const {
        auto data = readProjectDocument(storage.documentPath(id));
        if (!data) return std::nullopt;
        return data.value();
    }
};

inline MediaReference reference(const QUrl& url, MediaType type, double duration,
                                std::optional<std::int64_t> width = std::nullopt,
                                std::optional<std::int64_t> height = std::nullopt) {
    return MediaReference(url, lastPathComponent(url), duration, type, width, height);
}

inline Project makeProject(const QString& name,
                           const QDateTime& modified = QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC)) {
    Project p(name, ProjectSettings{});
    p.createdAt = modified;
    p.modifiedAt = modified;
    return p;
}

// The log lines of one category written since the capture began, for checking the fixed texts.
struct LogCapture {
    LogCapture() { LogStore::shared().clear(); }
    std::vector<QString> messages(const QString& category) const {
        std::vector<QString> out;
        for (const LogEntry& entry : LogStore::shared().entries())
            if (entry.category == category) out.push_back(entry.message);
        return out;
    }
};

inline bool contains(const std::vector<QString>& messages, const QString& text) {
    return std::find(messages.begin(), messages.end(), text) != messages.end();
}

} // namespace cutova::testing

namespace cutova::testing {

// An app state over a fresh environment, created on first use so a test can prepare the stored
// settings and projects it starts from.
class AppStateTest : public ::testing::Test {
  protected:
    AppState& app() {
        if (!state_) state_ = std::make_unique<AppState>(env.services());
        return *state_;
    }
    std::vector<QString> appLog() const { return logs.messages(QStringLiteral("AppState")); }

    // Counts notices of the state object as a whole.
    int watchState() {
        app().objectWillChange.subscribe(&observer_, [this] { ++stateNotices; });
        return stateNotices;
    }

    // A new blank project made current through the app state, with its first write done.
    const Project& createProject(const QString& name = QStringLiteral("Project")) {
        app().createNewProject(name, ProjectSettings{});
        return *app().currentProject.get();
    }

    StateEnvironment env;
    LogCapture logs;
    int stateNotices = 0;

  private:
    QObject observer_;
    std::unique_ptr<AppState> state_;
};

} // namespace cutova::testing
