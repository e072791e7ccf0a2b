// UUID helpers: one canonical text form (upper-case, hyphenated, no braces) used for file names,
// JSON ids and settings, and a strict parser that accepts either case.
#pragma once

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <set>

namespace cutova {

using Uuid = QUuid;

// A set of ids (selections, modified tracks). Ordered, so iteration is the same on every run.
using UuidSet = std::set<Uuid>;

// A new random (version 4) UUID. Thread-safe.
Uuid makeUuid();

// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
QString uuidString(const Uuid& id);

// Parses exactly 8-4-4-4-12 hex digits (any case, no braces); anything else is nullopt.
std::optional<Uuid> parseUuid(const QString& text);

} // namespace cutova

template <>
struct std::hash<QUuid> {
    size_t operator()(const QUuid& id) const noexcept { return qHash(id); }
};
