#include "TextFormat.h"

#include <QTextBoundaryFinder>

#include <QChar>

#include <array>
#include <cstdarg>

namespace cutova {

namespace detail {
QString formatPrintfRaw(const char* format, ...) {
    // QString's own printf always uses the C locale's number style, unlike vsnprintf after
    // QCoreApplication has applied the user's locale.
    va_list args;
    va_start(args, format);
    QString text = QString::vasprintf(format, args);
    va_end(args);
    return text;
}
} // namespace detail

QString formatByteCount(std::int64_t bytes) {
    if (bytes == 0) return QStringLiteral("Zero KB");
    const bool negative = bytes < 0;
    // Unsigned so that the most negative count has a magnitude too.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (magnitude < 1000)
        return sign + QString::number(magnitude) +
               (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));

    struct Unit {
        const char* name;
        int decimals;
    };
    static constexpr std::array<Unit, 6> units{
        {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};

    // Integer arithmetic throughout, so that 1,005,000,000 bytes rounds to "1.01 GB" rather than
    // falling to a binary fraction just below the half.
    unsigned __int128 divisor = 1;
    for (std::size_t u = 0; u < units.size(); ++u) {
        divisor *= 1000;
        if (u + 1 < units.size() && magnitude / divisor >= 1000) continue;
        unsigned __int128 scale = 1;
        for (int d = 0; d < units[u].decimals; ++d)
            scale *= 10;
        const unsigned __int128 rounded = (magnitude * scale + divisor / 2) / divisor;
        if (rounded >= 1000 * scale && u + 1 < units.size()) continue; // 999.96 MB reads "1 GB"
        const auto whole = static_cast<std::uint64_t>(rounded / scale);
        auto fraction = static_cast<std::uint64_t>(rounded % scale);
        int digits = units[u].decimals;
        while (digits > 0 && fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        QString number = QString::number(whole);
        if (digits > 0)
            number += QLatin1Char('.') + QStringLiteral("%1").arg(fraction, digits, 10, QLatin1Char('0'));
        return sign + number + QLatin1Char(' ') + QLatin1StringView(units[u].name);
    }
    return {}; // not reached: the last unit always returns
}

QString capitalized(const QString& text) {
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        // Copy whitespace as it is.
        if (text.at(i).isSpace()) {
            out += text.at(i++);
            continue;
        }
        // One word: title-case its first code point, lower-case the rest with full mappings.
        qsizetype end = i;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < end && text.at(i + 1).isLowSurrogate();
        const char32_t first =
            pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        const qsizetype firstLength = pair ? 2 : 1;
        const char32_t title = QChar::toTitleCase(first);
        out += QString::fromUcs4(&title, 1);
        out += text.mid(i + firstLength, end - i - firstLength).toLower();
        i = end;
    }
    return out;
}

int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString graphemePrefix(const QString& text, int count) {
    if (count <= 0) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next <= 0) return text;
        end = next;
    }
    return text.left(end);
}

} // namespace cutova
