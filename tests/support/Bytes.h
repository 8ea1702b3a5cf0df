#pragma once

// Files as bytes, for tests that set up inputs and look at outputs.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>

namespace mrby::test {

// The file's bytes; empty when it cannot be read (compare with the expected content, or check that
// the file exists where that matters).
inline QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Writes the bytes as the whole file, making its folder when missing; a failure fails the test.
inline void writeBytes(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath())) << path.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size()) << path.toStdString();
    f.close();
    ASSERT_EQ(f.error(), QFileDevice::NoError) << path.toStdString();
}

// Bytes from a literal that may hold NUL characters.
template <std::size_t N> QByteArray bytesOf(const char (&literal)[N]) {
    return QByteArray(literal, qsizetype(N - 1));
}

} // namespace mrby::test
