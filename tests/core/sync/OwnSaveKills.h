// Kill rounds over a device's own saves, for the test and the bench that run them: one device edits
// a project of three tracks (every clip moved at each edit, with the titles of its text track, a
// marker and the project's name) and is killed with SIGKILL at random points, launch after launch,
// then launched once more to send what is left; another device, in the parent, watches. Each
// editing launch draws from its seed the write to the store it dies at (before the write reaches
// the store, or once the store took it, a random moment later while the device goes on) and how
// soon after opening the project it edits (often before what the previous launch left has gone
// up); a launch that passes its write dies at a random moment after its edit settled. The first
// launch of each round instead dies as soon as the store took its save of the tracks, before the
// device heard so (the moment a device's own save is found again for), and the second edits the
// same clips again before it heard anything of the server. Every round
// must end with the server, the killed device and the other device holding one version, and no
// conflict raised anywhere. What a launch needs comes in its environment.
#pragma once

#include "CrashedEditor.h"

#include "core/timeline/TimelineBuilders.h"
#include "sync/CloudKitSchema.h"

#include <QThread>

#include <atomic>
#include <random>
#include <thread>

#include <unistd.h>

namespace cutova::testing {

inline constexpr const char* ownSaveSeedVariable = "CUTOVA_OWN_SAVE_SEED";
// What a launch does instead of drawing it: "diesOnceTaken", it edits, writes its project file and
// dies in the one moment the recognition of its own saves is for (the store has just taken its
// save of the tracks, and the device has yet to hear so); "editsFirst", it edits again at once,
// before it heard anything of the server, and is not killed by its writes.
inline constexpr const char* ownSaveStepVariable = "CUTOVA_OWN_SAVE_STEP";

// Texts of the log that tell of a conflict raised: a merge that could not decide, a conflict kept
// for the user, a fetched track taken for another device's edit of the same clips.
inline const QStringList conflictTexts = {QStringLiteral("edited on both devices"), QStringLiteral("Conflict in record"),
                                          QStringLiteral("conflicts with the edits here"), QStringLiteral("Conflict detected"),
                                          QStringLiteral("deleted on another device")};

inline Project ownSaveProject(int clipsPerTrack) {
    Project p(QStringLiteral("Own saves"), ProjectSettings{});
    Timeline& t = p.timeline;
    t.videoTracks.push_back(Track(QStringLiteral("Video 2"), TrackType::video));
    for (Track* track : {&t.videoTracks[0], &t.videoTracks[1], &t.audioTracks[0]})
        for (int i = 0; i < clipsPerTrack; ++i) track->clips.push_back(builders::clipAt(i * 3, 2));
    std::vector<TextOverlay> overlays(8);
    for (std::size_t i = 0; i < overlays.size(); ++i) {
        overlays[i].id = makeUuid();
        overlays[i].text = QStringLiteral("Title %1").arg(i);
        overlays[i].timelineStart = double(i) * 5;
        overlays[i].duration = 2;
    }
    t.textTracks.push_back(TextTrack(QStringLiteral("Titles"), overlays));
    t.markers.push_back(Marker(QStringLiteral("Start"), 0.5, MarkerColor::blue));
    return p;
}

// One edit of a launch: every clip and title a quarter second later, a marker, a new name.
inline void editOwnSaveProject(Project& p, const QString& take) {
    for (auto* list : {&p.timeline.videoTracks, &p.timeline.audioTracks})
        for (Track& track : *list)
            for (Clip& clip : track.clips) clip.timelineStart += 0.25;
    for (TextTrack& track : p.timeline.textTracks)
        for (TextOverlay& overlay : track.overlays) overlay.timelineStart += 0.25;
    p.timeline.markers.push_back(Marker(take, 1.0 + double(p.timeline.markers.size()), MarkerColor::red));
    p.name = take;
}

// A project as the cloud holds it: its name, tracks, titles and markers, without the bookkeeping
// of the sync (vector clocks, change tags, last writer) and what the cloud does not carry.
struct HeldVersion {
    QString name;
    std::vector<Track> tracks;
    std::vector<TextTrack> textTracks;
    std::vector<Marker> markers;
    bool operator==(const HeldVersion&) const = default;
};

template <class T> T withoutSyncState(T track) {
    track.vectorClock.clear();
    track.cloudRecordChangeTag.reset();
    track.lastModifiedBy.reset();
    if constexpr (std::is_same_v<T, Track>) track.blendMode = BlendMode::normal;
    return track;
}

inline HeldVersion heldVersion(const Project& p) {
    HeldVersion v{p.name, {}, {}, p.timeline.markers};
    for (const auto* list : {&p.timeline.videoTracks, &p.timeline.audioTracks})
        for (const Track& t : *list) v.tracks.push_back(withoutSyncState(t));
    for (const TextTrack& t : p.timeline.textTracks) v.textTracks.push_back(withoutSyncState(t));
    return v;
}

inline std::optional<HeldVersion> serverVersion(CloudKitSyncEngine& engine, const Uuid& projectID) {
    auto project = engine.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(projectID));
    auto records = engine.fetchTrackRecords(projectID);
    auto markers = engine.fetchMarkers(projectID);
    if (!project || !records || !markers) return std::nullopt;
    auto fields = CloudKitSchema::projectFromRecord(project.value());
    if (!fields) return std::nullopt;
    HeldVersion v{fields->name, {}, {}, markers.value()};
    for (const CloudRecord& r : records.value()) {
        if (auto track = CloudKitSchema::trackFromRecord(r)) v.tracks.push_back(withoutSyncState(*track));
        else if (auto text = CloudKitSchema::textTrackFromRecord(r)) v.textTracks.push_back(withoutSyncState(*text));
        else return std::nullopt;
    }
    return v;
}

// Where two versions part, for the failure message.
inline QString versionDifference(const HeldVersion& a, const HeldVersion& b) {
    QStringList parts;
    if (a.name != b.name) parts << QStringLiteral("name '%1' / '%2'").arg(a.name, b.name);
    if (a.markers.size() != b.markers.size()) parts << QStringLiteral("%1 / %2 markers").arg(a.markers.size()).arg(b.markers.size());
    for (std::size_t i = 0; i < std::min(a.tracks.size(), b.tracks.size()); ++i) {
        if (a.tracks[i] == b.tracks[i]) continue;
        const auto& x = a.tracks[i].clips;
        const auto& y = b.tracks[i].clips;
        parts << QStringLiteral("track %1: first clip at %2 / %3").arg(i).arg(x.empty() ? -1 : x[0].timelineStart).arg(y.empty() ? -1 : y[0].timelineStart);
    }
    if (a.tracks.size() != b.tracks.size()) parts << QStringLiteral("%1 / %2 tracks").arg(a.tracks.size()).arg(b.tracks.size());
    if (a.textTracks != b.textTracks) parts << QStringLiteral("text tracks differ");
    return parts.join(QStringLiteral("; "));
}

// One launch of the killed device (the child). An editing launch (`setup.marker` names its take)
// returns only if its setup fails; the last launch settles, quits the way the editor does, says
// how many conflicts its coordinator holds and "settled".
inline int runOwnSaveLaunch(const CrashedEditorSetup& s, unsigned seed) {
    std::mt19937 random(seed);
    const int killAt = std::uniform_int_distribution<int>(1, 5)(random);
    const bool afterStore = std::bernoulli_distribution(0.7)(random);
    const int lateMs = std::uniform_int_distribution<int>(0, 30)(random);
    const int editAfterMs = std::uniform_int_distribution<int>(0, 250)(random);
    // Some launches edit at once, before the account is even checked: the edit then goes up with
    // what the last launch left, on the state that launch last noted.
    const QString step = qEnvironmentVariable(ownSaveStepVariable);
    const bool diesOnceTaken = step == QLatin1String("diesOnceTaken");
    const bool editFirst = std::bernoulli_distribution(0.5)(random) || !step.isEmpty();
    const bool editing = !s.marker.isEmpty();
    auto faulty = std::make_unique<FaultyContainer>(openContainer(s));
    if (editing && diesOnceTaken) {
        // Dies on the caller's thread as soon as the store answered the first save of track
        // records: the store holds the save, and the device never hears of it.
        auto tracksSent = std::make_shared<std::atomic<bool>>(false);
        faulty->faults().onSave = [=](const std::vector<CloudRecord>& records) {
            *tracksSent = std::any_of(records.begin(), records.end(),
                                      [](const CloudRecord& r) { return r.recordType == CloudKitSchema::trackRecordType; });
        };
        faulty->faults().afterWrite = [=] {
            if (tracksSent->exchange(false)) ::kill(::getpid(), SIGKILL);
        };
    } else if (editing && step.isEmpty()) {
        auto writes = std::make_shared<std::atomic<int>>(0);
        auto die = [] { ::kill(::getpid(), SIGKILL); };
        faulty->faults().beforeWrite = [=] {
            if (++*writes == killAt && !afterStore) die();
        };
        faulty->faults().afterWrite = [=] {
            if (*writes == killAt && afterStore) std::thread([=] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
                    die();
                }).detach();
        };
    }
    CloudEditorInstance editor(std::move(faulty), s.home, Scheduler::Mode::realTime);
    auto runFor = [](int milliseconds) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
    };
    auto settled = [&](int quietMs) {
        QElapsedTimer quiet, all;
        quiet.start();
        all.start();
        while (quiet.elapsed() < quietMs) {
            if (all.elapsed() > 120000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
            if (editor.coordinator.hasCloudWorkInFlight() || editor.coordinator.isUploadPending(s.projectID)) quiet.restart();
        }
        return true;
    };
    if (!editing || !editFirst) editor.coordinator.setup();
    auto stored = editor.storage.loadProject(s.projectID);
    if (!stored) return 3;
    editor.app.openProject(ProjectSummary::of(stored->project, std::nullopt));
    if (!editor.app.currentProject.get()) return 4;
    if (editing && editFirst) {
        editor.edit(QStringLiteral("Move Clips"), [&](Project& p) { editOwnSaveProject(p, s.marker); });
        // The project file holds the edit before it goes up, as after a save that came first: the
        // next launch edits on from it.
        if (diesOnceTaken) {
            editor.app.saveProject();
            editor.storage.flushPendingSave();
        }
        editor.coordinator.setup();
    }
    if (!editing) {
        if (!settled(500)) return 5;
        editor.coordinator.performIncrementalSync();
        if (!settled(500)) return 5;
        editor.quit();
        std::printf("conflicts %d\nsettled\n", int(editor.coordinator.conflicts.get().size()));
        std::fflush(stdout);
        return 0;
    }
    // Often before what the last launch left has gone up.
    if (!editFirst) {
        runFor(editAfterMs);
        editor.edit(QStringLiteral("Move Clips"), [&](Project& p) { editOwnSaveProject(p, s.marker); });
    }
    if (!settled(300)) return 5;
    std::printf("edited\n");
    std::fflush(stdout);
    runFor(INT_MAX);
    return 0;
}

struct OwnSaveRounds {
    int rounds = 0;
    int converged = 0;          // rounds that ended with one version on the three
    int withConflicts = 0;      // rounds in which a conflict was raised
    int killedByParent = 0;     // launches that passed the write they were to die at
    QStringList failures;       // per round that went wrong: what
};

// `rounds` rounds of `kills` killed launches and a last one, over the project `other` has open
// (its copy in the killed device's home), each launch drawing its points from `seed`.
inline OwnSaveRounds killOwnSaveRounds(CrashedEditorSetup setup, CloudEditorInstance& other, const QString& program,
                                       const QStringList& arguments, int rounds, int kills, unsigned seed) {
    OwnSaveRounds result;
    std::mt19937 random(seed);
    auto launch = [&](const QString& take, unsigned launchSeed, QProcess& child, const QString& step = {}) {
        setup.marker = take;
        QProcessEnvironment env = environmentFor(setup);
        env.insert(QString::fromLatin1(ownSaveSeedVariable), QString::number(launchSeed));
        if (!step.isEmpty()) env.insert(QString::fromLatin1(ownSaveStepVariable), step);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(program, arguments);
        return child.waitForStarted(30000);
    };
    {
        // The device opens the project once first and takes the server's version as its base,
        // as a device that downloaded it would have.
        QProcess first;
        if (!launch(QString(), unsigned(random()), first) || !waitForLine(first, "settled", 240000) || !first.waitForFinished(30000) ||
            first.exitCode() != 0) {
            result.failures << QStringLiteral("the first launch did not settle: %1").arg(QString::fromUtf8(first.readAllStandardError().right(1500)));
            return result;
        }
    }
    for (int round = 1; round <= rounds; ++round) {
        ++result.rounds;
        QString stderrText;
        QString failure;
        for (int k = 1; k <= kills && failure.isEmpty(); ++k) {
            QProcess child;
            // The first launch of each round dies once the store took its save of the tracks, and
            // the second edits on before it hears of the server: every round meets a version of
            // the device's own that it never noted, with an edit of the same clips on top.
            const QString step = k == 1 ? QStringLiteral("diesOnceTaken") : k == 2 ? QStringLiteral("editsFirst") : QString();
            if (!launch(QStringLiteral("Take %1.%2").arg(round).arg(k), unsigned(random()), child, step)) {
                failure = QStringLiteral("the editor did not start");
                break;
            }
            QByteArray seen;
            if (waitForLine(child, "edited", 120000, &seen) && child.state() == QProcess::Running) {
                ++result.killedByParent;
                QThread::msleep(unsigned(std::uniform_int_distribution<int>(0, 150)(random)));
                ::kill(pid_t(child.processId()), SIGKILL);
            }
            child.waitForFinished(30000);
            stderrText += QString::fromUtf8(child.readAllStandardError());
            if (child.exitStatus() == QProcess::NormalExit)
                failure = QStringLiteral("an editing launch ended by itself (%1): %2").arg(child.exitCode()).arg(stderrText.right(1500));
        }
        QProcess last;
        QByteArray said;
        if (failure.isEmpty() && (!launch(QString(), unsigned(random()), last) || !waitForLine(last, "settled", 240000, &said) ||
                                  !last.waitForFinished(30000) || last.exitCode() != 0))
            failure = QStringLiteral("the last launch did not settle: %1").arg(QString::fromUtf8(last.readAllStandardError().right(1500)));
        stderrText += QString::fromUtf8(last.readAllStandardError());
        said += last.readAllStandardOutput();
        bool conflict = !said.contains("conflicts 0\n");
        for (const QString& text : conflictTexts)
            if (stderrText.contains(text)) conflict = true;

        ProjectStorageService kept(setup.home + QStringLiteral("/Projects"), other.scheduler);
        auto killed = kept.loadProject(setup.projectID);
        std::optional<HeldVersion> server;
        bool same = false;
        if (killed) {
            const HeldVersion mine = heldVersion(killed->project);
            QElapsedTimer sinceFetch;
            sinceFetch.start();
            same = pumpUntil({&other}, [&] {
                if (sinceFetch.elapsed() > 300) {
                    other.coordinator.performIncrementalSync();
                    sinceFetch.restart();
                }
                return heldVersion(other.project()) == mine;
            }, 20000);
            server = serverVersion(other.engine, setup.projectID);
            same = same && server && *server == mine;
            if (!same && failure.isEmpty())
                failure = QStringLiteral("the versions differ: server/killed: %1; other/killed: %2")
                              .arg(server ? versionDifference(*server, mine) : QStringLiteral("unreadable"),
                                   versionDifference(heldVersion(other.project()), mine));
        } else if (failure.isEmpty()) {
            failure = QStringLiteral("the killed device's project cannot be read");
        }
        if (!other.coordinator.conflicts.get().empty()) conflict = true;
        if (conflict) {
            ++result.withConflicts;
            QStringList lines;
            for (const QString& line : stderrText.split(u'\n'))
                if (std::any_of(conflictTexts.begin(), conflictTexts.end(), [&](const QString& t) { return line.contains(t); }))
                    lines << line;
            failure += QStringLiteral(" a conflict was raised: %1").arg(lines.mid(0, 3).join(QStringLiteral(" | ")));
        }
        if (same) ++result.converged;
        if (!failure.isEmpty() || conflict) result.failures << QStringLiteral("round %1: %2").arg(round).arg(failure.trimmed());
    }
    return result;
}

} // namespace cutova::testing
