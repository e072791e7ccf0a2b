/*
 * Creates ids and converts them to and from their 36-character text; what uuidString writes,
 * parseUuid reads back as the same id.
 */
#include "Uuid.h"

namespace cutova {

Uuid makeUuid() { return QUuid::createUuid(); }

// Written digit by digit: every id of a saved project passes through here, and formatting then
// upper-casing through QUuid made two strings of each.
QString uuidString(const Uuid& id) {
    static constexpr char16_t hex[] = u"0123456789ABCDEF";
    QString text(36, Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(text.data());
    // Emits the highest hex digit first and keeps leading zeros, so the text length is fixed:
    // put(0x1F, 4) shifts by 12, 8, 4 and 0 and writes 001F.
    const auto put = [&to](unsigned value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            *to++ = hex[(value >> shift) & 15];
    };
    put(id.data1, 8);
    *to++ = u'-';
    put(id.data2, 4);
    *to++ = u'-';
    put(id.data3, 4);
    *to++ = u'-';
    put(id.data4[0], 2);
    put(id.data4[1], 2);
    *to++ = u'-';
    for (int i = 2; i < 8; ++i)
        put(id.data4[i], 2);
    return text;
}

std::optional<Uuid> parseUuid(const QString& text) {
    if (text.size() != 36) return std::nullopt;
    for (int i = 0; i < 36; ++i) {
        const QChar c = text[i];
        const bool dash = (i == 8 || i == 13 || i == 18 || i == 23);
        if (dash) {
            if (c != u'-') return std::nullopt;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    const Uuid id = QUuid::fromString(text);
    // fromString reports failure as the null id, so a null result counts as parsed only when the
    // text really spells out all zeros.
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000")) return std::nullopt;
    return id;
}

} // namespace cutova
