// Golden fixture files of the model tests, and readable QString failures.
#pragma once

#include <QByteArray>
#include <QFile>

#include "foundation/Json.h"
#include <QString>

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// The absolute path of this test folder's sources (generated with the build).
const char* cutovaTestSourceDir();

namespace cutova::testing {

// The fixtures sit in fixtures/ beside the tests in the source tree.
inline QString fixturePath(const char* name) {
    return QString::fromUtf8(cutovaTestSourceDir()) + QStringLiteral("/fixtures/") + QString::fromUtf8(name);
}

inline QByteArray readFixture(const char* name) {
    const QString path = fixturePath(name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read fixture " << path.toStdString();
        return {};
    }
    return file.readAll();
}

// Encode, decode, encode: both texts are byte-identical. For values whose dates carry sub-second
// parts in memory, which the document's whole-second dates cannot keep.
template <class T>
QByteArray expectStableText(const T& value) {
    auto first = encodeJson(value);
    EXPECT_TRUE(first.ok()) << (first.ok() ? "" : first.error().message().toStdString());
    if (!first.ok()) return {};
    auto back = decodeJson<T>(first.value());
    EXPECT_TRUE(back.ok()) << (back.ok() ? "" : back.error().message().toStdString());
    if (back.ok()) {
        EXPECT_EQ(encodeJson(back.value()).value().toStdString(), first.value().toStdString());
    }
    return first.value();
}

} // namespace cutova::testing
