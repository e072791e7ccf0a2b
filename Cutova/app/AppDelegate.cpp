/*
 * Each handed-over argument is classified, then sent on to project import, media import or share
 * joining, and what cannot be opened is gathered into one message to the user. Media import, the
 * join question and the joining itself answer later through callbacks. These capture a QPointer to
 * the AppState and copies of the services they use, never the delegate itself, and check the
 * pointer before they touch the state. Before quitting, unsaved or still pending changes are
 * written and waited for. The closing function is independent of the delegate and tells whether
 * stored projects still use a file.
 */
#include "app/AppDelegate.h"

#include "foundation/FileUrl.h"
#include "foundation/Log.h"
#include "foundation/Scheduler.h"
#include "playback/MediaFileImporter.h"
#include "state/AppState.h"
#include "state/ProjectDocument.h"
#include "state/ProjectStorageService.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <memory>

namespace cutova {

namespace {

// Built at the first call, so no logger is constructed during static initialisation.
const Logger& delegateLog() {
    static const Logger log(QStringLiteral("AppDelegate"));
    return log;
}

} // namespace

AppDelegate::AppDelegate(AppState& appState, AppDelegateServices services)
    : appState_(appState), services_(std::move(services)) {}

// Handles the arguments in order, except that media waits until the loop is over. A clip named
// before a project is therefore still passed on after openProjectDocument() has been called, and
// several clips make one import instead of one each.
void AppDelegate::open(const QStringList& arguments, const QString& workingDirectory) {
    std::vector<QUrl> media;
    QStringList missing;
    QStringList refused;
    bool projectOpened = false;
    for (const QString& argument : arguments) {
        const OpenedItem item = classifyOpenedArgument(argument, workingDirectory, services_.shareHost);
        switch (item.kind) {
        case OpenedItem::Kind::project:
            // One project is open at a time: the first one handed over.
            if (projectOpened) {
                delegateLog().notice("Not opened, another project was opened with it: %s", item.display);
                break;
            }
            // Records the attempt, not its outcome: a second project is passed over even if the
            // first turns out to be unreadable.
            projectOpened = true;
            openProjectDocument(item.url);
            break;
        case OpenedItem::Kind::media:
            media.push_back(item.url);
            break;
        case OpenedItem::Kind::shareLink:
            handleShareLink(item.url);
            break;
        case OpenedItem::Kind::missing:
            delegateLog().error("Cannot open %s: not found", item.display);
            missing << item.display;
            break;
        case OpenedItem::Kind::unsupported:
            delegateLog().error("Cannot open %s", item.display);
            refused << item.display;
            break;
        }
    }
    if (!media.empty()) openMedia(media);
    // The join supplies the quotes between names and the pattern the outermost two, so the names a
    // and b become “a”, “b”. An empty list would give an empty pair of quotes, hence the isEmpty()
    // checks before each use.
    const auto quoted = [](const QStringList& names) {
        return QStringLiteral("\u201C%1\u201D").arg(names.join(QStringLiteral("\u201D, \u201C")));
    };
    QStringList problems;
    // Both values go into one arg() call, which replaces the markers in a single pass. With two
    // chained calls, a file name containing %2 would have the second value put into it.
    if (!missing.isEmpty())
        problems << QStringLiteral("Cutova cannot open %1: %2 not found.")
                        .arg(quoted(missing), missing.size() == 1 ? QStringLiteral("the file was")
                                                                  : QStringLiteral("the files were"));
    if (!refused.isEmpty())
        problems << QStringLiteral("Cutova cannot open %1: only Cutova projects, media files it can import "
                                   "and links to shared projects can be opened.")
                        .arg(quoted(refused));
    // One report per call to open(), with at most two lines: one for all missing names, one for
    // all refused ones.
    if (!problems.isEmpty() && services_.report) services_.report(problems.join(QLatin1Char('\n')));
}

void AppDelegate::openProjectDocument(const QUrl& url) {
    // The store's own documents open as themselves; any other file is stored and opened, in
    // place of a stored project of the same id.
    appState_.importProjectFile(url);
}

void AppDelegate::openMedia(const std::vector<QUrl>& urls) {
    // This case comes before the importer check because a new project is made by AppState alone;
    // only adding to an open project needs the importer.
    if (!appState_.hasProject()) {
        appState_.createProjectFromMedia(urls);
        return;
    }
    if (!services_.importer) {
        if (services_.report) services_.report(QStringLiteral("Media cannot be imported in this session."));
        return;
    }
    QPointer<AppState> app = &appState_;
    // The id is copied, since currentProject may hold another project, or none, by the time the
    // import answers.
    const Uuid projectID = (*appState_.currentProject)->id;
    services_.importer->importMediaExplaining(
        urls, [app, projectID, report = services_.report](std::vector<MediaReference> references,
                                                          std::vector<QString> refusals) {
            // Dropped when another project became current meanwhile.
            if (!app || !app->hasProject() || (*app->currentProject)->id != projectID) return;
            // Accepted files are added even when others of the same batch were refused; the
            // refusals are then listed one per line.
            app->importMediaURLs(references);
            if (!refusals.empty() && report)
                report(QStringLiteral("Not imported:\n") + QStringList(refusals.begin(), refusals.end()).join('\n'));
        });
}

// A missing key yields an invalid QVariant whose string is empty, so a missing key and an empty id
// leave by the same exit.
void AppDelegate::handleRemoteNotification(const QVariantMap& userInfo) {
    // Any subscription's notice counts; one without a subscription is dropped.
    if (userInfo.value(subscriptionIDKey).toString().isEmpty()) return;
    if (!services_.syncNow) {
        delegateLog().info("Remote change notice ignored: cloud sync is off");
        return;
    }
    // The scheduler is used without a null check: whoever supplies syncNow must supply a scheduler
    // too.
    services_.scheduler->post(services_.syncNow);
}

// Goes through its conditions before anything is joined: the link matches the share host, an
// acceptor exists, someone can be asked, and the answer is yes. Each of these exits only logs; the
// user gets a report only when the joining itself fails.
void AppDelegate::handleShareLink(const QUrl& link) {
    // open() passes links it has already classified, but this method is public and can be called
    // with any URL.
    if (!isShareLink(link, services_.shareHost)) {
        delegateLog().error("Ignored a link that is not a share link of %s", services_.shareHost);
        return;
    }
    if (!services_.shares) {
        delegateLog().info("Share link not joined: shared projects cannot be joined in this version (%s)",
                           link.toDisplayString());
        return;
    }
    const QString question =
        QStringLiteral("Join the shared project at %1?\n\nThe people who share it will see your changes.")
            .arg(link.toDisplayString());
    // Without a way to ask there is no consent, so a missing confirm counts as a no.
    if (!services_.confirm) {
        delegateLog().info("Share link not joined: there is no one to ask");
        return;
    }
    QPointer<AppState> app = &appState_;
    // The acceptor is captured as a plain pointer and used when the answer comes, so it has to
    // outlive an open question. The report function is copied and has no such tie to the delegate.
    services_.confirm(question, [app, link, shares = services_.shares, report = services_.report](bool agreed) {
        if (!agreed) {
            delegateLog().info("Share link declined");
            return;
        }
        // An empty optional means success. The QPointer is tested again in this second callback,
        // because the AppState may go away between the user's yes and the end of the joining.
        shares->acceptShare(link, [app, report](std::optional<QString> error) {
            if (error) {
                delegateLog().error("Failed to accept share: %s", *error);
                if (report) report(QStringLiteral("Could not join the shared project. %1").arg(*error));
                return;
            }
            delegateLog().info("Accepted share invitation");
            if (app) app->refreshRecentProjects();
        });
    });
}

void AppDelegate::applicationWillTerminate() {
    if (!appState_.hasProject()) return;
    // A save already handed to the storage service may not be on disk yet while hasUnsavedChanges
    // is already false. Asking for the pending id as well keeps such a project from being skipped
    // below.
    const bool pending =
        services_.storage && services_.storage->pendingSaveProjectID() == (*appState_.currentProject)->id;
    if (!appState_.hasUnsavedChanges.get() && !pending) return;
    // By now the window is gone: the last state is written on the save worker, and the process
    // ends only once it (and any write before it) is on disk.
    appState_.saveInBackground();
    if (services_.storage) services_.storage->waitForWrites();
}

// The returned function keeps its set of paths behind a shared pointer, so copies of it share one
// reading of the documents. The optional tells "not read yet" from "read, and nothing found",
// which keeps an empty folder from being read again at each question. The set is not refreshed:
// projects stored after the first question are seen only by a newly made function.
std::function<bool(const QString& path)> referencedByStoredProjects(const QString& projectsDirectory) {
    auto referenced = std::make_shared<std::optional<QSet<QString>>>();
    return [projectsDirectory, referenced](const QString& path) {
        if (!*referenced) {
            QSet<QString> paths;
            // Stored paths and the asked path both go through absoluteFilePath(), so they are
            // compared in the same form. References that give no file path are left out.
            const auto note = [&paths](const MediaReference& reference) {
                if (const auto file = filePath(reference.url)) paths.insert(QFileInfo(*file).absoluteFilePath());
            };
            const QStringList documents =
                QDir(projectsDirectory).entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Readable);
            for (const QString& name : documents) {
                auto read = readProjectDocument(QDir(projectsDirectory).filePath(name));
                if (!read) continue;
                const ProjectData& data = read.value();
                for (const MediaReference& reference : data.mediaReferences)
                    note(reference);
                // Clips carry a media reference of their own, so a file that is no longer in the
                // library but is still used on a video or audio track counts as referenced.
                for (const auto* tracks : {&data.project.timeline.videoTracks, &data.project.timeline.audioTracks})
                    for (const Track& track : *tracks)
                        for (const Clip& clip : track.clips)
                            note(clip.mediaReference);
            }
            *referenced = std::move(paths);
        }
        return (*referenced)->contains(QFileInfo(path).absoluteFilePath());
    };
}

} // namespace cutova
