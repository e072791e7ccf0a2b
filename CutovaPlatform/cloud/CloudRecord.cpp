/*
 * Typed reads of a record's field map, and the one-line text of an error for logs. The single-kind
 * getters all go through one lookup that gives an absent value both for a missing key and for a
 * value of another kind, so callers that must tell the two apart ask `has` first.
 */
#include "cloud/CloudRecord.h"

namespace cutova {

namespace {
template <class T> std::optional<T> get(const std::map<QString, CloudValue>& fields, const QString& key) {
    auto it = fields.find(key);
    if (it == fields.end()) return std::nullopt;
    // The kind must match exactly: an integer 3 read as a double is absent, not 3.0.
    if (const auto* v = std::get_if<T>(&it->second)) return *v;
    return std::nullopt;
}
} // namespace

std::optional<QString> CloudRecord::string(const QString& key) const { return get<QString>(fields, key); }
std::optional<std::int64_t> CloudRecord::integer(const QString& key) const { return get<std::int64_t>(fields, key); }
std::optional<double> CloudRecord::number(const QString& key) const { return get<double>(fields, key); }
std::optional<QDateTime> CloudRecord::date(const QString& key) const { return get<QDateTime>(fields, key); }
std::optional<CloudReference> CloudRecord::reference(const QString& key) const { return get<CloudReference>(fields, key); }
std::optional<CloudAsset> CloudRecord::asset(const QString& key) const { return get<CloudAsset>(fields, key); }

std::optional<bool> CloudRecord::boolean(const QString& key) const {
    if (auto b = get<bool>(fields, key)) return b;
    // Only 0 and 1 count: a stored 2 is absent rather than true.
    if (auto i = get<std::int64_t>(fields, key); i && (*i == 0 || *i == 1)) return *i == 1;
    return std::nullopt;
}

QString describe(const CloudError& error) {
    return QStringLiteral("%1 (code %2)").arg(error.localizedDescription).arg(int(error.code));
}

} // namespace cutova
