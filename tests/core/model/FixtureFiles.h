// Golden fixture files of the model tests, and readable QString failures.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace cutova::testing {

// The fixtures sit in fixtures/ beside the tests in the source tree.
inline QString fixturePath(const char* name) {
    return QStringLiteral(CUTOVA_TEST_SOURCE_DIR "/fixtures/") + QString::fromUtf8(name);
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

} // namespace cutova::testing
