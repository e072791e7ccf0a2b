// The LUT library: the ".cube" grammar, import, listing, deletion and name rules, the parsed-cube
// cache following the file on disk, and the LUT effect's intensity.
#include "effect_test_support.h"

#include "foundation/Files.h"
#include "rendering/EffectFilterMapper.h"
#include "rendering/LUTService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace cutova;
using namespace cutova::effecttest;

namespace {

// A size-2 cube: eight entries, each line "r g b".
QByteArray cube2(const char* extraBefore = "", float red = 1) {
    QByteArray text = QByteArray(extraBefore) + "LUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; ++i)
        text += QByteArray::number(i & 1 ? red : 0) + " " + QByteArray::number((i >> 1) & 1) + " " +
                QByteArray::number((i >> 2) & 1) + "\n";
    return text;
}

// The inverting cube of size 2.
QByteArray invertCube() {
    QByteArray text = "LUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; ++i)
        text += QByteArray::number(1 - (i & 1)) + " " + QByteArray::number(1 - ((i >> 1) & 1)) + " " +
                QByteArray::number(1 - ((i >> 2) & 1)) + "\n";
    return text;
}

struct LUTLibrary : ::testing::Test {
    QTemporaryDir dir;
    QTemporaryDir sources;
    LUTService service{dir.path() + QStringLiteral("/LUTs")};

    QUrl source(const QString& name, const QByteArray& text) {
        const QString path = sources.path() + u'/' + name;
        EXPECT_TRUE(writeFileAtomically(path, text).ok());
        return QUrl::fromLocalFile(path);
    }
};

} // namespace

TEST(LUTGrammar, TableOfFiles) {
    const struct {
        const char* name;
        QByteArray text;
        int size; // 0: no cube
    } cases[] = {
        {"plain", cube2(), 2},
        {"lower-case size", QByteArray(cube2()).replace("LUT_3D_SIZE", "lut_3d_size"), 2},
        {"comments, title, domain, blanks", cube2("# c\nTITLE \"x\"\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n\n"),
         2},
        {"CR-LF", QByteArray(cube2()).replace("\n", "\r\n"), 2},
        {"lower-case domain is data", cube2("domain_min 0 0 0\n"), 0},
        {"size 129", cube2("LUT_3D_SIZE 129\n"), 0},
        {"size 0", cube2("LUT_3D_SIZE 0\n"), 0},
        {"size -4 before a valid one", "LUT_3D_SIZE -4\n" + cube2(), 0},
        {"size 33.0 ignored", QByteArray(cube2()).replace("LUT_3D_SIZE 2", "LUT_3D_SIZE 33.0"), 0},
        {"later size counts", "LUT_3D_SIZE 3\n" + cube2(), 2},
        {"tabs separate values", QByteArray(cube2()).replace(" ", "\t"), 2},
        {"tabs and spaces mixed, with a non-ASCII comment",
         cube2("# caf\xc3\xa9\n").replace("0 0", "0\t \t0").replace("LUT_3D_SIZE 2", "LUT_3D_SIZE\t2"), 2},
        {"a leading plus sign", QByteArray(cube2()).replace("1 1 1", "+1 1 1"), 2},
        {"values that are not finite numbers are ignored", QByteArray(cube2()).replace("0 0 0\n", "0 0 0\ninf 0 0\n"),
         2},
        {"four numbers use three, two are ignored", QByteArray(cube2()).replace("0 0 0\n", "0 0 0 9\n1 2\n"),
         2},
        {"no size", QByteArray(cube2()).replace("LUT_3D_SIZE 2\n", ""), 0},
        {"one entry short", QByteArray(cube2()).left(cube2().lastIndexOf("1 1 1")), 0},
        {"one entry too many", cube2() + "0.5 0.5 0.5\n", 0},
        {"the last colour without a line end", cube2().chopped(1), 2},
        {"a comment after a colour", QByteArray(cube2()).replace("1 1 1\n", "1 1 1 # white\n"), 2},
        {"a colour with a word in it is not one", QByteArray(cube2()).replace("1 1 1\n", "1 1x 1\n"), 0},
        {"not UTF-8", cube2("# \xff\xfe\n"), 0},
    };
    for (const auto& c : cases) {
        const auto parsed = LUTService::parseCube(c.text);
        EXPECT_EQ(parsed ? parsed->size : 0, c.size) << c.name;
        if (parsed) {
            EXPECT_EQ(parsed->data.size(), 8 * 16) << c.name;
            EXPECT_EQ(reinterpret_cast<const float*>(parsed->data.constData())[3], 1.0f) << c.name;
        }
    }
}

TEST(LUTGrammar, ALargeFileReadsEveryNumberAsWritten) {
    // A 48³ cube of several megabytes (read in stretches of lines), its numbers in every form a
    // file may use, blanks and line ends of every kind, and its size named after the colours; each value
    // must be the float nearest the text, and the cube the same as one line end throughout.
    const char* forms[] = {"0.501961", "1e-1", "+0.25", "-0", ".5", "1.", "0.00392156862745098",
                           "0.1234567", "12345678", "3.4028235e38", "-0.000001", "7", "-.25", "9999999",
                           "1.000000", "0.0000001", "-5.", "123.4567", "0.5000000"};
    const char* ends[] = {"\n", "\r\n", "\r", "\n# note\n", " \t\n", "\t\r\n"};
    const char* separators[] = {" ", "\t", "  \t "};
    const int size = 48, count = size * size * size;
    QByteArray text = "TITLE \"large\"\n", lf = text;
    std::vector<float> expected;
    for (int i = 0; i < count; ++i) {
        QByteArray line;
        for (int c = 0; c < 3; ++c) {
            const char* f = forms[(i * 3 + c) % std::size(forms)];
            line += QByteArray(c ? separators[(i + c) % std::size(separators)] : "") + f;
            expected.push_back(std::strtof(f, nullptr));
        }
        expected.push_back(1.0f);
        text += line + ends[i % std::size(ends)];
        lf += line + "\n";
    }
    text += "LUT_3D_SIZE 48\n";
    lf += "LUT_3D_SIZE 48\n";
    ASSERT_GT(text.size(), 2 << 20);
    const auto parsed = LUTService::parseCube(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->size, size);
    ASSERT_EQ(parsed->data.size(), qsizetype(expected.size() * sizeof(float)));
    EXPECT_EQ(std::memcmp(parsed->data.constData(), expected.data(), expected.size() * sizeof(float)), 0);
    const auto plain = LUTService::parseCube(lf);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->data, parsed->data);
    // One colour short of the cube in the middle of the file: no cube.
    const qsizetype middle = lf.indexOf('\n', lf.size() / 2) + 1;
    EXPECT_FALSE(LUTService::parseCube(lf.left(middle) + lf.mid(lf.indexOf('\n', middle) + 1)));
}

TEST(LUTNames, RuleAndRefusals) {
    EXPECT_EQ(LUTService::libraryName("x/y.cube"), QStringLiteral("y.cube"));
    EXPECT_EQ(LUTService::libraryName("a\\b.cube"), QStringLiteral("a_b.cube"));
    for (const char* bad : {"", ".", "..", ".hidden.cube", "x/..", "../"})
        EXPECT_FALSE(LUTService::libraryName(QString::fromLatin1(bad))) << bad;
}

TEST_F(LUTLibrary, ImportListDeleteAndRefuseBadNames) {
    ASSERT_EQ(service.importLUT(source("B.cube", cube2())).value(), QStringLiteral("B.cube"));
    ASSERT_TRUE(service.importLUT(source("a.CUBE", cube2())).ok());
    // A file that is not a LUT is refused at import with the reason, and nothing is copied.
    const auto notes = service.importLUT(source("notes.cube", "just some notes\n"));
    ASSERT_FALSE(notes.ok());
    EXPECT_EQ(notes.error().message, LUTService::kNotALUT);
    EXPECT_FALSE(fileExists(service.lutDirectory() + "/notes.cube"));
    EXPECT_EQ(service.listLUTs(), (std::vector<QString>{"B.cube", "a.CUBE"}));
    // Importing the same name again replaces the file.
    ASSERT_EQ(service.importLUT(source("B.cube", invertCube())).value(), QStringLiteral("B.cube"));
    EXPECT_EQ(readFile(service.lutDirectory() + "/B.cube").value(), invertCube());

    const auto empty = service.importLUT(QUrl::fromLocalFile(sources.path() + "/"));
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message, LUTService::kInvalidName);
    // ".." must never reach the folder above the library.
    const QString sentinel = dir.path() + "/keep.txt";
    ASSERT_TRUE(writeFileAtomically(sentinel, "x").ok());
    for (const char* bad : {"", ".", ".."}) {
        const auto r = service.deleteLUT(QString::fromLatin1(bad));
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message, LUTService::kInvalidName);
        EXPECT_EQ(service.loadLUT(QString::fromLatin1(bad)), nullptr);
    }
    EXPECT_TRUE(QDir(dir.path()).exists());
    EXPECT_TRUE(fileExists(sentinel));

    EXPECT_TRUE(service.deleteLUT("x/a.CUBE").ok());
    EXPECT_FALSE(service.deleteLUT("a.CUBE").ok());
    EXPECT_EQ(service.listLUTs(), (std::vector<QString>{"B.cube"}));
}

TEST_F(LUTLibrary, AFailedImportKeepsTheEarlierFile) {
    ASSERT_TRUE(service.importLUT(source("keep.cube", cube2())).ok());
    const auto missing = service.importLUT(QUrl::fromLocalFile(sources.path() + "/keep.cube.gone/keep.cube"));
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(readFile(service.lutDirectory() + "/keep.cube").value(), cube2());
    EXPECT_TRUE(service.loadLUT("keep.cube"));
}

TEST_F(LUTLibrary, TheEffectFollowsTheFileOnDiskAndItsIntensity) {
    ASSERT_TRUE(service.importLUT(source("look.cube", invertCube())).ok());
    const ImageRect R{0, 0, 48, 32};
    const Image input = gradient();
    const QImage plain = render(input, R);
    EffectServices services;
    services.luts = &service;
    Effect lut(EffectType::lutFilter, {{"intensity", 1}}, QStringLiteral("look.cube"));
    const auto run = [&](const Effect& e) {
        return render(EffectFilterMapper::applyEffects({e}, input, std::nullopt, std::nullopt, false,
                                                       std::nullopt, R, services),
                      R);
    };
    EXPECT_NEAR(pixel(run(lut), 10, 5)[0], 1 - pixel(plain, 10, 5)[0], 1e-5);
    Effect quarter = lut;
    quarter.parameters["intensity"] = 0.25;
    const float before = pixel(plain, 10, 5)[0];
    EXPECT_NEAR(pixel(run(quarter), 10, 5)[0], before + 0.25f * (1 - 2 * before), 1e-5);

    // Changed on disk: the next frame shows the new table (mtime moved on explicitly, so the
    // test does not depend on the file system's clock resolution).
    const std::string path = (service.lutDirectory() + "/look.cube").toStdString();
    ASSERT_TRUE(writeFileAtomically(QString::fromStdString(path), cube2("", 0.5)).ok());
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    const QImage changed = run(lut);
    EXPECT_NEAR(pixel(changed, 47, 5)[0], 0.5, 1e-5);

    // Deleted: the frame is unchanged.
    ASSERT_TRUE(service.deleteLUT("look.cube").ok());
    EXPECT_EQ(maxDifference(run(lut), plain), 0);
    Effect unnamed(EffectType::lutFilter);
    EXPECT_EQ(maxDifference(run(unnamed), plain), 0);
}

TEST_F(LUTLibrary, WhatIsNotALUTIsReadOnceAndAChangedFileIsReadAgain) {
    const ImageRect R{0, 0, 48, 32};
    const Image input = gradient();
    EffectServices services;
    services.luts = &service;
    const auto run = [&](const QString& name) {
        return render(EffectFilterMapper::applyEffects({Effect(EffectType::lutFilter, {{"intensity", 1}}, name)},
                                                       input, std::nullopt, std::nullopt, false, std::nullopt, R,
                                                       services),
                      R);
    };
    const QImage plain = render(input, R);
    // Junk put in the library behind the service's back: read and parsed once, then known.
    const QString junk = service.lutDirectory() + "/junk.cube";
    ASSERT_TRUE(writeFileAtomically(junk, QByteArray(100000, 'x')).ok());
    for (int frame = 0; frame < 5; ++frame)
        EXPECT_EQ(maxDifference(run("junk.cube"), plain), 0);
    EXPECT_EQ(service.parses(), 1);
    // Larger than any cube: refused without being read at all.
    {
        QFile big(service.lutDirectory() + "/big.cube");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(LUTService::kMaxFileBytes + 1));
    }
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(maxDifference(run("big.cube"), plain), 0);
    EXPECT_EQ(service.parses(), 1);
    EXPECT_FALSE(service.importLUT(QUrl::fromLocalFile(service.lutDirectory() + "/big.cube")).ok());

    // The imported cube is parsed at import: the frames parse nothing.
    ASSERT_TRUE(service.importLUT(source("look.cube", invertCube())).ok());
    const int afterImport = service.parses();
    EXPECT_NEAR(pixel(run("look.cube"), 10, 5)[0], 1 - pixel(plain, 10, 5)[0], 1e-5);
    EXPECT_EQ(service.parses(), afterImport);
    // Rewritten in place with the same size and modification time: the new table applies.
    const QString path = service.lutDirectory() + "/look.cube";
    const auto modified = std::filesystem::last_write_time(path.toStdString());
    const QByteArray same = cube2(); // the identity, as long as the inverting cube
    ASSERT_EQ(same.size(), invertCube().size());
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_EQ(f.write(same), same.size());
    }
    std::filesystem::last_write_time(path.toStdString(), modified);
    EXPECT_LT(maxDifference(run("look.cube"), plain), 1e-5);
}
