// Shared checks for the model's coding tests: stable round trips and tables of decode rules.
#pragma once

#include "foundation/Json.h"

#include <gtest/gtest.h>

#include <vector>

namespace cutova::testing {

// Encode, decode and encode again: the two texts are identical and the value survives.
template <class T>
T expectStableCoding(const T& value) {
    auto first = encodeJson(value);
    EXPECT_TRUE(first.ok()) << (first.ok() ? "" : first.error().message().toStdString());
    if (!first.ok()) return value;
    auto back = decodeJson<T>(first.value());
    EXPECT_TRUE(back.ok()) << (back.ok() ? "" : back.error().message().toStdString());
    if (!back.ok()) return value;
    EXPECT_TRUE(back.value() == value) << first.value().toStdString();
    auto second = encodeJson(back.value());
    EXPECT_TRUE(second.ok());
    if (second.ok()) {
        EXPECT_EQ(second.value().toStdString(), first.value().toStdString());
    }
    return back.value();
}

// One decode rule: a small JSON fixture and whether it decodes, or how it fails.
struct DecodeCase {
    const char* name;
    QByteArray json;
    bool ok;
    CodingErrorKind kind = CodingErrorKind::dataCorrupted;
    const char* path = "";
};

template <class T>
void expectDecodeRules(const std::vector<DecodeCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = decodeJson<T>(c.json);
        ASSERT_EQ(result.ok(), c.ok) << (result.ok() ? "decoded" : result.error().message().toStdString());
        if (!c.ok) {
            EXPECT_EQ(result.error().kind, c.kind) << result.error().message().toStdString();
            EXPECT_EQ(result.error().path.toStdString(), std::string(c.path));
        }
    }
}

// The keys of a JSON object text, in written order.
inline std::vector<QString> writtenKeys(const QByteArray& text) {
    std::vector<QString> keys;
    int depth = 0;
    bool inString = false;
    QByteArray current;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') { current += text[++i]; continue; }
            if (c == '"') {
                inString = false;
                // A key at depth 1 is followed by " : ".
                if (depth == 1 && text.mid(i + 1, 3) == " : ") keys.push_back(QString::fromUtf8(current));
                continue;
            }
            current += c;
            continue;
        }
        if (c == '"') { inString = true; current.clear(); }
        else if (c == '{' || c == '[') ++depth;
        else if (c == '}' || c == ']') --depth;
    }
    return keys;
}

inline std::vector<QString> keyList(std::initializer_list<const char*> keys) {
    std::vector<QString> out;
    for (const char* k : keys) out.push_back(QString::fromUtf8(k));
    return out;
}

} // namespace cutova::testing
