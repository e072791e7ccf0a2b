// Text helpers shared by every layer: printf-style formatting that never follows the user's
// locale (a point is always the decimal separator), byte counts in the familiar file-size style,
// and title case. Pure functions; any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

namespace cutova {

namespace detail {
// printf takes C strings; QString and std::string arguments are converted to UTF-8 and kept
// alive for the duration of the call.
template <class T> struct PrintfArg {
    T value;
    T get() const { return value; }
};
template <> struct PrintfArg<QString> {
    QByteArray utf8;
    explicit PrintfArg(const QString& s) : utf8(s.toUtf8()) {}
    const char* get() const { return utf8.constData(); }
};
template <> struct PrintfArg<QByteArray> {
    const QByteArray& bytes;
    const char* get() const { return bytes.constData(); }
};
template <> struct PrintfArg<std::string> {
    const std::string& text;
    const char* get() const { return text.c_str(); }
};

template <class T> auto printfArg(const T& value) {
    using D = std::decay_t<const T>;
    // Anything else (QStringView, QLatin1String, a struct) would reach printf as raw bytes.
    static_assert(std::is_arithmetic_v<D> || std::is_pointer_v<D> || std::is_same_v<D, QString> ||
                      std::is_same_v<D, QByteArray> || std::is_same_v<D, std::string>,
                  "formatted() takes numbers, C strings, QString, QByteArray or std::string");
    return PrintfArg<D>{value};
}

QString formatPrintfRaw(const char* format, ...);
} // namespace detail

// printf-style formatting into a QString, locale-independent: formatted("%.1fs", 12.34) is
// "12.3s" whatever LC_NUMERIC says. QString, QByteArray and std::string arguments may be passed
// for "%s". The format must be a literal owned by the code, never text from outside.
template <class... Args> QString formatted(const char* format, const Args&... args) {
    const auto held = std::make_tuple(detail::printfArg(args)...);
    return std::apply([format](const auto&... a) { return detail::formatPrintfRaw(format, a.get()...); },
                      held);
}

// A byte count as a file size: decimal units (1000 bytes = 1 KB); 0 is "Zero KB"; whole bytes
// below 1000 ("1 byte", "999 bytes"); KB without decimals, MB with at most one, GB and larger with
// at most two, trailing zeros dropped; halves round away from zero. A count that rounds up to
// 1000 of a unit moves to the next unit (999,999 bytes is "1 MB"). Negative counts carry a "-".
QString formatByteCount(std::int64_t bytes);

// Title case: the first character of every whitespace-separated word in title case, the rest in
// lower case ("hello wORLD" → "Hello World"). Whitespace is kept as it was.
QString capitalized(const QString& text);

// The number of user-perceived characters (extended grapheme clusters): a letter with a combining
// accent, a flag or an emoji joined from several code points counts once.
int graphemeCount(const QString& text);
// The first `count` user-perceived characters of the text (all of it when it has fewer).
QString graphemePrefix(const QString& text, int count);

} // namespace cutova
