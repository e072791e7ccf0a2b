// The one JSON coding layer for every file and record.
//
// Writing builds an ordered tree (keys come out in the order they were added) and serialises it
// pretty-printed, with "/" escaped, doubles in shortest round-trip form and a typed error for a
// non-finite number. `encodeJson` writes the same bytes without the tree: while it runs, the
// object or array begun for the value it waits for writes itself straight into the document
// (JsonStream below), so a large document costs no allocation per element.
// Reading is strict: `required` fails on missing, null or wrong type, `optional` treats missing
// or null as absent, `withDefault` gives the default for missing or null; any error aborts the
// whole document and names the coding path where it happened.
//
// Types join by providing, in their own namespace:
//   JsonValue toJson(const T&);
//   void fromJson(const JsonNode&, T& out);     // throws CodingError
// Enumerations join with CUTOVA_ENUM_RAW_VALUES (raw strings matched exactly).
// Pure functions; any thread.
#pragma once

#include "Result.h"
#include "Uuid.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace cutova {

// ---------------------------------------------------------------------------------------------
// Errors

enum class CodingErrorKind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted, invalidValue };

QString codingErrorKindName(CodingErrorKind kind);

struct CodingError : std::exception {
    CodingErrorKind kind = CodingErrorKind::dataCorrupted;
    QString path;        // "project.timeline.videoTracks[0].clips[2].speed"; empty at the root
    QString description; // readable text, without the path

    CodingError() = default;
    CodingError(CodingErrorKind k, QString p, QString d)
        : kind(k), path(std::move(p)), description(std::move(d)) {}

    // "<description> (at <path>)", or the description alone at the root.
    QString message() const;
    const char* what() const noexcept override;

private:
    mutable QByteArray what_;
};

// ---------------------------------------------------------------------------------------------
// Coding path: a chain of stack frames, rendered only when an error is raised.

struct CodingPath {
    const CodingPath* parent = nullptr;
    const char* key = nullptr;     // object member with a literal name
    const QString* dynamicKey = nullptr; // dictionary member
    int index = -1;                // array element

    QString toString() const;
};

// ---------------------------------------------------------------------------------------------
// Writing

class JsonValue;
class JsonStream;

// An object member's name: a literal (a type's own field name, kept as the pointer it is and
// never copied, so building a document allocates nothing per member name) or a text of its own
// (a dictionary's key).
class JsonKey {
public:
    JsonKey(const char* literal) : literal_(literal) {}
    JsonKey(QString text) : text_(std::move(text)) {}

    const char* literal() const { return literal_; } // null for a text
    QString toString() const { return literal_ ? QString::fromUtf8(literal_) : text_; }
    const QString& text() const { return text_; }

private:
    const char* literal_ = nullptr;
    QString text_;
};

using JsonArray = std::vector<JsonValue>;
using JsonObject = std::vector<std::pair<JsonKey, JsonValue>>;

class JsonValue {
public:
    struct Float { float value; };  // a 32-bit float, written from the float's own digits
    // Stands for a value already written into the document `encodeJson` is streaming; it has no
    // text of its own and is refused anywhere else.
    struct Written {};
    using Storage = std::variant<std::nullptr_t, bool, std::int64_t, double, Float, QString,
                                 std::shared_ptr<JsonArray>, std::shared_ptr<JsonObject>, Written>;

    JsonValue() : storage_(nullptr) {}
    JsonValue(std::nullptr_t) : storage_(nullptr) {}
    JsonValue(bool b) : storage_(b) {}
    JsonValue(int i) : storage_(std::int64_t(i)) {}
    JsonValue(std::int64_t i) : storage_(i) {}
    JsonValue(double d) : storage_(d) {}
    JsonValue(Float f) : storage_(f) {}
    JsonValue(QString s) : storage_(std::move(s)) {}
    JsonValue(const char* s) : storage_(QString::fromUtf8(s)) {}
    JsonValue(JsonArray a) : storage_(std::make_shared<JsonArray>(std::move(a))) {}
    JsonValue(JsonObject o) : storage_(std::make_shared<JsonObject>(std::move(o))) {}
    JsonValue(Written w) : storage_(w) {}

    const Storage& storage() const { return storage_; }

private:
    Storage storage_;
};

// The document `encodeJson` is writing on this thread, as its objects and arrays write
// themselves into it. A value is awaited after each member name and before each array element;
// the first object or array begun while one is awaited (`claim`) writes itself in its place and
// hands back `Written`, and anything else handed back is written as the tree it is. A value that
// breaks the order (an object begun for one value and handed back for another) is caught, and
// the document is then encoded through the tree instead, to the same bytes.
class JsonStream {
public:
    // The stream awaiting a value on this thread, and the depth of that value; null when none is.
    static JsonStream* claim(int& depth);

    // Opens a member (or an element) of the container at `depth`, `index` counting from 0, and
    // awaits its value.
    void openMember(int depth, std::size_t index, const JsonKey& key);
    void openElement(int depth, std::size_t index);
    // The awaited value as its encoder handed it back: written unless it wrote itself.
    void closeValue(const JsonValue& value);
    // Ends the container at `depth` after `count` members or elements.
    void closeContainer(int depth, std::size_t count, char close);

protected:
    JsonStream() = default;
    ~JsonStream() = default;
};

// Builds one object in declaration order (or writes it, see JsonStream).
class JsonObjectBuilder {
public:
    JsonObjectBuilder() : stream_(JsonStream::claim(depth_)) {}
    JsonObjectBuilder(const JsonObjectBuilder&) = delete;
    JsonObjectBuilder& operator=(const JsonObjectBuilder&) = delete;

    template <class T>
    JsonObjectBuilder& add(const char* key, const T& value);
    template <class T>
    JsonObjectBuilder& addIfPresent(const char* key, const std::optional<T>& value) {
        if (value) add(key, *value);
        return *this;
    }
    JsonObjectBuilder& addValue(const char* key, JsonValue value) {
        if (stream_) {
            stream_->openMember(depth_, count_++, key);
            stream_->closeValue(value);
        } else {
            members_.emplace_back(key, std::move(value));
        }
        return *this;
    }
    // Hands the members over; the builder is empty afterwards.
    JsonValue build() {
        if (!stream_) return JsonValue(std::move(members_));
        std::exchange(stream_, nullptr)->closeContainer(depth_, count_, '}');
        return JsonValue::Written{};
    }
    operator JsonValue() { return build(); }

private:
    int depth_ = 0;
    JsonStream* stream_ = nullptr;
    std::size_t count_ = 0;
    JsonObject members_;
};

// Pretty-printed UTF-8 text; throws CodingError(invalidValue) with the path of a non-finite number.
QByteArray serializeJson(const JsonValue& value);

// The same text for the value `encode` makes, written straight into the document as above;
// `encode` runs again with no stream when the streamed writing breaks off.
QByteArray streamJson(const std::function<JsonValue()>& encode);

// ---------------------------------------------------------------------------------------------
// Reading

// One JSON value being decoded and where it sits in the document.
struct JsonNode {
    const QJsonValue& value;
    const CodingPath& path;

    [[noreturn]] void fail(CodingErrorKind kind, const QString& description) const;
    [[noreturn]] void typeMismatch(const char* expected) const;
};

// Enumerations: one table of (value, raw string) per enum, matched exactly.
template <class E>
struct EnumEntry {
    E value;
    const char* raw;
};

#define CUTOVA_ENUM_RAW_VALUES(E, ...)                                                          \
    inline std::span<const ::cutova::EnumEntry<E>> enumEntries(E) {                             \
        static const ::cutova::EnumEntry<E> table[] = {__VA_ARGS__};                            \
        return table;                                                                            \
    }

template <class E>
concept RawEnum = std::is_enum_v<E> && requires(E e) { enumEntries(e); };

template <RawEnum E>
QString rawValue(E e) {
    for (const auto& entry : enumEntries(E{}))
        if (entry.value == e) return QString::fromUtf8(entry.raw);
    return {};
}

template <RawEnum E>
std::optional<E> enumFromRaw(QStringView raw) {
    for (const auto& entry : enumEntries(E{}))
        if (raw == QLatin1StringView(entry.raw)) return entry.value;
    return std::nullopt;
}

template <RawEnum E>
std::span<const EnumEntry<E>> allCases() { return enumEntries(E{}); }

// --- primitive encoders
inline JsonValue toJson(bool v) { return JsonValue(v); }
inline JsonValue toJson(int v) { return JsonValue(v); }
inline JsonValue toJson(std::int64_t v) { return JsonValue(v); }
inline JsonValue toJson(double v) { return JsonValue(v); }
inline JsonValue toJson(float v) { return JsonValue(JsonValue::Float{v}); }
inline JsonValue toJson(const QString& v) { return JsonValue(v); }
JsonValue toJson(const Uuid& v);
JsonValue toJson(const QDateTime& v);
JsonValue toJson(const QUrl& v);
JsonValue toJson(const QByteArray& v);
inline JsonValue toJson(const JsonValue& v) { return v; }

template <RawEnum E>
JsonValue toJson(E e) { return JsonValue(rawValue(e)); }

template <class T>
JsonValue toJson(const std::vector<T>& items);
template <class T>
JsonValue toJson(const std::map<QString, T>& items);

// --- primitive decoders
void fromJson(const JsonNode& node, bool& out);
void fromJson(const JsonNode& node, int& out);
void fromJson(const JsonNode& node, std::int64_t& out);
void fromJson(const JsonNode& node, double& out);
void fromJson(const JsonNode& node, float& out);
void fromJson(const JsonNode& node, QString& out);
void fromJson(const JsonNode& node, Uuid& out);
void fromJson(const JsonNode& node, QDateTime& out);
void fromJson(const JsonNode& node, QUrl& out);
void fromJson(const JsonNode& node, QByteArray& out);

template <RawEnum E>
void fromJson(const JsonNode& node, E& out) {
    if (!node.value.isString()) node.typeMismatch("a string");
    const QString raw = node.value.toString();
    auto e = enumFromRaw<E>(raw);
    if (!e) node.fail(CodingErrorKind::dataCorrupted, QStringLiteral("Unknown value \"%1\"").arg(raw));
    out = *e;
}

template <class T>
void fromJson(const JsonNode& node, std::vector<T>& out);
template <class T>
void fromJson(const JsonNode& node, std::map<QString, T>& out);

// Reads members of one object. Throws CodingError; the path names the member.
class JsonObjectReader {
public:
    explicit JsonObjectReader(const JsonNode& node);

    template <class T>
    T required(const char* key) const {
        const QJsonValue v = member(key);
        const CodingPath path{&node_.path, key};
        if (v.isUndefined())
            throwAt(path, CodingErrorKind::keyNotFound, QStringLiteral("No value for required key \"%1\"").arg(QLatin1StringView(key)));
        if (v.isNull())
            throwAt(path, CodingErrorKind::valueNotFound, QStringLiteral("Required key \"%1\" is null").arg(QLatin1StringView(key)));
        T out{};
        fromJson(JsonNode{v, path}, out);
        return out;
    }

    template <class T>
    std::optional<T> optional(const char* key) const {
        const QJsonValue v = member(key);
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        const CodingPath path{&node_.path, key};
        T out{};
        fromJson(JsonNode{v, path}, out);
        return out;
    }

    template <class T>
    T withDefault(const char* key, T fallback) const {
        auto v = optional<T>(key);
        return v ? std::move(*v) : std::move(fallback);
    }

    // A required number that must lie in [lo, hi]; anything else, a non-finite number included,
    // fails as an invalid value at the member's path. For values no document can sensibly hold.
    template <class T>
    T requiredInRange(const char* key, T lo, T hi) const {
        const T v = required<T>(key);
        if (!(v >= lo && v <= hi))
            throwAt(CodingPath{&node_.path, key}, CodingErrorKind::invalidValue,
                    QStringLiteral("Value %1 of \"%2\" is outside %3 to %4")
                        .arg(v)
                        .arg(QLatin1StringView(key))
                        .arg(lo)
                        .arg(hi));
        return v;
    }

    // True when the key is present with a non-null value.
    bool has(const char* key) const;
    const JsonNode& node() const { return node_; }

private:
    QJsonValue member(const char* key) const;
    [[noreturn]] static void throwAt(const CodingPath& path, CodingErrorKind kind, const QString& text);

    JsonNode node_;
    QJsonObject object_;
};

// ---------------------------------------------------------------------------------------------
// Documents

// Parses text into a QJsonValue; throws CodingError(dataCorrupted) on malformed text.
QJsonValue parseJsonText(const QByteArray& text);

template <class T>
Result<T, CodingError> decodeJson(const QByteArray& text) {
    try {
        const QJsonValue root = parseJsonText(text);
        const CodingPath path{};
        T out{};
        fromJson(JsonNode{root, path}, out);
        return out;
    } catch (const CodingError& e) {
        return Failure{e};
    }
}

template <class T>
Result<T, CodingError> decodeJsonValue(const QJsonValue& root) {
    try {
        const CodingPath path{};
        T out{};
        fromJson(JsonNode{root, path}, out);
        return out;
    } catch (const CodingError& e) {
        return Failure{e};
    }
}

template <class T>
Result<QByteArray, CodingError> encodeJson(const T& value) {
    try {
        return streamJson([&value] { return toJson(value); });
    } catch (const CodingError& e) {
        return Failure{e};
    }
}

// ---------------------------------------------------------------------------------------------
// Template definitions

template <class T>
JsonObjectBuilder& JsonObjectBuilder::add(const char* key, const T& value) {
    if (stream_) {
        stream_->openMember(depth_, count_++, key);
        stream_->closeValue(toJson(value));
    } else {
        members_.emplace_back(key, toJson(value));
    }
    return *this;
}

template <class T>
JsonValue toJson(const std::vector<T>& items) {
    int depth = 0;
    if (JsonStream* stream = JsonStream::claim(depth)) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            stream->openElement(depth, i);
            stream->closeValue(toJson(items[i]));
        }
        stream->closeContainer(depth, items.size(), ']');
        return JsonValue::Written{};
    }
    JsonArray array;
    array.reserve(items.size());
    for (const auto& item : items) array.push_back(toJson(item));
    return JsonValue(std::move(array));
}

template <class T>
JsonValue toJson(const std::map<QString, T>& items) {
    int depth = 0;
    if (JsonStream* stream = JsonStream::claim(depth)) {
        std::size_t i = 0;
        for (const auto& [key, item] : items) {
            stream->openMember(depth, i++, JsonKey(key));
            stream->closeValue(toJson(item));
        }
        stream->closeContainer(depth, items.size(), '}');
        return JsonValue::Written{};
    }
    JsonObject object;
    object.reserve(items.size());
    for (const auto& [key, item] : items) object.emplace_back(key, toJson(item));
    return JsonValue(std::move(object));
}

QJsonArray jsonArrayOf(const JsonNode& node);
QJsonObject jsonObjectOf(const JsonNode& node);

template <class T>
void fromJson(const JsonNode& node, std::vector<T>& out) {
    const QJsonArray array = jsonArrayOf(node);
    out.clear();
    out.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        const CodingPath path{&node.path, nullptr, nullptr, int(i)};
        T item{};
        fromJson(JsonNode{element, path}, item);
        out.push_back(std::move(item));
    }
}

template <class T>
void fromJson(const JsonNode& node, std::map<QString, T>& out) {
    const QJsonObject object = jsonObjectOf(node);
    out.clear();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        const QJsonValue element = it.value();
        const CodingPath path{&node.path, nullptr, &key};
        T item{};
        fromJson(JsonNode{element, path}, item);
        out.emplace(key, std::move(item));
    }
}

} // namespace cutova
