/*
 * Reads a column as the type the caller asks for, converting where the database delivered another
 * one; an index outside the row throws from at().
 */
#include "cloud/SqlConnection.h"

namespace cutova {

std::int64_t SqlRow::integer(int i) const {
    const SqlValue& v = values.at(i);
    if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
    // The fraction is cut off: 2.9 gives 2.
    if (const auto* d = std::get_if<double>(&v)) return std::int64_t(*d);
    // Text that is not wholly a number gives 0, as null does; isNull tells null apart.
    if (const auto* s = std::get_if<QString>(&v)) return s->toLongLong();
    if (const auto* b = std::get_if<QByteArray>(&v)) return b->toLongLong();
    return 0;
}

QString SqlRow::text(int i) const {
    const SqlValue& v = values.at(i);
    if (const auto* s = std::get_if<QString>(&v)) return *s;
    if (const auto* b = std::get_if<QByteArray>(&v)) return QString::fromUtf8(*b);
    if (const auto* n = std::get_if<std::int64_t>(&v)) return QString::number(*n);
    if (const auto* d = std::get_if<double>(&v)) return QString::number(*d);
    return {};
}

QByteArray SqlRow::blob(int i) const {
    const SqlValue& v = values.at(i);
    if (const auto* b = std::get_if<QByteArray>(&v)) return *b;
    if (const auto* s = std::get_if<QString>(&v)) return s->toUtf8();
    // Numbers are not converted here, unlike in text(): they give an empty array, as null does.
    return {};
}

} // namespace cutova
