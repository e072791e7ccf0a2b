#include "rendering/LUTService.h"

#include "foundation/Files.h"
#include "foundation/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <filesystem>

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

std::vector<QStringView> pieces(QStringView line) {
    std::vector<QStringView> out;
    for (QStringView piece : line.split(u' ', Qt::SkipEmptyParts))
        out.push_back(piece);
    return out;
}

bool isInteger(QStringView s) {
    qsizetype i = s.startsWith(u'+') || s.startsWith(u'-') ? 1 : 0;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i)
        if (!s[i].isDigit() || s[i].unicode() > 127) return false;
    return true;
}

} // namespace

LUTService& LUTService::shared() {
    static LUTService service;
    return service;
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
    std::lock_guard lock(lock_);
    // Copied beside the destination and renamed over it only once complete, so a failed copy
    // keeps the earlier file of that name.
    const auto copied = copyFileReplacing(source.toLocalFile(), lutDirectory() + u'/' + *name);
    forget(*name);
    if (!copied) return Failure{copied.error()};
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

void LUTService::forget(const QString& name) {
    std::lock_guard lock(cacheMutex_);
    for (auto it = cache_.begin(); it != cache_.end();) {
        if (it->name == name) {
            cacheBytes_ -= size_t(it->cube.data.size());
            it = cache_.erase(it);
        } else {
            ++it;
        }
    }
}

std::unique_ptr<Filter> LUTService::loadLUT(const QString& given) {
    const auto name = libraryName(given);
    if (!name) return nullptr;
    std::optional<Cube> cube;
    qint64 fileSize = 0, modified = 0;
    {
        std::lock_guard lock(lock_);
        const std::string path = (lutDirectory() + u'/' + *name).toStdString();
        std::error_code ec;
        fileSize = qint64(std::filesystem::file_size(path, ec));
        if (ec) return nullptr;
        modified = qint64(std::filesystem::last_write_time(path, ec).time_since_epoch().count());
        if (ec) return nullptr;
        {
            std::lock_guard cacheLock(cacheMutex_);
            for (auto it = cache_.begin(); it != cache_.end(); ++it) {
                if (it->name == *name && it->fileSize == fileSize && it->modified == modified) {
                    cube = it->cube;
                    cache_.splice(cache_.begin(), cache_, it);
                    break;
                }
            }
        }
        if (!cube) {
            const auto text = readFile(QString::fromStdString(path));
            if (!text) return nullptr;
            // Parsed outside the lock below.
            cube = Cube{-1, text.value()};
        }
    }
    if (cube->size < 0) {
        cube = parseCube(cube->data);
        if (!cube) return nullptr;
        std::lock_guard cacheLock(cacheMutex_);
        std::erase_if(cache_, [&](const CacheEntry& e) {
            if (e.name != *name) return false;
            cacheBytes_ -= size_t(e.cube.data.size());
            return true;
        });
        cache_.push_front({*name, fileSize, modified, *cube});
        cacheBytes_ += size_t(cube->data.size());
        while (cacheBytes_ > kCacheBudget && cache_.size() > 1) {
            cacheBytes_ -= size_t(cache_.back().cube.data.size());
            cache_.pop_back();
        }
    }
    std::unique_ptr<Filter> filter =
        FilterRegistry::shared().createFilter(QStringLiteral("CIColorCubeWithColorSpace"));
    if (!filter) return nullptr;
    filter->setValue(QStringLiteral("inputCubeDimension"), double(cube->size));
    filter->setValue(QStringLiteral("inputCubeData"), cube->data);
    filter->setValue(QStringLiteral("inputColorSpace"), QByteArray("sRGB"));
    return filter;
}

std::optional<LUTService::Cube> LUTService::parseCube(const QByteArray& bytes) {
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
        // More entries than the largest cube can use make the load fail anyway.
        if (data.size() > size_t(128 * 128 * 128) * 4) return std::nullopt;
        data.insert(data.end(), {values[0], values[1], values[2], 1.0f});
    }
    if (size < 1 || data.size() != size_t(size) * size * size * 4) return std::nullopt;
    return Cube{
        size, QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size() * sizeof(float)))};
}

} // namespace cutova
