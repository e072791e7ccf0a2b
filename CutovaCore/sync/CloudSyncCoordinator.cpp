#include "sync/CloudSyncCoordinator.h"

#include "capture/SerialQueue.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "state/AppState.h"
#include "state/ProjectStorageService.h"
#include "sync/CloudKitSchema.h"
#include "model/TrackMergeEngine.h"

#include <QFileInfo>

#include <algorithm>
#include <mutex>
#include <utility>

namespace cutova {

namespace {

const Logger& coordinatorLog() {
    static const Logger logger(QStringLiteral("SyncCoordinator"));
    return logger;
}

// A refusal by the server's access rules, for the whole operation or for each record that failed.
bool isPermissionRefusal(const CloudError& error) {
    if (error.code == CloudErrorCode::permissionFailure) return true;
    if (error.code != CloudErrorCode::partialFailure || error.partialErrors.empty()) return false;
    return std::all_of(error.partialErrors.begin(), error.partialErrors.end(), [](const auto& item) {
        return item.second.code == CloudErrorCode::permissionFailure;
    });
}

bool sameTracks(const Timeline& a, const Timeline& b) { return a == b; }

bool hasTrack(const Timeline& t, const Uuid& id) {
    auto has = [&](const auto& list) { return std::any_of(list.begin(), list.end(), [&](const auto& x) { return x.id == id; }); };
    return has(t.videoTracks) || has(t.audioTracks) || has(t.textTracks);
}

template <class T> T withoutBookkeeping(T track) {
    track.vectorClock.clear();
    track.cloudRecordChangeTag.reset();
    track.lastModifiedBy.reset();
    return track;
}

// Applies one fetched version of a track to the local list: taken as it is when the local track
// has not changed since the last sync, merged against that base otherwise. False on a conflict
// (the local track stays).
template <class T, class MergeFn>
bool applyTrack(std::vector<T>& list, const T& remote, const std::optional<T>& base, bool& changed, bool& merged,
                QString& conflict, MergeFn merge) {
    auto it = std::find_if(list.begin(), list.end(), [&](const T& t) { return t.id == remote.id; });
    if (it == list.end()) {
        // Removed here since the last sync: the removal wins and is uploaded next.
        if (base) return true;
        list.push_back(remote);
        changed = true;
        return true;
    }
    if (withoutBookkeeping(*it) == withoutBookkeeping(remote)) {
        it->vectorClock = remote.vectorClock;
        return true;
    }
    if (base && withoutBookkeeping(*it) == withoutBookkeeping(*base)) {
        *it = remote;
        changed = true;
        return true;
    }
    auto result = merge(base, *it, remote);
    if (result.isConflict()) {
        conflict = result.description;
        return false;
    }
    *it = result.track;
    changed = merged = true;
    return true;
}

} // namespace

// What one fetched record holds, read from its fields and payload on the worker, so the main
// thread only merges.
struct CloudSyncCoordinator::DecodedRecord {
    std::optional<CloudKitSchema::ProjectFields> project;
    std::optional<Track> track;
    std::optional<TextTrack> textTrack;
    std::optional<std::vector<Marker>> markers;
    QString refusal; // why a track record's payload could not be used
    bool ownSave = false; // this device's own save, fetched back: nothing to apply (not decoded)
};

bool CloudSyncCoordinator::isOwnSave(const CloudRecord& record) {
    const auto projectID = CloudKitSchema::projectIDForZone(record.recordID.zoneID);
    if (!projectID) return false;
    const SyncedProjectState& state = engine_.syncedState(*projectID);
    const QString& name = record.recordID.recordName;
    auto known = state.changeTags.find(name);
    return known != state.changeTags.end() && known->second == record.recordChangeTag.value_or(QString()) &&
           !state.mergedRecords.count(name);
}

// Closed when the coordinator goes: work that ends afterwards hands nothing back.
struct CloudSyncCoordinator::WorkerGate {
    std::mutex mutex;
    bool open = true;
};

CloudSyncCoordinator::CloudSyncCoordinator(CloudKitSyncEngine& engine, SyncIdentity& identity, Scheduler& scheduler,
                                           ProjectStorageService* storage, OfflineSyncQueue* queue, QObject* parent)
    : QObject(parent), engine_(engine), identity_(identity), scheduler_(scheduler), storage_(storage),
      ownQueue_(queue ? nullptr : std::make_unique<OfflineSyncQueue>(QString())), queue_(queue ? *queue : *ownQueue_),
      gate_(std::make_shared<WorkerGate>()), worker_(std::make_unique<SerialQueue>(QStringLiteral("CloudSync"))) {}

CloudSyncCoordinator::~CloudSyncCoordinator() {
    {
        const std::lock_guard lock(gate_->mutex);
        gate_->open = false;
    }
    jobs_.clear();
    // Only the running job can be in the worker's queue; it ends with its database calls.
    worker_.reset();
    engine_.container().setPushHandler({});
}

void CloudSyncCoordinator::enqueue(std::function<Work()> prepare) {
    jobs_.push_back(std::move(prepare));
    if (!jobRunning_) startNextJob();
}

void CloudSyncCoordinator::startNextJob() {
    while (!jobRunning_ && !jobs_.empty()) {
        auto prepare = std::move(jobs_.front());
        jobs_.pop_front();
        Work work = prepare();
        if (!work) continue;
        jobRunning_ = true;
        worker_->async([this, gate = gate_, work = std::move(work)] {
            {
                const std::lock_guard lock(gate->mutex);
                if (!gate->open) return;
            }
            Finish finish = work();
            const std::lock_guard lock(gate->mutex);
            if (!gate->open) return;
            scheduler_.post(
                [this, finish = std::move(finish)] {
                    jobRunning_ = false;
                    if (finish) finish();
                    startNextJob();
                },
                this);
        });
    }
}

bool CloudSyncCoordinator::isAccountAvailable() const { return identity_.accountStatus.get() == AccountStatus::available; }

bool CloudSyncCoordinator::isUploadPending(const Uuid& projectID) const {
    return pending_.count(projectID) != 0 || uploading_.count(projectID) != 0 || isUploadQueued(projectID);
}

bool CloudSyncCoordinator::isUploadQueued(const Uuid& projectID) const {
    const auto& ops = queue_.queue();
    return std::any_of(ops.begin(), ops.end(), [&](const auto& op) {
        return op.type == OfflineSyncQueue::OperationType::uploadProject(projectID);
    });
}

std::size_t CloudSyncCoordinator::offlineUploadCount() const {
    const auto& ops = queue_.queue();
    return std::size_t(std::count_if(ops.begin(), ops.end(), [](const auto& op) {
        return op.type.kind == OfflineSyncQueue::OperationType::Kind::uploadProject;
    }));
}

void CloudSyncCoordinator::queueOfflineUpload(const Project& project) {
    queue_.queueUpload(std::make_shared<const Project>(project));
}

void CloudSyncCoordinator::queueOfflineUpload(ProjectHandOff project) { queue_.queueUpload(std::move(project)); }

void CloudSyncCoordinator::dropOfflineUpload(const Uuid& projectID) {
    for (const auto& op : queue_.pendingOperations())
        if (op.type == OfflineSyncQueue::OperationType::uploadProject(projectID)) queue_.markCompleted(op.id);
}

std::optional<Project> CloudSyncCoordinator::projectToUpload(const Uuid& projectID) const {
    // The snapshot the queued upload names is the newest this device had; the project file may be
    // older (it is written a while after each edit).
    if (auto kept = queue_.snapshot(projectID)) return kept;
    if (app_ && app_->currentProject.get() && app_->currentProject.get()->id == projectID) return *app_->currentProject.get();
    if (storage_) {
        if (auto loaded = storage_->loadProject(projectID)) return loaded->project;
    }
    return std::nullopt;
}

void CloudSyncCoordinator::setup() {
    enqueue([this]() -> Work {
        return [this]() -> Finish {
            auto status = engine_.container().accountStatus();
            return [this, status] {
                identity_.accountStatus = status ? AccountStatus(int(status.value())) : AccountStatus::couldNotDetermine;
                if (!isAccountAvailable()) {
                    // Asked again until the account is there; saves meanwhile wait for it.
                    accountRetry_ = scheduler_.after(offlineRetryInterval, [this] { setup(); }, this);
                    return;
                }
                subscribe();
            };
        };
    });
}

void CloudSyncCoordinator::subscribe() {
    enqueue([this]() -> Work {
        return [this]() -> Finish {
            auto subscribed = engine_.setupSubscription();
            return [this, subscribed] {
                if (!subscribed)
                    coordinatorLog().error("Failed to setup subscriptions: %s", subscribed.error().localizedDescription);
                QPointer<CloudSyncCoordinator> self = this;
                engine_.container().setPushHandler([self](const QString&) {
                    if (self) self->syncNow();
                });
                drainOfflineUploads();
            };
        };
    });
}

void CloudSyncCoordinator::projectDidSave(const Project& project) {
    if (!project.isCloudEnabled) return;
    handOver(project, std::make_shared<const Project>(project)); // one copy, shared by the queue and the upload
}

// The parts the app state keeps of its project are handed on as they are: the project is put
// together on the sync's threads, not on the main thread at every edit.
void CloudSyncCoordinator::projectDidSave(const Project& project, const SharedProject& parts) {
    if (!project.isCloudEnabled) return;
    handOver(project, ProjectHandOff(parts));
}

void CloudSyncCoordinator::handOver(const Project& project, ProjectHandOff snapshot) {
    switchedOff_.erase(project.id);
    // Written down at once, with the project as it is now, before anything is sent: an edit cut
    // off by the end of the process reaches the server from the next launch. The upload's outcome
    // takes the entry away again, unless it found no network.
    if (!isUploadQueued(project.id)) queuedForSending_.insert(project.id);
    queueOfflineUpload(snapshot);
    // Without an account it waits for one, like an upload that found no network.
    if (!isAccountAvailable()) return;
    queue_.release(std::exchange(pending_[project.id], std::move(snapshot)));
    ScopedTask& task = uploadTasks_[project.id];
    if (task.isActive()) return; // the waiting upload takes this newer snapshot
    const Uuid id = project.id;
    task = scheduler_.after(uploadDelay, [this, id] { upload(id); }, this);
}

CloudResult<std::vector<CloudError>> CloudSyncCoordinator::send(const Project& project) {
    if (auto saved = engine_.uploadProject(project); !saved) return Failure{saved.error()};
    if (auto saved = engine_.uploadTracks(project); !saved) return Failure{saved.error()};
    return settleConflicts(project.id);
}

// Uploads are jobs of the one worker, so a newer snapshot can never be overtaken by an older one,
// and the synced state the engine keeps is always that of the newest completed upload. The
// snapshot is taken when the job's turn comes: saves made while it waited go with it.
void CloudSyncCoordinator::upload(const Uuid& projectID, std::function<void()> then) {
    enqueue([this, projectID, then]() -> Work {
        auto it = pending_.find(projectID);
        if (it == pending_.end() || syncSwitchedOff(projectID)) {
            if (it != pending_.end()) pending_.erase(it);
            if (!then) return {};
            return [then]() -> Finish { return then; }; // the caller goes on in its turn

        }
        auto project = std::move(it->second);
        pending_.erase(it);
        uploading_.insert(projectID);
        // Written down before anything is sent (see `projectDidSave`).
        if (!isUploadQueued(projectID)) {
            queueOfflineUpload(project);
            queuedForSending_.insert(projectID);
        }
        syncState = SyncState{SyncState::Kind::syncing, {}};
        return [this, handOff = std::move(project), then]() -> Finish {
            queue_.flush(); // the snapshot it sends is on the disk before the server hears of it
            std::shared_ptr<const Project> project = handOff.get();
            auto sent = send(*project);
            return [this, project, sent, then]() mutable {
                uploading_.erase(project->id);
                finishUpload(project, sent);
                queue_.release(std::move(project));
                if (then) then();
            };
        };
    });
}

void CloudSyncCoordinator::finishUpload(const std::shared_ptr<const Project>& project,
                                        const CloudResult<std::vector<CloudError>>& sent) {
    const Uuid projectID = project->id;
    // Switched off while the upload ran: the deletion queued behind it removes what it sent, and
    // nothing of it is kept for later.
    const bool switchedOff = switchedOff_.count(projectID) != 0;
    const bool queuedForSending = queuedForSending_.erase(projectID) != 0;
    lastUploadWaits_ = !sent && canClearLater(sent.error());
    if (!sent) {
        if (switchedOff) return handleSyncError(sent.error(), projectID);
        if (canClearLater(sent.error())) {
            noteWaitingUpload(sent.error());
            queueOfflineUpload(project);
            // Another device's save won the race: nothing is wrong with the server, so the upload
            // goes again in a moment, as a new edit's would, rather than after the waits meant
            // for a server that fails (5 s, then longer).
            if (lostRace(sent.error()) && racesLost_[projectID]++ < quickRetries && !pending_.count(projectID)) {
                pending_[projectID] = project;
                uploadTasks_[projectID] = scheduler_.after(uploadDelay, [this, projectID] { upload(projectID); }, this);
                return;
            }
            scheduleOfflineRetry();
            return;
        }
        handleSyncError(sent.error(), projectID);
        if (queuedForSending) {
            dropOfflineUpload(projectID); // refused: trying again would be refused again
        } else {
            // A refusal other than the network's counts as a failed attempt of the queued upload.
            for (const auto& op : queue_.pendingOperations())
                if (op.type == OfflineSyncQueue::OperationType::uploadProject(projectID)) queue_.markFailed(op.id);
        }
        return;
    }
    retryDelay_ = offlineRetryInterval; // the server answers again
    racesLost_.erase(projectID);
    if (!switchedOff) {
        // A newer snapshot waiting for its upload keeps the entry for itself.
        if (!pending_.count(projectID)) dropOfflineUpload(projectID);
        takeAwayTracksDeletedElsewhere(projectID);
    }
    // What was merged on the server holds another device's edits too: fetch it back.
    if (!switchedOff && !engine_.syncedState(projectID).mergedRecords.empty()) syncNow();
    lastSyncTime = QDateTime::currentDateTimeUtc();
    if (!switchedOff && noteConflicts(projectID, sent.value())) return;
    publishSettled(projectID);
}

void CloudSyncCoordinator::handleSyncError(const CloudError& error, const Uuid& projectID) {
    coordinatorLog().error("Sync error: %s", error.localizedDescription);
    // The project's own zone is gone: sync was switched off on another device.
    if (CloudKitSyncEngine::isZoneGone(error) && !engine_.sharedProjectOwner(projectID)) return projectLeftTheCloud(projectID);
    switch (error.code) {
    case CloudErrorCode::networkUnavailable:
    case CloudErrorCode::networkFailure:
        syncState = SyncState{SyncState::Kind::offline, {}};
        break;
    case CloudErrorCode::serverRecordChanged:
        // Only a conflict listed for the user is announced: a save that merely lost a race with
        // another device leaves nothing to choose, and is sent again.
        if (!conflictErrors_.count({projectID, error.clientRecord ? error.clientRecord->recordID.recordName : QString()})) {
            noteWaitingUpload(error);
            return;
        }
        syncState = SyncState{SyncState::Kind::error, QStringLiteral("Conflict detected")};
        NotificationCenter::defaultCenter().post(SyncNotification::syncConflictDetected,
                                                 {{QStringLiteral("error"), error.localizedDescription},
                                                  {QStringLiteral("projectID"), uuidString(projectID)},
                                                  {QStringLiteral("recordName"),
                                                   error.clientRecord ? error.clientRecord->recordID.recordName : QString()}});
        break;
    case CloudErrorCode::quotaExceeded:
        syncState = SyncState{SyncState::Kind::error, QStringLiteral("iCloud storage full")};
        break;
    default:
        // The database's own words about its access rules stay in the log.
        if (isPermissionRefusal(error)) {
            syncState = SyncState{SyncState::Kind::error, QString::fromLatin1(permissionDeniedText)};
            lastSyncError = QString::fromLatin1(permissionDeniedText);
            return;
        }
        syncState = SyncState{SyncState::Kind::error, error.localizedDescription};
    }
    lastSyncError = error.localizedDescription;
}

bool CloudSyncCoordinator::syncSwitchedOff(const Uuid& projectID) const {
    if (switchedOff_.count(projectID)) return true;
    if (app_ && app_->currentProject.get() && app_->currentProject.get()->id == projectID)
        return !app_->currentProject.get()->isCloudEnabled;
    return false;
}

// One drain at a time, over the queue as it was when the drain began; what is queued meanwhile
// waits for the next one.
void CloudSyncCoordinator::drainOfflineUploads() {
    if (isDraining_) return;
    isDraining_ = true;
    drainFrom(queue_.pendingOperations(), 0);
}

void CloudSyncCoordinator::drainFrom(std::vector<OfflineSyncQueue::PendingOperation> operations, std::size_t index) {
    for (; index < operations.size(); ++index) {
        const auto& op = operations[index];
        const Uuid id = op.type.projectID;
        if (op.type.kind == OfflineSyncQueue::OperationType::Kind::deleteProject) {
            enqueue([this, operations, index, id]() -> Work {
                return [this, operations, index, id]() -> Finish {
                    auto deleted = engine_.deleteProject(id);
                    return [this, operations, index, id, deleted] {
                        const auto& op = operations[index];
                        if (deleted) {
                            queue_.markCompleted(op.id);
                        } else {
                            if (canClearLater(deleted.error())) {
                                noteWaitingUpload(deleted.error());
                                isDraining_ = false; // still no network, or the store still busy
                                scheduleOfflineRetry();
                                return;
                            }
                            handleSyncError(deleted.error(), id);
                            queue_.markFailed(op.id);
                        }
                        drainFrom(operations, index + 1);
                    };
                };
            });
            return;
        }
        // A newer snapshot already waits for its own upload, or sync was switched off meanwhile.
        if (pending_.count(id) || uploading_.count(id) || syncSwitchedOff(id)) {
            if (syncSwitchedOff(id)) dropOfflineUpload(id);
            continue;
        }
        // The stored snapshot is read on the worker: at 10,000 clips that takes a while.
        enqueue([this, operations, index, id]() -> Work {
            return [this, operations, index, id]() -> Finish {
                auto kept = std::make_shared<std::optional<Project>>(queue_.snapshot(id));
                return [this, operations, index, id, kept] {
                    // Taken by a newer snapshot's upload, or switched off, while it was read.
                    if (pending_.count(id) || uploading_.count(id) || syncSwitchedOff(id)) {
                        if (syncSwitchedOff(id)) dropOfflineUpload(id);
                        return drainFrom(operations, index + 1);
                    }
                    std::optional<Project> project = kept->has_value() ? std::move(*kept) : projectToUpload(id);
                    if (!project) {
                        queue_.markFailed(operations[index].id); // the project is gone from this machine
                        return drainFrom(operations, index + 1);
                    }
                    pending_[id] = std::make_shared<const Project>(std::move(*project));
                    upload(id, [this, operations, index, id] {
                        // Still waiting (no network, the server busy): the rest waits with it.
                        if (isUploadQueued(id) && !pending_.count(id) && !uploading_.count(id) && lastUploadWaits_) {
                            isDraining_ = false;
                            return;
                        }
                        drainFrom(operations, index + 1);
                    });
                };
            };
        });
        return;
    }
    isDraining_ = false;
}

// Asks the server again until the waiting uploads are gone: the account may have come back, or
// the server answers again.
void CloudSyncCoordinator::scheduleOfflineRetry() {
    if (offlineRetry_.isActive()) return;
    // While the server itself fails, each try that finds the uploads still waiting waits twice as
    // long for the next, up to a minute; an upload that goes through starts again from the
    // shortest wait. Without network the server is simply tried again every few seconds.
    const Duration delay = waitingForServer_ ? retryDelay_ : offlineRetryInterval;
    retryDelay_ = waitingForServer_ ? std::min<Duration>(retryDelay_ * 2, longestRetryInterval) : offlineRetryInterval;
    offlineRetry_ = scheduler_.after(
        delay,
        [this] {
            auto retry = [this] {
                performIncrementalSync();
                if (queue_.hasPendingOperations()) scheduleOfflineRetry();
            };
            if (isAccountAvailable()) return retry();
            enqueue([this, retry]() -> Work {
                return [this, retry]() -> Finish {
                    auto status = engine_.container().accountStatus();
                    return [this, status, retry] {
                        if (status) identity_.accountStatus = AccountStatus(int(status.value()));
                        retry();
                    };
                };
            });
        },
        this);
}

void CloudSyncCoordinator::syncNow() {
    scheduler_.post([this] { performIncrementalSync(); }, this);
}

void CloudSyncCoordinator::startPeriodicSync(Duration interval) {
    periodicSync_ = scheduler_.every(interval, [this] { performIncrementalSync(); }, this);
}

void CloudSyncCoordinator::stopPeriodicSync() { periodicSync_.cancel(); }

void CloudSyncCoordinator::performIncrementalSync() {
    if (!isAccountAvailable()) {
        syncState = SyncState{SyncState::Kind::offline, {}};
        return;
    }
    if (isPerformingSync_) {
        // The fetch under way may have read the server before the change this call was made
        // for: one more follows it (however many calls came meanwhile).
        fetchAgain_ = true;
        return;
    }
    isPerformingSync_ = true;
    enqueue([this]() -> Work {
        return [this]() -> Finish {
            auto changes = std::make_shared<CloudResult<FetchedChanges>>(engine_.fetchChanges(CloudKitSyncEngine::TokenStoring::afterApplying));
            auto decoded = std::make_shared<std::vector<DecodedRecord>>();
            if (*changes) {
                for (const CloudRecord& r : (*changes)->changedRecords) {
                    DecodedRecord& d = decoded->emplace_back();
                    // This device's own save comes back with the tag it was saved at: there is
                    // nothing to read of it (at 10,000 clips, reading and freeing it is work).
                    if ((d.ownSave = isOwnSave(r))) continue;
                    if (r.recordType == CloudKitSchema::projectRecordType) {
                        d.project = CloudKitSchema::projectFromRecord(r);
                    } else if (r.recordType == CloudKitSchema::trackRecordType) {
                        d.track = CloudKitSchema::trackFromRecord(r, &d.refusal);
                        if (!d.track && d.refusal.isEmpty()) d.textTrack = CloudKitSchema::textTrackFromRecord(r, &d.refusal);
                    } else if (r.recordType == CloudKitSchema::markersRecordType) {
                        d.markers = CloudKitSchema::markersFromRecord(r);
                    }
                }
            }
            // Applied to the project open when the fetch comes back, within its own zone only:
            // another project opened meanwhile takes nothing of the one it replaced.
            return [this, changes, decoded] {
                isPerformingSync_ = false;
                if (std::exchange(fetchAgain_, false)) syncNow();
                if (!*changes) {
                    coordinatorLog().error("Incremental sync failed: %s", changes->error().localizedDescription);
                    return;
                }
                if (!(*changes)->isEmpty()) handleRemoteChanges(changes->value(), *decoded);
                // Only now that the changes are in the open project are they behind the tokens.
                if ((*changes)->storeTokens) (*changes)->storeTokens();
                lastSyncTime = QDateTime::currentDateTimeUtc();
                // The server answered: nothing is known to be missing here any more, unless the
                // open project has records left to send.
                const SyncState::Kind kind = syncState.get().kind;
                if (kind == SyncState::Kind::idle || kind == SyncState::Kind::offline) {
                    const auto& open = app_ ? app_->currentProject.get() : std::nullopt;
                    if (open && open->isCloudEnabled) publishSettled(open->id);
                    else syncState = SyncState{SyncState::Kind::synced, {}};
                }
                // The server answered: what waited for the network can go now.
                if (queue_.hasPendingOperations()) drainOfflineUploads();
            };
        };
    });
}

void CloudSyncCoordinator::handleRemoteChanges(const FetchedChanges& changes, const std::vector<DecodedRecord>& decoded) {
    QStringList projects, tracks, markers, deleted;
    for (const CloudRecord& r : changes.changedRecords) {
        if (r.recordType == CloudKitSchema::projectRecordType) projects << r.recordID.recordName;
        else if (r.recordType == CloudKitSchema::trackRecordType) tracks << r.recordID.recordName;
        else if (r.recordType == CloudKitSchema::markersRecordType) markers << r.recordID.recordName;
    }
    for (const RecordID& id : changes.deletedRecordIDs) deleted << id.recordName;
    // A zone of this user's deleted: another device switched that project's sync off.
    for (const RecordZoneID& zone : changes.deletedZones)
        if (auto projectID = CloudKitSchema::projectIDForZone(zone); projectID && zone.ownerName.isEmpty()) projectLeftTheCloud(*projectID);
    applyToOpenProject(changes, decoded);
    NotificationCenter::defaultCenter().post(SyncNotification::remoteChangesReceived,
                                             {{QStringLiteral("projectRecords"), projects},
                                              {QStringLiteral("trackRecords"), tracks},
                                              {QStringLiteral("markerRecords"), markers},
                                              {QStringLiteral("deletedRecordIDs"), deleted}});
}

// The open project takes the changes of its zone: the project's fields as the server has them,
// each track taken or merged with the local edits since the last sync, removed tracks removed
// unless edited here since. Applied as a remote update, so it is not an undo step of this device.
void CloudSyncCoordinator::applyToOpenProject(const FetchedChanges& changes, const std::vector<DecodedRecord>& decoded) {
    if (!app_ || !app_->currentProject.get() || !app_->currentProject.get()->isCloudEnabled) return;
    const Uuid projectID = app_->currentProject.get()->id;
    const RecordZoneID zone = engine_.zoneFor(projectID);
    const SyncedProjectState& state = engine_.syncedState(projectID);
    // Only this device's own saves came back, and no track went: the project is not copied.
    bool anything = !state.deletedOnServer.empty();
    for (std::size_t index = 0; !anything && index < changes.changedRecords.size(); ++index)
        anything = changes.changedRecords[index].recordID.zoneID == zone && !decoded[index].ownSave;
    for (std::size_t index = 0; !anything && index < changes.deletedRecordIDs.size(); ++index)
        anything = changes.deletedRecordIDs[index].zoneID == zone;
    if (!anything) return;
    Project project = *app_->currentProject.get();
    bool changed = false, merged = false;
    QString conflict;
    Timeline& timeline = project.timeline;
    for (std::size_t index = 0; index < changes.changedRecords.size(); ++index) {
        const CloudRecord& r = changes.changedRecords[index];
        const DecodedRecord& d = decoded[index];
        if (r.recordID.zoneID != zone) continue;
        const QString tag = r.recordChangeTag.value_or(QString());
        if (d.ownSave) continue;
        engine_.noteMergeApplied(project.id, r.recordID.recordName);
        if (r.recordType == CloudKitSchema::projectRecordType) {
            // Fields changed here since the last sync stay: their upload is still to come.
            if (const auto fields = d.project ? engine_.mergedProjectFields(project, r) : std::nullopt) {
                if (project.name != fields->name || !(project.settings == fields->settings)) {
                    project.name = fields->name;
                    project.settings = fields->settings;
                    changed = true;
                }
                engine_.noteAppliedProject(project.id, r);
            }
        } else if (r.recordType == CloudKitSchema::trackRecordType) {
            const std::int64_t sortOrder = r.integer(CloudKitSchema::TrackField::sortOrder).value_or(0);
            if (!d.refusal.isEmpty()) {
                refuseTrackRecord(project, r, d.refusal);
            } else if (const auto& track = d.track) {
                auto base = engine_.trackBase(project.id, track->id);
                auto& list = track->type == TrackType::video ? timeline.videoTracks : timeline.audioTracks;
                if (applyTrack(list, *track, base, changed, merged, conflict, TrackMergeEngine::mergeTrack))
                    engine_.noteApplied(project.id, *track, tag, sortOrder);
            } else if (const auto& text = d.textTrack) {
                auto base = engine_.textTrackBase(project.id, text->id);
                if (applyTrack(timeline.textTracks, *text, base, changed, merged, conflict, TrackMergeEngine::mergeTextTrack))
                    engine_.noteApplied(project.id, *text, tag, sortOrder);
            }
        } else if (r.recordType == CloudKitSchema::markersRecordType) {
            if (const auto& remote = d.markers) {
                std::vector<Marker> result = *remote;
                const auto markersBase = engine_.markersBase(project.id);
                if (markersBase && timeline.markers != *markersBase) {
                    // Local marker edits since the last sync stay; the server's additions join them.
                    result = timeline.markers;
                    for (const Marker& m : *remote)
                        if (std::none_of(result.begin(), result.end(), [&](const Marker& x) { return x.id == m.id; }) &&
                            std::none_of(markersBase->begin(), markersBase->end(), [&](const Marker& x) { return x.id == m.id; }))
                            result.push_back(m);
                    merged = merged || result != *remote;
                }
                if (result != timeline.markers) {
                    timeline.markers = result;
                    changed = true;
                }
                engine_.noteAppliedMarkers(project.id, *remote, tag);
            }
        }
    }
    bool heldBack = false;
    for (std::size_t index = 0; index < changes.deletedRecordIDs.size(); ++index) {
        const RecordID& id = changes.deletedRecordIDs[index];
        if (id.zoneID != zone) continue;
        // Only the deletion of a track record takes a track away: another record (a
        // collaborator's presence) may carry the same name.
        if (index >= changes.deletedRecordTypes.size() || changes.deletedRecordTypes[index] != CloudKitSchema::trackRecordType)
            continue;
        const auto trackID = parseUuid(id.recordName);
        if (!trackID) continue;
        engine_.noteDeleted(project.id, id);
        if (hasTrack(project.timeline, *trackID)) engine_.noteDeletedOnServer(project.id, *trackID);
    }
    if (removeTracksDeletedElsewhere(project, heldBack)) changed = true;
    if (changed) applyRemote(project);
    // What was merged holds edits of both sides: the server gets the merged version too. A track
    // that could not be merged is sent as it is here: the save meets the server's version, and the
    // conflict is kept with both versions for the user to settle.
    if (!conflict.isEmpty()) coordinatorLog().info("A fetched track conflicts with the edits here: %s", conflict);
    // A track deleted elsewhere but changed here goes up as a conflict for the user to settle.
    if (merged || !conflict.isEmpty() || (heldBack && !heldBackListed(project))) projectDidSave(project);
}

// Each track another device deleted goes here too unless it changed here since this device last
// synced it: that one stays, held back from uploads, as a conflict. False when none went.
bool CloudSyncCoordinator::removeTracksDeletedElsewhere(Project& project, bool& heldBack) {
    const std::set<Uuid> deleted = engine_.syncedState(project.id).deletedOnServer;
    bool removed = false;
    auto take = [&](auto& list, const Uuid& id, auto base) {
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.id == id; });
        if (it == list.end()) return false;
        if (base && withoutBookkeeping(*it) == withoutBookkeeping(*base)) {
            list.erase(it);
            engine_.forgetDeletedTrack(project.id, id);
            removed = true;
        } else {
            heldBack = true;
        }
        return true;
    };
    Timeline& t = project.timeline;
    for (const Uuid& id : deleted) {
        if (take(t.videoTracks, id, engine_.trackBase(project.id, id)) || take(t.audioTracks, id, engine_.trackBase(project.id, id)) ||
            take(t.textTracks, id, engine_.textTrackBase(project.id, id)))
            continue;
        engine_.forgetDeletedTrack(project.id, id); // gone here already
    }
    return removed;
}

void CloudSyncCoordinator::takeAwayTracksDeletedElsewhere(const Uuid& projectID) {
    if (!app_ || !app_->currentProject.get() || app_->currentProject.get()->id != projectID) return;
    if (engine_.syncedState(projectID).deletedOnServer.empty()) return;
    Project project = *app_->currentProject.get();
    bool heldBack = false;
    if (removeTracksDeletedElsewhere(project, heldBack)) applyRemote(project);
}

// A cloud project just opened may be older in its file than it was here (the file is written a
// while after each edit, the snapshot of the edit at once), and may have lost tracks on other
// devices while it was closed here, or while this editor was not running. The newer snapshot is
// taken and the lost tracks looked for at once, before any edit could send them back.
void CloudSyncCoordinator::projectOpened(const Project& opened, std::shared_ptr<const std::optional<Project>> kept) {
    if (!opened.isCloudEnabled) return;
    auto project = std::make_shared<const Project>(opened);
    const QString documentPath = storage_ ? storage_->documentPath(opened.id) : QString();
    enqueue([this, project, kept, documentPath]() -> Work {
        const bool online = isAccountAvailable();
        return [this, project, kept, documentPath, online]() -> Finish {
            queue_.flush();
            auto newer = std::make_shared<std::optional<Timeline>>();
            if (kept->has_value() && (*kept)->id == project->id && !sameTracks((*kept)->timeline, project->timeline) &&
                (documentPath.isEmpty() ||
                 QFileInfo(queue_.snapshotPath(project->id)).lastModified() >= QFileInfo(documentPath).lastModified()))
                *newer = (*kept)->timeline;
            engine_.restoreSynced(project->id);
            Project basis = *project;
            if (*newer) basis.timeline = **newer;
            CloudResult<void> found = online ? engine_.findTracksDeletedOnServer(basis) : CloudResult<void>{};
            return [this, project, kept, newer, found] {
                if (!app_ || !app_->currentProject.get() || app_->currentProject.get()->id != project->id) return;
                Project current = *app_->currentProject.get();
                // Only onto the project as it was opened: an edit made since is newer still.
                if (*newer && sameTracks(current.timeline, project->timeline)) {
                    coordinatorLog().info("Took this device's newer snapshot of %s over its file", uuidString(project->id));
                    current.timeline = **newer;
                    applyRemote(current);
                } else if (!kept->has_value()) {
                    // The first snapshot holds every track; the edits after it write what they change.
                    queue_.keepSnapshot(std::make_shared<const Project>(current));
                }
                if (!found) {
                    coordinatorLog().error("Failed to look for deleted tracks: %s", found.error().localizedDescription);
                    if (CloudKitSyncEngine::isZoneGone(found.error()) && !engine_.sharedProjectOwner(project->id))
                        projectLeftTheCloud(project->id);
                    return;
                }
                bool heldBack = false;
                if (removeTracksDeletedElsewhere(current, heldBack)) applyRemote(current);
                if (heldBack) projectDidSave(current);
            };
        };
    });
}

// The open project changed by the sync, never as this device's edit; its snapshot follows.
void CloudSyncCoordinator::applyRemote(const Project& project) {
    if (!app_) return;
    app_->applyRemoteProject(project);
    const auto& now = app_->currentProject.get();
    if (!now || !now->isCloudEnabled) return;
    auto written = std::make_shared<const Project>(*now);
    queue_.keepSnapshot(written);
    // An upload still waiting for its turn sends the project as it is now: its older snapshot
    // holds the tracks as they were before this change, and would put them back on the server.
    if (auto waiting = pending_.find(now->id); waiting != pending_.end()) queue_.release(std::exchange(waiting->second, written));
}

void CloudSyncCoordinator::setAppState(AppState* app) {
    app_ = app;
    openedProjectID_.reset();
    if (!app_) return;
    app_->currentProject.subscribe(
        this,
        [this](const std::optional<Project>& project) {
            const std::optional<Uuid> id = project ? std::optional<Uuid>(project->id) : std::nullopt;
            if (id == openedProjectID_) return;
            openedProjectID_ = id;
            // Read before any later write can replace it.
            if (project && project->isCloudEnabled) projectOpened(*project, queue_.readSnapshotInOrder(project->id));
        },
        Delivery::currentThenChanges);
}

// A track record whose clips cannot be used changes nothing here: the local track keeps its clips
// and this device's synced state of it stays as it was, so the record is reported once, when it
// arrives, and the next fetch does not bring it again.
void CloudSyncCoordinator::refuseTrackRecord(const Project& project, const CloudRecord& record, const QString& reason) {
    QString name;
    if (auto id = parseUuid(record.string(CloudKitSchema::TrackField::trackUUID).value_or(record.recordID.recordName))) {
        const Timeline& t = project.timeline;
        for (const auto* list : {&t.videoTracks, &t.audioTracks})
            for (const Track& track : *list)
                if (track.id == *id) name = track.name;
        for (const TextTrack& track : t.textTracks)
            if (track.id == *id) name = track.name;
    }
    const QString text = name.isEmpty() ? QStringLiteral("A change to a new track from the cloud could not be read")
                                         : QStringLiteral("A change to the track '%1' from the cloud could not be read").arg(name);
    coordinatorLog().error("Refused the record %s: %s", record.recordID.recordName, reason);
    syncState = SyncState{SyncState::Kind::error, text};
    lastSyncError = text;
}

void CloudSyncCoordinator::enableCloudSync(const Uuid& projectID) {
    if (!isAccountAvailable()) return;
    const bool isOpen = app_ && app_->currentProject.get() && app_->currentProject.get()->id == projectID;
    auto fail = [](const QString& text) { coordinatorLog().error("Failed to enable cloud sync: %s", text); };
    switchedOff_.erase(projectID);
    ProjectHandOff sending;
    std::vector<MediaReference> media;
    if (isOpen) {
        // The open project changes too, or its next save would write the old flag back; it is
        // written with the app state's saves, off this thread, so the window does not wait for
        // the disk. What goes up is the parts the app state keeps of it: nothing is copied here.
        app_->changeProjectFields([](Project& p) {
            p.isCloudEnabled = true;
            p.syncStatus = SyncStatus::pendingUpload;
        });
        media = app_->mediaReferences.get(); // for a save of the project once it is closed
        if (const SharedProject* parts = app_->sharedCurrentProject()) sending = ProjectHandOff(*parts);
        else sending = std::make_shared<const Project>(*app_->currentProject.get());
        queue_.keepSnapshot(sending);
    } else if (storage_) {
        auto loaded = storage_->loadProject(projectID);
        if (!loaded) return fail(loaded.error().message);
        Project project = std::move(loaded->project);
        media = std::move(loaded->mediaReferences);
        project.isCloudEnabled = true;
        project.syncStatus = SyncStatus::pendingUpload;
        if (auto saved = storage_->saveProject(project, media); !saved) return fail(saved.error().message);
        sending = std::make_shared<const Project>(std::move(project));
    } else {
        return fail(QStringLiteral("The project is not open"));
    }
    enqueue([this, sending, media, fail]() -> Work {
        // Switched off again before its turn: nothing goes up.
        if (switchedOff_.count(sending.id())) return {};
        // What was synced of it before is over: it goes up whole, into its zone made anew.
        engine_.startSyncing(sending.id());
        return [this, sending, media, fail]() -> Finish {
            const std::shared_ptr<const Project> project = sending.get();
            auto sent = send(*project);
            return [this, project, media, fail, sent] {
                if (!sent) {
                    // What a later attempt can send waits in the queue like an edit's upload.
                    if (canClearLater(sent.error()) && !switchedOff_.count(project->id)) {
                        noteWaitingUpload(sent.error());
                        queueOfflineUpload(project);
                        scheduleOfflineRetry();
                    }
                    return fail(sent.error().localizedDescription);
                }
                if (switchedOff_.count(project->id)) return;
                noteConflicts(project->id, sent.value());
                const QDateTime syncedAt = QDateTime::currentDateTimeUtc();
                const bool isOpen = app_ && app_->currentProject.get() && app_->currentProject.get()->id == project->id;
                // The open project as it is now (edits made while the upload ran stay).
                if (isOpen) {
                    app_->changeProjectFields([&](Project& p) {
                        p.syncStatus = SyncStatus::synced;
                        p.lastSyncedAt = syncedAt;
                    });
                } else if (storage_) {
                    Project synced = *project;
                    synced.syncStatus = SyncStatus::synced;
                    synced.lastSyncedAt = syncedAt;
                    if (auto saved = storage_->saveProject(synced, media); !saved) return fail(saved.error().message);
                }
            };
        };
    });
}

void CloudSyncCoordinator::disableCloudSync(const Uuid& projectID) {
    const bool isOpen = app_ && app_->currentProject.get() && app_->currentProject.get()->id == projectID;
    auto fail = [](const QString& text) { coordinatorLog().error("Failed to disable cloud sync: %s", text); };
    // Nothing waiting for this project may reach the cloud after it was switched off.
    switchedOff_.insert(projectID);
    if (auto waiting = pending_.find(projectID); waiting != pending_.end()) {
        queue_.release(std::move(waiting->second)); // freed off this thread
        pending_.erase(waiting);
    }
    uploadTasks_.erase(projectID);
    dropOfflineUpload(projectID);
    queue_.removeSnapshot(projectID);
    if (isOpen) {
        // Saved with the app state's saves, off this thread: nothing of the project is copied here.
        app_->changeProjectFields([](Project& p) {
            p.isCloudEnabled = false;
            p.syncStatus = SyncStatus::local;
        });
    } else if (storage_) {
        auto loaded = storage_->loadProject(projectID);
        if (!loaded) return fail(loaded.error().message);
        Project& project = loaded->project;
        project.isCloudEnabled = false;
        project.syncStatus = SyncStatus::local;
        if (project.id == projectID) {
            if (auto saved = storage_->saveProject(project, loaded->mediaReferences); !saved) return fail(saved.error().message);
        }
    }
    enqueue([this, projectID, fail]() -> Work {
        // The bases go once an upload that was under way has ended, which may still have read them.
        if (SyncBaseStore* store = engine_.baseStore()) store->deleteBase(projectID);
        return [this, projectID, fail]() -> Finish {
            auto deleted = engine_.deleteProject(projectID);
            return [this, projectID, fail, deleted] {
                if (deleted) return;
                // Without network (or with the store too busy) the deletion waits in the queue like an upload.
                if (canClearLater(deleted.error())) {
                    queue_.enqueue(OfflineSyncQueue::OperationType::deleteProject(projectID));
                    scheduleOfflineRetry();
                }
                fail(deleted.error().localizedDescription);
            };
        };
    });
}

} // namespace cutova
