// LUTService: the user's library of colour look-up tables (".cube" files) in "LUTs" under the
// application's data folder. It imports (copies) files into the library, lists and deletes them
// by file name, and turns one into a configured colour-cube filter for the LUT effect. Parsed
// cubes are kept in a small cache keyed by name, file size and modification time, so a file
// changed on disk is read again on the next frame and a deleted one stops applying; the cache is
// bounded by bytes and dropped for a name on import and delete. One shared instance; any thread
// (the LUT browser on the main thread, the LUT effect on render threads).
#pragma once

#include "foundation/Result.h"
#include "image/Filter.h"

#include <QUrl>

#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace cutova {

class LUTService {
  public:
    // The error of a name that cannot be a LUT file name.
    static inline const QString kErrorKind = QStringLiteral("LUTService");
    static inline const QString kInvalidName = QStringLiteral("Invalid LUT filename");
    // Parsed cubes kept at most: about two of the largest (128³) cubes, or dozens of usual ones.
    static constexpr size_t kCacheBudget = size_t(64) << 20;

    static LUTService& shared();
    // The library in "<application support>/LUTs".
    LUTService();
    // The library in `directory` (tests).
    explicit LUTService(QString directory);

    // The library folder, created when missing (an error creating it is left to the operations).
    QString lutDirectory() const;
    // Copies the file into the library under its own file name, replacing a file of that name
    // only once the copy is complete; returns the stored name.
    Result<QString> importLUT(const QUrl& source);
    // The stored names ending in ".cube" (any case), in plain character order.
    std::vector<QString> listLUTs() const;
    // Removes the stored file; a missing file is an error.
    Result<void> deleteLUT(const QString& name);
    // A new "CIColorCubeWithColorSpace" filter of the stored file, without an input image; null
    // when the name is invalid, the file cannot be read or parsed, or the filter is missing.
    std::unique_ptr<Filter> loadLUT(const QString& name);

    // The name a given name stands for in the library: its last path component with "/" and "\"
    // made "_". None for "", ".", ".." and names starting with "." (which could reach outside
    // the library or hide a file).
    static std::optional<QString> libraryName(const QString& name);

    struct Cube {
        int size = 0;
        QByteArray data; // size³ RGBA floats, red fastest, alpha 1
    };
    // A ".cube" text: LUT_3D_SIZE (any case, 1…128; the last valid line counts), comments,
    // TITLE, DOMAIN_MIN/MAX and LUT_1D_SIZE lines ignored, one data line of at least three
    // space-separated numbers per entry. None when the size or the entry count is wrong.
    static std::optional<Cube> parseCube(const QByteArray& text);

  private:
    struct CacheEntry {
        QString name;
        qint64 fileSize = 0;
        qint64 modified = 0; // nanoseconds
        Cube cube;
    };
    void forget(const QString& name);

    std::optional<QString> directory_;
    mutable std::mutex lock_;
    std::mutex cacheMutex_;
    std::list<CacheEntry> cache_;
    size_t cacheBytes_ = 0;
};

} // namespace cutova
