#include "Json.h"

#include "DateTime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QVariant>

#include <algorithm>
#include <charconv>
#include <cstring>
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

// The document's bytes, written into blocks and joined once at the end. Growing one buffer
// instead would copy it at every doubling into memory the process has not touched yet, which on
// virtual machines costs far more than the copy itself.
class JsonBytes {
public:
    // Room for up to `n` bytes at the end; `advance` then says how many were written.
    char* room(std::size_t n) {
        if (std::size_t(end_ - at_) < n) addBlock(n);
        return at_;
    }
    void advance(char* to) { at_ = to; }

    void append(const char* text, std::size_t n) {
        std::memcpy(room(n), text, n);
        at_ += n;
    }
    template <std::size_t N> void append(const char (&literal)[N]) { append(literal, N - 1); }
    void push(char c) {
        if (at_ == end_) addBlock(1);
        *at_++ = c;
    }
    void spaces(std::size_t n) {
        std::memset(room(n), ' ', n);
        at_ += n;
    }

    QByteArray take() {
        closeBlock();
        qsizetype total = 0;
        for (const Block& block : blocks_)
            total += qsizetype(block.used);
        QByteArray bytes(total, Qt::Uninitialized);
        char* to = bytes.data();
        for (const Block& block : blocks_) {
            std::memcpy(to, block.data.get(), block.used);
            to += block.used;
        }
        blocks_.clear();
        return bytes;
    }

private:
    // Small enough to come from the heap the allocator keeps, not from pages of its own.
    static constexpr std::size_t blockSize = std::size_t(64) << 10;

    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t used = 0;
    };

    void closeBlock() {
        if (!blocks_.empty()) blocks_.back().used = std::size_t(at_ - blocks_.back().data.get());
    }
    void addBlock(std::size_t n) {
        closeBlock();
        const std::size_t size = std::max(blockSize, n);
        blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), 0});
        at_ = blocks_.back().data.get();
        end_ = at_ + size;
    }

    std::vector<Block> blocks_;
    char* at_ = nullptr;
    char* end_ = nullptr;
};

void appendEscapedUnit(JsonBytes& out, unsigned unit) {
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
void appendEscaped(JsonBytes& out, const QString& text) {
    out.push('"');
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (plainUnit(units[i])) {
            qsizetype end = i + 1;
            while (end < n && plainUnit(units[end]))
                ++end;
            char* to = out.room(std::size_t(end - i));
            for (qsizetype k = i; k < end; ++k)
                *to++ = char(units[k]);
            out.advance(to);
            i = end - 1;
            continue;
        }
        const char16_t c = units[i];
        switch (c) {
        case u'"':
            out.append("\\\"");
            break;
        case u'\\':
            out.append("\\\\");
            break;
        case u'/':
            out.append("\\/");
            break;
        case u'\b':
            out.append("\\b");
            break;
        case u'\f':
            out.append("\\f");
            break;
        case u'\n':
            out.append("\\n");
            break;
        case u'\r':
            out.append("\\r");
            break;
        case u'\t':
            out.append("\\t");
            break;
        default:
            if (c < 0x20) {
                appendEscapedUnit(out, c);
            } else if (c < 0x800) {
                out.push(char(0xC0 | (c >> 6)));
                out.push(char(0x80 | (c & 0x3F)));
            } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(units[i + 1])) {
                const char32_t cp = QChar::surrogateToUcs4(c, units[++i]);
                out.push(char(0xF0 | (cp >> 18)));
                out.push(char(0x80 | ((cp >> 12) & 0x3F)));
                out.push(char(0x80 | ((cp >> 6) & 0x3F)));
                out.push(char(0x80 | (cp & 0x3F)));
            } else if (QChar::isSurrogate(c)) {
                appendEscapedUnit(out, c);
            } else {
                out.push(char(0xE0 | (c >> 12)));
                out.push(char(0x80 | ((c >> 6) & 0x3F)));
                out.push(char(0x80 | (c & 0x3F)));
            }
        }
    }
    out.push('"');
}

// A member name: a literal of plain ASCII as it is, anything else through the escaping above.
void appendKey(JsonBytes& out, const JsonKey& key) {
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
    out.push('"');
    out.append(literal, size_t(p - literal));
    out.push('"');
}

template <class F>
void appendNumber(JsonBytes& out, F value) {
    constexpr std::size_t longest = 40; // the shortest form of any double, float or int64 fits
    char* at = out.room(longest);
    auto [end, ec] = std::to_chars(at, at + longest, value);
    (void)ec;
    out.advance(end);
}

// One step of the path to the value being written: a member's name or an array element's
// index, kept as they are and put into words only for the error of a non-finite number.
struct PathStep {
    std::optional<JsonKey> key; // absent for an array element
    size_t index = 0;
    bool claimed = false; // streaming: the awaited value was begun as an object or array
    bool root = false;    // streaming: the document itself, which the path does not name
};

[[noreturn]] void throwNonFinite(const std::vector<PathStep>& path) {
    QString rendered;
    for (const PathStep& step : path) {
        if (step.root) continue;
        if (!step.key) rendered += QStringLiteral("[%1]").arg(step.index);
        else if (rendered.isEmpty()) rendered += step.key->toString();
        else rendered += u'.' + step.key->toString();
    }
    throw CodingError(CodingErrorKind::invalidValue, rendered,
                      QStringLiteral("Unable to encode a non-finite number (NaN or infinity)"));
}

// The streamed writing broke off: a value came back other than the way it was written.
struct JsonStreamBroken {};

// Writes a tree into the bytes, below the steps already in `path`.
struct Serializer {
    JsonBytes& out;
    std::vector<PathStep>& path;

    void write(const JsonValue& value, int depth) {
        const auto& s = value.storage();
        if (std::holds_alternative<std::nullptr_t>(s)) {
            out.append("null");
        } else if (auto b = std::get_if<bool>(&s)) {
            if (*b) out.append("true");
            else out.append("false");
        } else if (auto i = std::get_if<std::int64_t>(&s)) {
            appendNumber(out, *i);
        } else if (auto d = std::get_if<double>(&s)) {
            if (!std::isfinite(*d)) throwNonFinite(path);
            appendNumber(out, *d == 0.0 ? 0.0 : *d);
        } else if (auto f = std::get_if<JsonValue::Float>(&s)) {
            if (!std::isfinite(f->value)) throwNonFinite(path);
            appendNumber(out, f->value == 0.0f ? 0.0f : f->value);
        } else if (auto str = std::get_if<QString>(&s)) {
            appendEscaped(out, *str);
        } else if (auto arr = std::get_if<std::shared_ptr<JsonArray>>(&s)) {
            const JsonArray& a = **arr;
            if (a.empty()) {
                out.append("[]");
                return;
            }
            out.append("[\n");
            path.push_back({});
            for (size_t k = 0; k < a.size(); ++k) {
                path.back().index = k;
                out.spaces(size_t(depth + 1) * 2);
                write(a[k], depth + 1);
                if (k + 1 < a.size()) out.append(",\n");
                else out.push('\n');
            }
            path.pop_back();
            out.spaces(size_t(depth) * 2);
            out.push(']');
        } else if (auto obj = std::get_if<std::shared_ptr<JsonObject>>(&s)) {
            const JsonObject& o = **obj;
            if (o.empty()) {
                out.append("{}");
                return;
            }
            out.append("{\n");
            path.push_back({});
            for (size_t k = 0; k < o.size(); ++k) {
                path.back().key = o[k].first;
                out.spaces(size_t(depth + 1) * 2);
                appendKey(out, o[k].first);
                out.append(" : ");
                write(o[k].second, depth + 1);
                if (k + 1 < o.size()) out.append(",\n");
                else out.push('\n');
            }
            path.pop_back();
            out.spaces(size_t(depth) * 2);
            out.push('}');
        } else {
            throw JsonStreamBroken{}; // `Written` stands for nothing outside its own stream
        }
    }
};

// The document being streamed on a thread (see JsonStream in the header). `path` holds a step
// for every value begun and not yet closed, the root's first; `awaiting` says whether the value
// of the last step is still to be begun.
class StreamWriter final : public JsonStream {
public:
    JsonBytes out;
    std::vector<PathStep> path;
    std::vector<int> depths; // the depth of each open step's value
    bool awaiting = false;

    void await(PathStep step, int depth) {
        path.push_back(std::move(step));
        depths.push_back(depth);
        awaiting = true;
    }
};

thread_local StreamWriter* activeStream = nullptr;

StreamWriter& writer(JsonStream* stream) {
    return *static_cast<StreamWriter*>(stream);
}

} // namespace

JsonStream* JsonStream::claim(int& depth) {
    StreamWriter* stream = activeStream;
    if (!stream || !stream->awaiting) return nullptr;
    stream->awaiting = false;
    stream->path.back().claimed = true;
    depth = stream->depths.back();
    return stream;
}

void JsonStream::openMember(int depth, std::size_t index, const JsonKey& key) {
    StreamWriter& w = writer(this);
    if (w.awaiting) throw JsonStreamBroken{};
    w.out.append(index == 0 ? "{\n" : ",\n", 2);
    w.out.spaces(size_t(depth + 1) * 2);
    appendKey(w.out, key);
    w.out.append(" : ");
    w.await(PathStep{key, 0, false, false}, depth + 1);
}

void JsonStream::openElement(int depth, std::size_t index) {
    StreamWriter& w = writer(this);
    if (w.awaiting) throw JsonStreamBroken{};
    w.out.append(index == 0 ? "[\n" : ",\n", 2);
    w.out.spaces(size_t(depth + 1) * 2);
    w.await(PathStep{std::nullopt, index, false, false}, depth + 1);
}

void JsonStream::closeValue(const JsonValue& value) {
    StreamWriter& w = writer(this);
    const bool written = std::holds_alternative<JsonValue::Written>(value.storage());
    if (w.path.empty() || written != w.path.back().claimed) throw JsonStreamBroken{};
    if (!written) {
        w.awaiting = false;
        Serializer{w.out, w.path}.write(value, w.depths.back());
    }
    if (w.awaiting) throw JsonStreamBroken{};
    w.path.pop_back();
    w.depths.pop_back();
}

void JsonStream::closeContainer(int depth, std::size_t count, char close) {
    StreamWriter& w = writer(this);
    if (w.awaiting) throw JsonStreamBroken{};
    if (count == 0) {
        w.out.push(close == '}' ? '{' : '[');
    } else {
        w.out.push('\n');
        w.out.spaces(size_t(depth) * 2);
    }
    w.out.push(close);
}

QByteArray serializeJson(const JsonValue& value) {
    JsonBytes out;
    std::vector<PathStep> path;
    path.reserve(32);
    Serializer{out, path}.write(value, 0);
    out.push('\n');
    return out.take();
}

namespace {

// The document streamed, or nothing when the writing broke off.
std::optional<QByteArray> tryStreaming(const std::function<JsonValue()>& encode) {
    StreamWriter stream;
    stream.path.reserve(32);
    stream.depths.reserve(32);
    activeStream = &stream;
    try {
        stream.await(PathStep{std::nullopt, 0, false, true}, 0);
        const JsonValue root = encode();
        const bool written = std::holds_alternative<JsonValue::Written>(root.storage());
        if (written != stream.path.back().claimed) return std::nullopt;
        if (!written) {
            stream.awaiting = false;
            Serializer{stream.out, stream.path}.write(root, 0);
        }
        if (stream.awaiting || stream.path.size() != 1) return std::nullopt;
        stream.out.push('\n');
        return stream.out.take();
    } catch (const JsonStreamBroken&) {
        return std::nullopt;
    }
}

} // namespace

QByteArray streamJson(const std::function<JsonValue()>& encode) {
    struct Restore {
        StreamWriter* outer;
        ~Restore() { activeStream = outer; }
    } restore{activeStream};
    if (auto bytes = tryStreaming(encode)) return std::move(*bytes);
    activeStream = nullptr; // the tree is built with no stream at all
    return serializeJson(encode());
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
    QUrl url(node.value.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        node.fail(CodingErrorKind::dataCorrupted, QStringLiteral("Invalid URL string."));
    // A "#" inside the fragment is written as "%23" (toEncoded); read back, the fragment would keep
    // it encoded and the address would no longer equal the one saved. Decoding it again gives the
    // address as it was ("a###b" stays "a###b").
    if (url.hasFragment()) url.setFragment(url.fragment(QUrl::FullyDecoded), QUrl::DecodedMode);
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
