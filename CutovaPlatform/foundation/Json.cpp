#include "Json.h"

#include "DateTime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QVariant>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace cutova {

QString codingErrorKindName(CodingErrorKind kind) {
    switch (kind) {
    case CodingErrorKind::keyNotFound: return QStringLiteral("keyNotFound");
    case CodingErrorKind::valueNotFound: return QStringLiteral("valueNotFound");
    case CodingErrorKind::typeMismatch: return QStringLiteral("typeMismatch");
    case CodingErrorKind::dataCorrupted: return QStringLiteral("dataCorrupted");
    case CodingErrorKind::invalidValue: return QStringLiteral("invalidValue");
    }
    return {};
}

QString CodingError::message() const {
    if (path.isEmpty()) return description;
    return QStringLiteral("%1 (at %2)").arg(description, path);
}

const char* CodingError::what() const noexcept {
    what_ = message().toUtf8();
    return what_.constData();
}

QString CodingPath::toString() const {
    std::vector<const CodingPath*> chain;
    for (const CodingPath* p = this; p; p = p->parent) chain.push_back(p);
    QString out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const CodingPath* p = *it;
        if (p->index >= 0) {
            out += QStringLiteral("[%1]").arg(p->index);
        } else if (p->key || p->dynamicKey) {
            if (!out.isEmpty()) out += u'.';
            out += p->key ? QString::fromUtf8(p->key) : *p->dynamicKey;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Serialisation

namespace {

void appendEscapedUnit(std::string& out, unsigned unit) {
    static const char hex[] = "0123456789abcdef";
    const char escaped[6] = {'\\', 'u', hex[(unit >> 12) & 15], hex[(unit >> 8) & 15], hex[(unit >> 4) & 15],
                             hex[unit & 15]};
    out.append(escaped, 6);
}

// Whether a UTF-16 unit is written as the one byte it is: printable ASCII other than the three
// characters escaped.
inline bool plainUnit(char16_t c) {
    return c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\' && c != u'/';
}

// Walks UTF-16 units so that a lone surrogate, which UTF-8 cannot carry, is written as its
// \uXXXX escape and reads back as the same unit instead of turning into "?". Runs of plain
// ASCII, nearly all of a project's text, are copied a run at a time.
void appendEscaped(std::string& out, const QString& text) {
    out += '"';
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (plainUnit(units[i])) {
            qsizetype end = i + 1;
            while (end < n && plainUnit(units[end]))
                ++end;
            const size_t at = out.size();
            out.resize(at + size_t(end - i));
            char* to = out.data() + at;
            for (qsizetype k = i; k < end; ++k)
                *to++ = char(units[k]);
            i = end - 1;
            continue;
        }
        const char16_t c = units[i];
        switch (c) {
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        case u'/':
            out += "\\/";
            break;
        case u'\b':
            out += "\\b";
            break;
        case u'\f':
            out += "\\f";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                appendEscapedUnit(out, c);
            } else if (c < 0x800) {
                out += char(0xC0 | (c >> 6));
                out += char(0x80 | (c & 0x3F));
            } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(units[i + 1])) {
                const char32_t cp = QChar::surrogateToUcs4(c, units[++i]);
                out += char(0xF0 | (cp >> 18));
                out += char(0x80 | ((cp >> 12) & 0x3F));
                out += char(0x80 | ((cp >> 6) & 0x3F));
                out += char(0x80 | (cp & 0x3F));
            } else if (QChar::isSurrogate(c)) {
                appendEscapedUnit(out, c);
            } else {
                out += char(0xE0 | (c >> 12));
                out += char(0x80 | ((c >> 6) & 0x3F));
                out += char(0x80 | (c & 0x3F));
            }
        }
    }
    out += '"';
}

// A member name: a literal of plain ASCII as it is, anything else through the escaping above.
void appendKey(std::string& out, const JsonKey& key) {
    const char* literal = key.literal();
    if (!literal) {
        appendEscaped(out, key.text());
        return;
    }
    const char* p = literal;
    while (*p && plainUnit(char16_t(static_cast<unsigned char>(*p))))
        ++p;
    if (*p) {
        appendEscaped(out, QString::fromUtf8(literal));
        return;
    }
    out += '"';
    out.append(literal, size_t(p - literal));
    out += '"';
}

template <class F>
void appendNumber(std::string& out, F value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    out.append(buf, size_t(end - buf));
}

// Writes the tree into one growing buffer. The path to the value being written is kept as
// pointers and indices, and put into words only for the error of a non-finite number.
struct Serializer {
    std::string out;
    struct Step {
        const JsonKey* key = nullptr; // a member's name, or null for an array element
        size_t index = 0;
    };
    std::vector<Step> path;

    void indent(int depth) { out.append(size_t(depth) * 2, ' '); }

    [[noreturn]] void nonFinite() {
        QString rendered;
        for (const Step& step : path) {
            if (!step.key) rendered += QStringLiteral("[%1]").arg(step.index);
            else if (rendered.isEmpty()) rendered += step.key->toString();
            else rendered += u'.' + step.key->toString();
        }
        throw CodingError(CodingErrorKind::invalidValue, rendered,
                          QStringLiteral("Unable to encode a non-finite number (NaN or infinity)"));
    }

    void write(const JsonValue& value, int depth) {
        const auto& s = value.storage();
        if (std::holds_alternative<std::nullptr_t>(s)) {
            out += "null";
        } else if (auto b = std::get_if<bool>(&s)) {
            out += *b ? "true" : "false";
        } else if (auto i = std::get_if<std::int64_t>(&s)) {
            appendNumber(out, *i);
        } else if (auto d = std::get_if<double>(&s)) {
            if (!std::isfinite(*d)) nonFinite();
            appendNumber(out, *d == 0.0 ? 0.0 : *d);
        } else if (auto f = std::get_if<JsonValue::Float>(&s)) {
            if (!std::isfinite(f->value)) nonFinite();
            appendNumber(out, f->value == 0.0f ? 0.0f : f->value);
        } else if (auto str = std::get_if<QString>(&s)) {
            appendEscaped(out, *str);
        } else if (auto arr = std::get_if<std::shared_ptr<JsonArray>>(&s)) {
            const JsonArray& a = **arr;
            if (a.empty()) { out += "[]"; return; }
            out += "[\n";
            path.push_back({});
            for (size_t k = 0; k < a.size(); ++k) {
                path.back().index = k;
                indent(depth + 1);
                write(a[k], depth + 1);
                out += (k + 1 < a.size()) ? ",\n" : "\n";
            }
            path.pop_back();
            indent(depth);
            out += ']';
        } else if (auto obj = std::get_if<std::shared_ptr<JsonObject>>(&s)) {
            const JsonObject& o = **obj;
            if (o.empty()) { out += "{}"; return; }
            out += "{\n";
            path.push_back({});
            for (size_t k = 0; k < o.size(); ++k) {
                path.back().key = &o[k].first;
                indent(depth + 1);
                appendKey(out, o[k].first);
                out += " : ";
                write(o[k].second, depth + 1);
                out += (k + 1 < o.size()) ? ",\n" : "\n";
            }
            path.pop_back();
            indent(depth);
            out += '}';
        }
    }
};

} // namespace

QByteArray serializeJson(const JsonValue& value) {
    Serializer s;
    s.path.reserve(32);
    s.out.reserve(size_t(1) << 16);
    s.write(value, 0);
    s.out += '\n';
    return QByteArray(s.out.data(), qsizetype(s.out.size()));
}

JsonValue toJson(const Uuid& v) { return JsonValue(uuidString(v)); }

JsonValue toJson(const QDateTime& v) { return JsonValue(formatIso8601(v)); }

JsonValue toJson(const QUrl& v) { return JsonValue(QString::fromUtf8(v.toEncoded())); }

JsonValue toJson(const QByteArray& v) { return JsonValue(QString::fromLatin1(v.toBase64())); }

// ---------------------------------------------------------------------------------------------
// Reading

void JsonNode::fail(CodingErrorKind kind, const QString& description) const {
    throw CodingError(kind, path.toString(), description);
}

namespace {
QString jsonTypeName(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("a boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a string");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Undefined: return QStringLiteral("nothing");
    }
    return {};
}
} // namespace

void JsonNode::typeMismatch(const char* expected) const {
    fail(CodingErrorKind::typeMismatch,
         QStringLiteral("Expected %1 but found %2").arg(QLatin1StringView(expected), jsonTypeName(value)));
}

void fromJson(const JsonNode& node, bool& out) {
    if (!node.value.isBool()) node.typeMismatch("a boolean");
    out = node.value.toBool();
}

void fromJson(const JsonNode& node, std::int64_t& out) {
    if (!node.value.isDouble()) node.typeMismatch("an integer");
    const QVariant variant = node.value.toVariant();
    if (variant.typeId() == QMetaType::LongLong || variant.typeId() == QMetaType::Int) {
        out = variant.toLongLong();
        return;
    }
    const double d = node.value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
        node.fail(CodingErrorKind::dataCorrupted, QStringLiteral("Number %1 is not a whole number in range").arg(d));
    out = static_cast<std::int64_t>(d);
}

void fromJson(const JsonNode& node, int& out) {
    std::int64_t wide = 0;
    fromJson(node, wide);
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
        node.fail(CodingErrorKind::dataCorrupted, QStringLiteral("Number %1 does not fit").arg(wide));
    out = int(wide);
}

void fromJson(const JsonNode& node, double& out) {
    if (!node.value.isDouble()) node.typeMismatch("a number");
    out = node.value.toDouble();
    if (!std::isfinite(out))
        node.fail(CodingErrorKind::dataCorrupted, QStringLiteral("Number is not finite"));
}

void fromJson(const JsonNode& node, float& out) {
    double wide = 0;
    fromJson(node, wide);
    // Anything below this magnitude rounds to a finite float (FLT_MAX plus half its last step);
    // beyond it the value would become infinity and every later save would fail.
    constexpr double kLimit = 0x1.ffffffp127;
    if (!(std::fabs(wide) < kLimit))
        node.fail(CodingErrorKind::dataCorrupted, QStringLiteral("Number %1 does not fit a float").arg(wide));
    out = static_cast<float>(wide);
}

void fromJson(const JsonNode& node, QString& out) {
    if (!node.value.isString()) node.typeMismatch("a string");
    out = node.value.toString();
}

void fromJson(const JsonNode& node, Uuid& out) {
    if (!node.value.isString()) node.typeMismatch("a string");
    auto id = parseUuid(node.value.toString());
    if (!id) node.fail(CodingErrorKind::dataCorrupted, QStringLiteral("Attempted to decode UUID from invalid UUID string."));
    out = *id;
}

void fromJson(const JsonNode& node, QDateTime& out) {
    if (!node.value.isString()) node.typeMismatch("a string");
    // Whole seconds only, with "Z" or a numeric offset: what the writer produces, and no looser.
    auto parsed = parseIso8601(node.value.toString());
    if (!parsed)
        node.fail(CodingErrorKind::dataCorrupted, QStringLiteral("Expected date string to be ISO8601-formatted."));
    out = *parsed;
}

void fromJson(const JsonNode& node, QUrl& out) {
    if (!node.value.isString()) node.typeMismatch("a string");
    const QUrl url(node.value.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        node.fail(CodingErrorKind::dataCorrupted, QStringLiteral("Invalid URL string."));
    out = url;
}

void fromJson(const JsonNode& node, QByteArray& out) {
    if (!node.value.isString()) node.typeMismatch("a string");
    auto decoded = QByteArray::fromBase64Encoding(node.value.toString().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) node.fail(CodingErrorKind::dataCorrupted, QStringLiteral("Encountered Data is not valid Base64."));
    out = *decoded;
}

QJsonArray jsonArrayOf(const JsonNode& node) {
    if (!node.value.isArray()) node.typeMismatch("an array");
    return node.value.toArray();
}

QJsonObject jsonObjectOf(const JsonNode& node) {
    if (!node.value.isObject()) node.typeMismatch("an object");
    return node.value.toObject();
}

JsonObjectReader::JsonObjectReader(const JsonNode& node) : node_(node), object_(jsonObjectOf(node)) {}

QJsonValue JsonObjectReader::member(const char* key) const {
    return object_.value(QLatin1StringView(key));
}

bool JsonObjectReader::has(const char* key) const {
    const QJsonValue v = member(key);
    return !v.isUndefined() && !v.isNull();
}

void JsonObjectReader::throwAt(const CodingPath& path, CodingErrorKind kind, const QString& text) {
    throw CodingError(kind, path.toString(), text);
}

QJsonValue parseJsonText(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        throw CodingError(CodingErrorKind::dataCorrupted, QString(),
                          QStringLiteral("The given data was not valid JSON: %1 at offset %2")
                              .arg(error.errorString())
                              .arg(error.offset));
    if (document.isObject()) return document.object();
    if (document.isArray()) return document.array();
    throw CodingError(CodingErrorKind::dataCorrupted, QString(), QStringLiteral("The given data was not valid JSON."));
}

} // namespace cutova
