// The bounds every record is held to before it is stored, on both backends, so that one account
// cannot make others' editors hold megabytes (a 900 kB track name, a presence listing every
// clip of a project forty times) and a presence can only ever stand for one device of its author.
#include "cloud/SqlCloudDatabase.h"

#include <QRegularExpression>

namespace cutova {

namespace {

const QString selectedClipIDs = QStringLiteral("selectedClipIDs");
const QString lockedTrackIDs = QStringLiteral("lockedTrackIDs");
const QString deviceIDField = QStringLiteral("deviceID");
const QString projectField = QStringLiteral("project");

// Cuts a comma-separated id list to `limit` UTF-8 bytes, at the end of the last whole id.
QString cutList(const QString& list, qsizetype limit) {
    QByteArray bytes = list.toUtf8();
    if (bytes.size() <= limit) return list;
    bytes.truncate(limit);
    if (const qsizetype comma = bytes.lastIndexOf(','); comma >= 0) bytes.truncate(comma);
    return QString::fromUtf8(bytes);
}

CloudError tooLong(const QString& key, qsizetype limit) {
    return CloudError(CloudErrorCode::limitExceeded,
                      QStringLiteral("The field \"%1\" holds more than the %2 bytes of text a record may carry").arg(key).arg(limit));
}

} // namespace

CloudResult<void> keepWithinBounds(CloudRecord& record) {
    const bool presence = record.recordType == participantOwnedRecordType;
    for (auto& [key, value] : record.fields) {
        auto* text = std::get_if<QString>(&value);
        if (!text) continue;
        const bool list = presence && (key == selectedClipIDs || key == lockedTrackIDs);
        if (list) *text = cutList(*text, CloudStoreOptions::maximumPresenceListSize);
        const qsizetype limit = presence && !list ? CloudStoreOptions::maximumPresenceValueSize : CloudStoreOptions::maximumTextSize;
        if (text->size() > limit / 3 && text->toUtf8().size() > limit) return Failure{tooLong(key, limit)};
    }
    if (!presence) return {};
    static const QRegularExpression deviceForm(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    const std::optional<QString> device = record.string(deviceIDField);
    const auto project = record.fields.find(projectField);
    const auto* reference = project == record.fields.end() ? nullptr : std::get_if<CloudReference>(&project->second);
    if (!device || !deviceForm.match(*device).hasMatch() || !reference ||
        record.recordID.recordName != reference->recordID.recordName + QLatin1Char('_') + *device)
        return Failure{CloudError(CloudErrorCode::invalidArguments,
                                  QStringLiteral("A presence record is named by its project and its device: \"<project>_<device>\""))};
    return {};
}

} // namespace cutova
