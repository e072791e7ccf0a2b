#include "rendering/LUTService.h"

#include "foundation/Files.h"
#include "foundation/Paths.h"
#include "image/ParallelRows.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QFileInfo>
#include <QStringDecoder>
#include <QThreadPool>

#include <algorithm>
#include <bit>
#include <cmath>
#include <charconv>
#include <cstring>

#include <sys/stat.h>

namespace cutova {

namespace {

Error invalidName(const QString& name) {
    return {LUTService::kErrorKind, name, LUTService::kInvalidName};
}

bool isNewline(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar(0x0b) || c == QChar(0x0c) || c == QChar(0x85) ||
           c == QChar(0x2028) || c == QChar(0x2029);
}

// White space other than newlines.
bool isBlank(QChar c) {
    return c.isSpace() && !isNewline(c);
}

QStringView trimmed(QStringView s) {
    qsizetype a = 0, b = s.size();
    while (a < b && isBlank(s[a]))
        ++a;
    while (b > a && isBlank(s[b - 1]))
        --b;
    return s.mid(a, b - a);
}

// The pieces of a line between blanks (spaces, tabs and the other white space of a line).
std::vector<QStringView> pieces(QStringView line) {
    std::vector<QStringView> out;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        const qsizetype start = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        if (i > start) out.push_back(line.mid(start, i - start));
    }
    return out;
}

bool isInteger(QStringView s) {
    qsizetype i = s.startsWith(u'+') || s.startsWith(u'-') ? 1 : 0;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i)
        if (!s[i].isDigit() || s[i].unicode() > 127) return false;
    return true;
}


// The most entries kept while parsing: more than the largest cube can use make the load fail.
constexpr size_t kMostEntries = size_t(128) * 128 * 128;

bool isAsciiText(const QByteArray& bytes) {
    // High bits gathered eight bytes at a time, not a test per byte.
    const char* p = bytes.constData();
    const size_t n = size_t(bytes.size());
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        high |= word;
    }
    for (; i < n; ++i)
        high |= uint64_t(static_cast<unsigned char>(p[i]));
    return (high & 0x8080808080808080ull) == 0;
}

// A colour's entry at the end of `data`: its three values and an alpha of 1 (one element at a
// time: a range insert per entry costs a copy call each).
void addColour(std::vector<float>& data, const float values[3]) {
    data.push_back(values[0]);
    data.push_back(values[1]);
    data.push_back(values[2]);
    data.push_back(1.0f);
}

// What one stretch of whole lines of an ASCII cube holds: its colours in order and the last
// size it names.
struct CubeLines {
    int size = 0;
    bool failed = false; // a size out of range, or more colours than any cube has
    std::vector<float> data;
};

bool isCubeNewline(char c) {
    return c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A plain decimal such as "0.501961" or "-1.5" starting at `p`, up to the first blank, line end
// or `end`: the value, and where it stopped; nothing for any other text (an exponent, more than
// seven digits, a sign of "+"), which is left to from_chars. The value is what from_chars reads:
// digits that fit a float's mantissa divided by an exact power of ten is one correctly rounded
// division. The text must be ASCII.
const char* plainDecimalAt(const char* p, const char* const end, float& out) {
    static constexpr float kTens[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    const auto ends = [&](const char* at) {
        return at == end || *at == ' ' || *at == '\t' || isCubeNewline(*at);
    };
    // Eight bytes at once when nine are there to read (a number and what ends it): the digits
    // and the point are found with a few word operations instead of a step per character.
    if (end - p >= 9) {
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        uint64_t word;
        std::memcpy(&word, p, 8);
        // Zero bytes in `other` are digits (the text is ASCII, so no byte carries into the next).
        const uint64_t other = ((word & 0xF0 * kOnes) ^ 0x30 * kOnes) | (((word + 6 * kOnes) & 0xF0 * kOnes) ^ 0x30 * kOnes);
        uint64_t nonDigits = ((((other & 0x7F * kOnes) + 0x7F * kOnes) | other) & 0x80 * kOnes);
        int stop = nonDigits ? std::countr_zero(nonDigits) / 8 : 8;
        int point = -1;
        if (stop < 8 && p[stop] == '.') {
            point = stop;
            nonDigits &= nonDigits - 1;
            stop = nonDigits ? std::countr_zero(nonDigits) / 8 : 8;
        }
        const int digits = point < 0 ? stop : stop - 1;
        if (digits >= 1 && digits <= 7 && ends(p + stop)) {
            uint64_t packed = word;
            if (point >= 0) {
                // The digits after the point moved down over it.
                const uint64_t before = point ? (uint64_t(1) << (8 * point)) - 1 : 0;
                packed = (word & before) | ((word >> 8) & ~before);
            }
            // Left-padded with "0" to eight digits, the first digit in the lowest byte, then
            // read as one number.
            const int shift = 8 * (8 - digits);
            uint64_t v = (packed << shift) | ((0x30 * kOnes) >> (64 - shift));
            v = ((v & 0x0F * kOnes) * 2561) >> 8;
            v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
            v = ((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
            const float value = float(uint32_t(v)) / kTens[point < 0 ? 0 : stop - 1 - point];
            out = negative ? -value : value;
            return p + stop;
        }
    }
    uint32_t mantissa = 0;
    int digits = 0, fraction = -1;
    for (; p < end; ++p) {
        const unsigned digit = unsigned(static_cast<unsigned char>(*p)) - '0';
        if (digit < 10) {
            mantissa = mantissa * 10 + digit;
            ++digits;
            fraction += fraction >= 0;
        } else if (*p == '.' && fraction < 0) {
            fraction = 0;
        } else {
            break;
        }
    }
    if (digits == 0 || digits > 7 || !ends(p)) return nullptr;
    const float v = float(mantissa) / kTens[std::max(0, fraction)];
    out = negative ? -v : v;
    return p;
}

// The usual data line from `p`: blanks, three plain decimals separated by blanks, blanks, and the
// line's end. Where the next line starts (or `end` + 1 after the last), with the three values; nothing
// for any other line, which the full grammar then reads.
const char* plainColourLine(const char* p, const char* const end, float values[3]) {
    const auto skipBlanks = [&] {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
    };
    for (int i = 0; i < 3; ++i) {
        skipBlanks();
        if (!(p = plainDecimalAt(p, end, values[i]))) return nullptr;
    }
    skipBlanks();
    if (p < end && !isCubeNewline(*p)) return nullptr;
    return p + 1;
}

// The same grammar as the text parser below over ASCII bytes, without making a string of the
// file.
void parseCubeLines(const char* p, const char* const end, CubeLines& out) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const auto startsWith = [](const char* a, const char* b, const char* word) {
        const size_t n = std::strlen(word);
        return size_t(b - a) >= n && std::memcmp(a, word, n) == 0;
    };
    std::vector<float>& data = out.data;
    while (p <= end) {
        // Nearly every line of a cube is a colour in plain decimals, read in one pass.
        float colour[3];
        if (const char* next = plainColourLine(p, end, colour)) {
            if (data.size() > kMostEntries * 4) {
                out.failed = true;
                return;
            }
            addColour(data, colour);
            p = next;
            continue;
        }
        const char* lineEnd = p;
        while (lineEnd < end && !isCubeNewline(*lineEnd))
            ++lineEnd;
        const char* a = p;
        const char* b = lineEnd;
        p = lineEnd + 1;
        while (a < b && blank(*a))
            ++a;
        while (b > a && blank(b[-1]))
            --b;
        if (a == b || *a == '#') continue;
        if (b - a >= 11 && [&] {
                for (int i = 0; i < 11; ++i)
                    if (std::toupper(static_cast<unsigned char>(a[i])) != "LUT_3D_SIZE"[i]) return false;
                return true;
            }()) {
            const char* last = b;
            while (last > a && !blank(last[-1]))
                --last;
            const QString piece = QString::fromLatin1(last, b - last);
            if (!isInteger(piece)) continue;
            bool ok = false;
            const long long v = piece.toLongLong(&ok);
            if (!ok || v < 1 || v > 128) {
                out.failed = true;
                return;
            }
            out.size = int(v);
            continue;
        }
        if (startsWith(a, b, "TITLE") || startsWith(a, b, "DOMAIN_MIN") || startsWith(a, b, "DOMAIN_MAX") ||
            startsWith(a, b, "LUT_1D_SIZE"))
            continue;
        float values[3];
        int count = 0;
        const char* q = a;
        while (q < b && count < 3) {
            while (q < b && blank(*q))
                ++q;
            const char* start = q;
            while (q < b && !blank(*q))
                ++q;
            if (q == start) break;
            // A leading "+" is a sign like "-"; from_chars takes only the latter.
            const char* digits = *start == '+' && q - start > 1 && start[1] != '-' ? start + 1 : start;
            float v = 0;
            if (plainDecimalAt(digits, q, v) == q) {
                values[count++] = v;
                continue;
            }
            const auto r = std::from_chars(digits, q, v);
            // A value that is not a finite number is not a colour.
            if (r.ec != std::errc() || r.ptr != q || !std::isfinite(v)) continue;
            values[count++] = v;
        }
        if (count < 3) continue;
        if (data.size() > kMostEntries * 4) {
            out.failed = true;
            return;
        }
        addColour(data, values);
    }
}

// A large file is read in stretches of whole lines on the row pool and the stretches joined in
// order: a 64³ cube's first frame waits for a fraction of its parse.
std::optional<LUTService::Cube> parseAsciiCube(const QByteArray& bytes) {
    const char* const begin = bytes.constData();
    const char* const end = begin + bytes.size();
    constexpr qsizetype kStretchBytes = qsizetype(1) << 20;
    const int stretches = int(std::clamp<qsizetype>(bytes.size() / kStretchBytes, 1, 64));
    // Stretch i covers [bounds[i], bounds[i + 1]); every bound but the ends follows a line end.
    std::vector<const char*> bounds{begin};
    for (int i = 1; i < stretches; ++i) {
        const char* at = std::max(bounds.back(), begin + bytes.size() * i / stretches);
        while (at < end && !isCubeNewline(*at))
            ++at;
        bounds.push_back(at < end ? at + 1 : end);
    }
    bounds.push_back(end);
    std::vector<CubeLines> parts(static_cast<size_t>(stretches));
    parallelRows(stretches, [&](int first, int last) {
        for (int i = first; i < last; ++i) {
            // Every stretch but the last ends just after a line end, which the parse would
            // otherwise take for the start of one more (empty) line.
            const char* stop = i + 1 < stretches && bounds[i + 1] > bounds[i] ? bounds[i + 1] - 1 : bounds[i + 1];
            parts[size_t(i)].data.reserve(size_t(stop - bounds[i]) / 6);
            parseCubeLines(bounds[i], stop, parts[size_t(i)]);
        }
    }, 1);
    int size = 0;
    size_t total = 0;
    for (const CubeLines& part : parts) {
        if (part.failed) return std::nullopt;
        if (part.size) size = part.size;
        total += part.data.size();
    }
    if (size < 1 || total != size_t(size) * size * size * 4) return std::nullopt;
    QByteArray data(qsizetype(total * sizeof(float)), Qt::Uninitialized);
    char* at = data.data();
    for (const CubeLines& part : parts) {
        std::memcpy(at, part.data.data(), part.data.size() * sizeof(float));
        at += part.data.size() * sizeof(float);
    }
    return LUTService::Cube{size, std::move(data)};
}

} // namespace

LUTService& LUTService::shared() {
    static LUTService& service = [] () -> LUTService& {
        static LUTService made;
        made.warmUp();
        return made;
    }();
    return service;
}

void LUTService::warmUp() {
    QThreadPool::globalInstance()->start([this] {
        for (const QString& name : listLUTs()) {
            {
                std::lock_guard cacheLock(cacheMutex_);
                if (cacheBytes_ >= kCacheBudget) return;
            }
            (void)cubeOf(name);
        }
    });
}

LUTService::LUTService() = default;

LUTService::LUTService(QString directory) : directory_(std::move(directory)) {}

QString LUTService::lutDirectory() const {
    const QString dir = directory_ ? *directory_ : applicationSupportDirectory() + QStringLiteral("/LUTs");
    (void)createDirectory(dir);
    return dir;
}

std::optional<QString> LUTService::libraryName(const QString& name) {
    QString last = name;
    while (last.size() > 1 && last.endsWith(u'/'))
        last.chop(1);
    if (last != QStringLiteral("/")) last = last.mid(last.lastIndexOf(u'/') + 1);
    last.replace(u'/', u'_').replace(u'\\', u'_');
    if (last.isEmpty() || last.startsWith(u'.')) return std::nullopt;
    return last;
}

Result<QString> LUTService::importLUT(const QUrl& source) {
    const auto name = libraryName(source.fileName());
    if (!name) return Failure{invalidName(source.fileName())};
    // Only a LUT is taken in: the file is read and parsed here, before anything is copied, so a
    // file that is not one is refused at once and the frames never pay for finding that out.
    const QString from = source.toLocalFile();
    if (QFileInfo(from).isFile() && QFileInfo(from).size() > kMaxFileBytes)
        return Failure{Error{kErrorKind, *name, kTooLarge}};
    const auto text = readFile(from);
    if (!text) return Failure{text.error()};
    std::optional<Cube> cube = parseCube(text.value());
    if (!cube) return Failure{Error{kErrorKind, *name, kNotALUT}};
    std::lock_guard lock(lock_);
    const QString stored = lutDirectory() + u'/' + *name;
    // Copied beside the destination and renamed over it only once complete, so a failed copy
    // keeps the earlier file of that name.
    const auto copied = copyFileReplacing(from, stored);
    forget(*name);
    if (!copied) return Failure{copied.error()};
    // The cube parsed above serves the frames of the stored copy.
    if (const auto state = fileState(stored))
        remember({*name, *state, qHash(QByteArrayView(text.value())), std::move(cube)});
    return *name;
}

std::vector<QString> LUTService::listLUTs() const {
    std::lock_guard lock(lock_);
    std::vector<QString> names;
    for (const QString& n : QDir(lutDirectory()).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (n.toLower().endsWith(QStringLiteral(".cube"))) names.push_back(n);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QStringView(a).compare(QStringView(b), Qt::CaseSensitive) < 0;
    });
    return names;
}

Result<void> LUTService::deleteLUT(const QString& given) {
    const auto name = libraryName(given);
    if (!name) return Failure{invalidName(given)};
    std::lock_guard lock(lock_);
    const auto removed = removeFile(lutDirectory() + u'/' + *name);
    forget(*name);
    return removed;
}

size_t LUTService::CacheEntry::bytes() const {
    // A failure costs its entry, so failures leave the cache like cubes do.
    return 256 + (cube ? size_t(cube->data.size()) : 0);
}

std::optional<LUTService::FileState> LUTService::fileState(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto ns = [](const timespec& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return FileState{qint64(st.st_size), ns(st.st_mtim), ns(st.st_ctim), quint64(st.st_ino)};
}

void LUTService::remember(CacheEntry entry) {
    std::lock_guard cacheLock(cacheMutex_);
    std::erase_if(cache_, [&](const CacheEntry& e) {
        if (e.name != entry.name) return false;
        cacheBytes_ -= e.bytes();
        return true;
    });
    cacheBytes_ += entry.bytes();
    cache_.push_front(std::move(entry));
    while (cacheBytes_ > kCacheBudget && cache_.size() > 1) {
        cacheBytes_ -= cache_.back().bytes();
        cache_.pop_back();
    }
}

void LUTService::forget(const QString& name) {
    std::lock_guard lock(cacheMutex_);
    for (auto it = cache_.begin(); it != cache_.end();) {
        if (it->name == name) {
            cacheBytes_ -= it->bytes();
            it = cache_.erase(it);
        } else {
            ++it;
        }
    }
}

int LUTService::parses() const {
    std::lock_guard lock(cacheMutex_);
    return parses_;
}

std::optional<LUTService::Cube> LUTService::cubeOf(const QString& name) {
    const auto lookUp = [&](const FileState& state) -> std::optional<std::optional<Cube>> {
        std::lock_guard cacheLock(cacheMutex_);
        for (auto it = cache_.begin(); it != cache_.end(); ++it)
            if (it->name == name && it->state == state) {
                cache_.splice(cache_.begin(), cache_, it);
                return it->cube;
            }
        return std::nullopt;
    };
    std::optional<FileState> state;
    {
        std::lock_guard lock(lock_);
        state = fileState(lutDirectory() + u'/' + name);
    }
    if (!state) return std::nullopt;
    if (auto known = lookUp(*state)) return std::move(*known);
    // One reader at a time: a thread that waited here finds what the one before it read.
    std::lock_guard parsing(parseMutex_);
    if (auto known = lookUp(*state)) return std::move(*known);
    if (state->size > kMaxFileBytes) {
        remember({name, *state, 0, std::nullopt});
        return std::nullopt;
    }
    QByteArray text;
    {
        std::lock_guard lock(lock_);
        const QString path = lutDirectory() + u'/' + name;
        const auto read = readFile(path);
        if (!read) return std::nullopt;
        text = read.value();
        // What was read is what the state says only if the file did not change meanwhile.
        if (const auto after = fileState(path)) state = after;
    }
    const size_t hash = qHash(QByteArrayView(text));
    std::optional<Cube> cube;
    bool found = false;
    {
        // The same content under another name or state (copied, touched) needs no parse.
        std::lock_guard cacheLock(cacheMutex_);
        for (const CacheEntry& e : cache_)
            if (e.contentHash == hash && e.state.size == qint64(text.size())) {
                cube = e.cube;
                found = true;
                break;
            }
    }
    if (!found) {
        cube = parseCube(text);
        std::lock_guard cacheLock(cacheMutex_);
        ++parses_;
    }
    remember({name, *state, hash, cube});
    return cube;
}

std::unique_ptr<Filter> LUTService::loadLUT(const QString& given) {
    const auto name = libraryName(given);
    if (!name) return nullptr;
    const std::optional<Cube> cube = cubeOf(*name);
    if (!cube) return nullptr;
    std::unique_ptr<Filter> filter =
        FilterRegistry::shared().createFilter(QStringLiteral("CIColorCubeWithColorSpace"));
    if (!filter) return nullptr;
    filter->setValue(QStringLiteral("inputCubeDimension"), double(cube->size));
    filter->setValue(QStringLiteral("inputCubeData"), cube->data);
    filter->setValue(QStringLiteral("inputColorSpace"), QByteArray("sRGB"));
    return filter;
}

std::optional<LUTService::Cube> LUTService::parseCube(const QByteArray& bytes) {
    if (isAsciiText(bytes)) return parseAsciiCube(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    int size = 0;
    std::vector<float> data;
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start <= n) {
        qsizetype end = start;
        while (end < n && !isNewline(text[end]))
            ++end;
        const QStringView line = trimmed(QStringView(text).mid(start, end - start));
        start = end + 1;
        if (line.toString().toUpper().startsWith(QStringLiteral("LUT_3D_SIZE"))) {
            const auto parts = pieces(line);
            if (parts.empty() || !isInteger(parts.back())) continue;
            bool ok = false;
            const long long v = parts.back().toLongLong(&ok);
            if (!ok || v < 1 || v > 128) return std::nullopt;
            size = int(v);
            continue;
        }
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(QStringLiteral("TITLE")) ||
            line.startsWith(QStringLiteral("DOMAIN_MIN")) || line.startsWith(QStringLiteral("DOMAIN_MAX")) ||
            line.startsWith(QStringLiteral("LUT_1D_SIZE")))
            continue;
        float values[3];
        int count = 0;
        for (QStringView piece : pieces(line)) {
            bool ok = false;
            const float v = piece.toFloat(&ok);
            // A value that is not a finite number is not a colour.
            if (!ok || !std::isfinite(v)) continue;
            values[count++] = v;
            if (count == 3) break;
        }
        if (count < 3) continue;
        if (data.size() > kMostEntries * 4) return std::nullopt;
        addColour(data, values);
    }
    if (size < 1 || data.size() != size_t(size) * size * size * 4) return std::nullopt;
    return Cube{
        size, QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size() * sizeof(float)))};
}

} // namespace cutova
