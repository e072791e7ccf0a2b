/*
 * Brings projects that others shared into the local editor and explains refused uploads of them. A
 * link goes through the share manager, which yields the project's details, then through a fetch, a
 * local save and the app's open call; `done` receives no value on success and text for the user on
 * failure. Separately, a sync error on an open shared project reloads its share and ends in a
 * toast. Both paths wait on asynchronous answers, so the callbacks hold a QPointer to the opener,
 * and the refusal path checks again which project is open.
 */
#include "sharing/SharedProjectOpener.h"

#include "foundation/Log.h"
#include "state/AppState.h"
#include "state/ProjectStorageService.h"
#include "sync/CloudSyncCoordinator.h"

#include <QPointer>

namespace cutova {

namespace {

const Logger& openerLog() {
    static const Logger logger(QStringLiteral("ShareManager"));
    return logger;
}

} // namespace

// Offline, missing and forbidden cases get wording of their own; other codes fall back to the
// description the error carries.
QString sharedProjectErrorText(const CloudError& error) {
    switch (error.code) {
    case CloudErrorCode::networkUnavailable:
    case CloudErrorCode::networkFailure: return QStringLiteral("The cloud cannot be reached. Try again when you are online.");
    case CloudErrorCode::unknownItem:
    case CloudErrorCode::zoneNotFound:
        return QStringLiteral("The link leads to no project shared with you. Ask the project's owner to add you.");
    case CloudErrorCode::permissionFailure: return QStringLiteral("The project's owner has not given you access to it.");
    default: return error.localizedDescription;
    }
}

SharedProjectOpener::SharedProjectOpener(ShareManager& shares, AppState& app, ProjectStorageService& storage,
                                         CloudSyncCoordinator* coordinator, QObject* parent)
    : QObject(parent), shares_(shares), app_(app), storage_(storage), coordinator_(coordinator) {
    // With no coordinator nothing is subscribed, and syncStateChanged never runs from here.
    if (coordinator_)
        syncSubscription_ = coordinator_->syncState.subscribe(this, [this](const SyncState&) { syncStateChanged(); });
}

void SharedProjectOpener::acceptShare(const QUrl& link, std::function<void(std::optional<QString>)> done) {
    QPointer<SharedProjectOpener> self = this;
    shares_.acceptShare(link, [self, done](const CloudResult<SharedProjectInfo>& info) {
        // If the opener was destroyed while the request ran, `done` is not called at all, so a
        // caller must not wait for it past the opener's life.
        if (!self) return;
        if (!info) {
            done(sharedProjectErrorText(info.error()));
            return;
        }
        if (info->role == ParticipantRole::owner) {
            // The owner's own link: the project is already theirs.
            if (auto stored = self->storage_.loadProject(info->id)) {
                self->app_.openProject(ProjectSummary::of(stored->project, std::nullopt));
                done(std::nullopt);
                return;
            }
        }
        self->openSharedProject(info.value(), done);
    });
}

void SharedProjectOpener::openSharedProject(const SharedProjectInfo& info, std::function<void(std::optional<QString>)> done) {
    QPointer<SharedProjectOpener> self = this;
    shares_.fetchSharedProject(info, [self, info, done](const CloudResult<Project>& project) {
        if (!self) return;
        done(project ? self->openFetchedProject(info, project.value()) : sharedProjectErrorText(project.error()));
    });
}

std::optional<QString> SharedProjectOpener::openFetchedProject(const SharedProjectInfo& info, const Project& project) {
    // Media stays on the machines that have it: the project's clips find theirs when they can.
    std::vector<MediaReference> media;
    // A project opened here before keeps its stored media references, since they are passed back
    // to the save along with the fetched content. On a first opening the list is empty.
    if (auto stored = storage_.loadProject(info.id)) media = stored->mediaReferences;
    // Saving comes before opening: if it fails, the editor keeps what it had open and the storage
    // error goes back to the caller.
    if (auto saved = storage_.saveProject(project, media); !saved) return saved.error().message;
    app_.openProject(ProjectSummary::of(project, std::nullopt));
    // Success of the open is judged by its effect: the current project must now carry the shared
    // project's id.
    if (!app_.hasProject() || (*app_.currentProject)->id != info.id)
        return QStringLiteral("The shared project could not be opened.");
    if (info.role == ParticipantRole::viewer)
        app_.showToast(QStringLiteral("%1 shared \u201C%2\u201D with you to view only: changes you make stay on this computer.")
                           .arg(info.ownerName, project.name));
    openerLog().info("Opened shared project %s", uuidString(info.id));
    return std::nullopt;
}

// A refused upload of an open shared project is said in words, with the reason the server gave:
// the user may only view it, or it is no longer shared with them.
void SharedProjectOpener::syncStateChanged() {
    // The hasProject test must come before the double dereference below, which needs a current
    // project.
    if (!coordinator_ || coordinator_->syncState->kind != SyncState::Kind::error || !app_.hasProject()) return;
    const Uuid projectID = (**app_.currentProject).id;
    // Projects not known as shared with this user are left alone, so their sync errors raise no
    // toast here.
    if (!shares_.sharedWithMe(projectID)) return;
    // The permission may have changed since the project was opened: ask the server again.
    QPointer<SharedProjectOpener> self = this;
    shares_.loadShare(projectID, [self, projectID](const CloudResult<void>& loaded) {
        if (!self) return;
        if (loaded) return self->sayRefused(projectID);
        // When the single share cannot be loaded, the whole list is fetched instead. Its result is
        // ignored because sayRefused decides from what sharedWithMe returns afterwards.
        self->shares_.fetchSharedProjects([self, projectID](const CloudResult<void>&) {
            if (self) self->sayRefused(projectID);
        });
    });
}

void SharedProjectOpener::sayRefused(const Uuid& projectID) {
    // The user may have closed or switched projects while the server was asked; a toast now would
    // be about a project no longer on screen.
    if (!app_.hasProject() || (**app_.currentProject).id != projectID) return;
    const Project& open = **app_.currentProject;
    const auto info = shares_.sharedWithMe(projectID);
    if (!info) {
        app_.showToast(QStringLiteral("\u201C%1\u201D is no longer shared with you, so your changes were not saved to it.")
                           .arg(open.name),
                       ToastStyle::error);
        return;
    }
    // Someone with more than viewing rights was not refused for their role, so the sync error is
    // not explained as one.
    if (info->role != ParticipantRole::viewer) return;
    app_.showToast(QStringLiteral("Your changes were not saved to \u201C%1\u201D: %2 shared it with you to view only.")
                       .arg(open.name, info->ownerName),
                   ToastStyle::error);
}

} // namespace cutova
