// The project record's upload: sent only when a field of the project itself changed since it was
// last synced, merged field by field with another device's version when a save meets one.
#include "sync/CloudKitSyncEngine.h"

#include "foundation/Log.h"
#include "sync/CloudKitSchema.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace cutova {

namespace {

const Logger& projectRecordLog() {
    static const Logger logger(QStringLiteral("CloudKitSyncEngine"));
    return logger;
}

// Two versions of the project record's fields hold the same project: the time of the last
// change, which every device stamps its own way, does not count, and other times count to the
// second (the project's file keeps whole seconds).
bool sameProjectFields(const std::map<QString, CloudValue>& a, const std::map<QString, CloudValue>& b) {
    auto without = [](std::map<QString, CloudValue> fields) {
        fields.erase(CloudKitSchema::ProjectField::projectModifiedAt);
        for (auto& [key, value] : fields)
            if (auto* date = std::get_if<QDateTime>(&value)) value = QDateTime::fromSecsSinceEpoch(date->toSecsSinceEpoch(), Qt::UTC);
        return fields;
    };
    return without(a) == without(b);
}

// The project record's fields of this device merged with the server's against the last synced
// ones: each field this device left as it was takes the server's value, each it changed keeps
// its own. Without a base every field is this device's.
std::map<QString, CloudValue> mergeProjectFields(const std::optional<std::map<QString, CloudValue>>& base,
                                                 const std::map<QString, CloudValue>& local,
                                                 const std::map<QString, CloudValue>& server) {
    std::map<QString, CloudValue> merged = local;
    if (!base) return merged;
    for (auto& [key, value] : merged) {
        auto before = base->find(key);
        auto theirs = server.find(key);
        if (before != base->end() && theirs != server.end() && before->second == value) value = theirs->second;
    }
    return merged;
}

// The project record's fields (texts, numbers, flags and dates) as JSON, for the record of what
// is being sent; a field of another kind is left out.
QByteArray encodeProjectFields(const std::map<QString, CloudValue>& fields) {
    QJsonObject out;
    for (const auto& [key, value] : fields) {
        if (const auto* text = std::get_if<QString>(&value)) out[key] = QJsonObject{{QStringLiteral("s"), *text}};
        else if (const auto* n = std::get_if<std::int64_t>(&value)) out[key] = QJsonObject{{QStringLiteral("i"), QString::number(*n)}};
        else if (const auto* d = std::get_if<double>(&value)) out[key] = QJsonObject{{QStringLiteral("d"), *d}};
        else if (const auto* b = std::get_if<bool>(&value)) out[key] = QJsonObject{{QStringLiteral("b"), *b}};
        else if (const auto* t = std::get_if<QDateTime>(&value))
            out[key] = QJsonObject{{QStringLiteral("t"), QString::number(t->toMSecsSinceEpoch())}};
    }
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

std::optional<std::map<QString, CloudValue>> decodeProjectFields(const QByteArray& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject()) return std::nullopt;
    std::map<QString, CloudValue> fields;
    const QJsonObject in = document.object();
    for (auto it = in.begin(); it != in.end(); ++it) {
        const QJsonObject v = it.value().toObject();
        if (v.contains(QStringLiteral("s"))) fields[it.key()] = v.value(QStringLiteral("s")).toString();
        else if (v.contains(QStringLiteral("i"))) fields[it.key()] = std::int64_t(v.value(QStringLiteral("i")).toString().toLongLong());
        else if (v.contains(QStringLiteral("d"))) fields[it.key()] = v.value(QStringLiteral("d")).toDouble();
        else if (v.contains(QStringLiteral("b"))) fields[it.key()] = v.value(QStringLiteral("b")).toBool();
        else if (v.contains(QStringLiteral("t")))
            fields[it.key()] = QDateTime::fromMSecsSinceEpoch(v.value(QStringLiteral("t")).toString().toLongLong(), Qt::UTC);
    }
    return fields;
}

} // namespace

bool CloudKitSyncEngine::adoptOwnProjectSave(const Uuid& projectID, const CloudRecord& server,
                                             const SyncBaseStore::SendingRecord& sent) {
    auto mine = decodeProjectFields(sent.base);
    if (!mine) return false;
    SyncedProjectState& state = stateOf(projectID);
    keepProjectFields(projectID, *mine);
    // The server's record may hold more than this device's fields (another device's, merged in
    // by this save or by the server): the next fetch then applies it.
    std::map<QString, CloudValue> stored = server.fields, own = *mine;
    if (sharedProjectOwner(projectID)) {
        stored.erase(CloudKitSchema::ProjectField::ownerName);
        own.erase(CloudKitSchema::ProjectField::ownerName);
    }
    if (sameProjectFields(stored, own)) state.mergedRecords.erase(server.recordID.recordName);
    else state.mergedRecords.insert(server.recordID.recordName);
    return true;
}

CloudResult<void> CloudKitSyncEngine::uploadProject(const Project& project) {
    if (auto zone = ensureZone(project.id); !zone) return zone;
    restoreSynced(project.id);
    SyncedProjectState& state = stateOf(project.id);
    CloudRecord record = CloudKitSchema::projectRecord(project, identity_.userName.get(), projectRecordIDFor(project.id));
    const bool shared = sharedProjectOwner(project.id).has_value();
    // A participant writes the project's fields over the owner's record and leaves the owner's
    // name on it.
    if (shared) record.remove(CloudKitSchema::ProjectField::ownerName);
    const QString name = record.recordID.recordName;
    auto known = state.changeTags.find(name);
    // Sent only when a field of the project itself changed since it was last synced: an upload of
    // track edits alone wakes no device for the project record.
    if (known != state.changeTags.end() && state.projectFields) {
        std::map<QString, CloudValue> base = *state.projectFields;
        if (shared) base.erase(CloudKitSchema::ProjectField::ownerName);
        if (sameProjectFields(base, record.fields)) return {};
    }
    if (shared) {
        // Written field by field over the owner's record, only the fields changed here since they
        // were last synced (all of them the first time): another device's change of another field
        // stays. A save that lost a race with another writer of the record is simply made again.
        const std::map<QString, CloudValue> mine = record.fields;
        if (state.projectFields)
            std::erase_if(record.fields, [&](const auto& field) {
                auto before = state.projectFields->find(field.first);
                return before != state.projectFields->end() && before->second == field.second;
            });
        noteSending(project.id, {{name, sendingRecord(record, false, encodeProjectFields(mine))}});
        auto saved = sharedDatabase().modifyRecords({record}, {}, SavePolicy::changedKeys);
        for (int attempt = 1; !saved && attempt < maximumSaveAttempts; ++attempt) {
            const CloudError& error = saved.error();
            const CloudError& item =
                error.code == CloudErrorCode::partialFailure && error.partialErrors.size() == 1 ? error.partialErrors.begin()->second : error;
            if (item.code != CloudErrorCode::serverRecordChanged) break;
            saved = sharedDatabase().modifyRecords({record}, {}, SavePolicy::changedKeys);
        }
        if (!saved) {
            if (saved.error().code == CloudErrorCode::partialFailure && saved.error().partialErrors.size() == 1)
                return Failure{saved.error().partialErrors.begin()->second};
            return Failure{saved.error()};
        }
        state.changeTags[name] = *saved->front().recordChangeTag;
        keepProjectFields(project.id, mine);
        // The saved record holds the owner's (or another participant's) other fields too: where
        // they differ from this device's, the next fetch applies it although the tag is this one's.
        std::map<QString, CloudValue> stored = saved->front().fields;
        stored.erase(CloudKitSchema::ProjectField::ownerName);
        if (!sameProjectFields(stored, mine)) state.mergedRecords.insert(name);
        persistSynced(project.id);
        noteSent(project.id, {name});
        projectRecordLog().info("Uploaded project: %s", project.name);
        return {};
    }
    record.recordChangeTag = known == state.changeTags.end() ? std::nullopt : sentTag(project.id, name);
    const std::map<QString, CloudValue> mine = record.fields;
    for (int attempt = 0;; ++attempt) {
        noteSending(project.id, {{name, sendingRecord(record, record.fields != mine, encodeProjectFields(mine))}});
        auto saved = privateDatabase().saveRecord(record);
        if (saved) {
            state.changeTags[name] = *saved->recordChangeTag;
            // The base stays this device's fields, so the project here, not yet holding what was
            // taken from the other version, is not sent again; the next fetch applies the merge.
            keepProjectFields(project.id, mine);
            if (record.fields != mine) state.mergedRecords.insert(name);
            persistSynced(project.id);
            noteSent(project.id, {name});
            projectRecordLog().info("Uploaded project: %s", project.name);
            return {};
        }
        const CloudError& error = saved.error();
        if (error.code != CloudErrorCode::serverRecordChanged || attempt + 1 >= maximumSaveAttempts) return Failure{error};
        forgetRefusedSend(project.id, name);
        std::optional<CloudRecord> server;
        if (error.serverRecord) server = *error.serverRecord;
        else {
            // Another writer got there first and the error does not carry its version: read it.
            auto fetched = privateDatabase().fetchRecord(record.recordID);
            if (fetched) server = std::move(fetched).value();
            else if (fetched.error().code != CloudErrorCode::unknownItem) return Failure{fetched.error()};
        }
        if (!server) {
            // The project's record alone is gone while its zone stands: it is made again.
            record.recordChangeTag.reset();
            record.fields = mine;
            continue;
        }
        // A version this device sent before it could note the outcome is the base of the merge.
        (void)adoptOwnSave(project.id, *server);
        record.fields = mergeProjectFields(state.projectFields, mine, server->fields);
        record.recordChangeTag = server->recordChangeTag;
    }
}

std::optional<CloudKitSchema::ProjectFields> CloudKitSyncEngine::mergedProjectFields(const Project& local, const CloudRecord& fetched) {
    const SyncedProjectState& state = stateOf(local.id);
    if (!state.projectFields) return CloudKitSchema::projectFromRecord(fetched);
    CloudRecord merged = fetched;
    const CloudRecord mine = CloudKitSchema::projectRecord(local, identity_.userName.get(), fetched.recordID);
    merged.fields = mergeProjectFields(state.projectFields, mine.fields, fetched.fields);
    return CloudKitSchema::projectFromRecord(merged);
}

void CloudKitSyncEngine::noteAppliedProject(const Uuid& projectID, const CloudRecord& record) {
    SyncedProjectState& state = stateOf(projectID);
    if (record.recordChangeTag) state.changeTags[record.recordID.recordName] = *record.recordChangeTag;
    keepProjectFields(projectID, record.fields);
    persistSynced(projectID);
}

void CloudKitSyncEngine::keepProjectFields(const Uuid& projectID, std::map<QString, CloudValue> fields) {
    SyncedProjectState& state = stateOf(projectID);
    if (baseStore_ && state.projectFields != fields) baseStore_->saveProjectBase(projectID, encodeProjectFields(fields));
    state.projectFields = std::move(fields);
}

// Without its fields the tag is not taken: the record is then sent once more and merged without
// a base, as before this device kept them.
void CloudKitSyncEngine::restoreProjectFields(const Uuid& projectID, const QString& changeTag, bool merged) {
    if (!baseStore_) return;
    SyncedProjectState& state = stateOf(projectID);
    const QString name = projectRecordIDFor(projectID).recordName;
    if (state.changeTags.count(name) || state.projectFields) return;
    auto stored = baseStore_->loadProjectBase(projectID);
    auto fields = stored ? decodeProjectFields(*stored) : std::nullopt;
    if (!fields) return;
    state.projectFields = std::move(*fields);
    state.changeTags[name] = changeTag;
    if (merged) state.mergedRecords.insert(name);
}

} // namespace cutova
