// LUTService: the user's library of colour look-up tables (".cube" files) in "LUTs" under the
// application's data folder. It imports (copies) files into the library, lists and deletes them
// by file name, and turns one into a configured colour-cube filter for the LUT effect. A file
// that is not a LUT is refused at import, and the cube of an imported file is parsed there, off
// the frame path. Parsed cubes, and files that turned out not to be LUTs, are kept in a small
// cache keyed by name, file size, modification and change times and file number, and found
// again by a hash of the content: a file changed on disk in any way is read again on the next
// frame, a deleted one stops applying, and a file that is not a LUT is read once, not on every
// frame. Files larger than the largest cube needs are refused unread. The cache is bounded by
// bytes and dropped for a name on import and delete. One shared instance; any thread (the LUT
// browser on the main thread, the LUT effect on render threads).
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
    static inline const QString kNotALUT = QStringLiteral("The file is not a 3D LUT in the .cube format");
    static inline const QString kTooLarge = QStringLiteral("The file is too large to be a LUT");
    // The largest ".cube" file read: a 128³ cube at 64 bytes a line, with room for a header.
    static constexpr qint64 kMaxFileBytes = qint64(128 * 128 * 128) * 64 + (qint64(1) << 20);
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
    // only once the copy is complete; returns the stored name. A file that is not a LUT (or is
    // larger than any LUT) is refused and nothing is copied.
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
    // numbers separated by spaces or tabs per entry. None when the size or the entry count is
    // wrong.
    static std::optional<Cube> parseCube(const QByteArray& text);

    // Reads and parses the library's cubes on a worker thread, until the cache is full, so that
    // the first frames with a LUT effect after a start find their cube parsed. The shared
    // instance does this when it is made.
    void warmUp();

    // How many files were read and parsed since the service was made (for tests and benches).
    int parses() const;

  private:
    // What is known of a file without reading it.
    struct FileState {
        qint64 size = 0;
        qint64 modified = 0; // nanoseconds
        qint64 changed = 0;  // status change, nanoseconds: moves on every write, whatever mtime says
        quint64 inode = 0;
        bool operator==(const FileState&) const = default;
    };
    struct CacheEntry {
        QString name;
        FileState state;
        size_t contentHash = 0;
        std::optional<Cube> cube; // none: not a LUT
        size_t bytes() const;
    };
    static std::optional<FileState> fileState(const QString& path);
    // The cube of the stored file `name` (none when it is not a LUT), from the cache or read and
    // parsed now.
    std::optional<Cube> cubeOf(const QString& name);
    void remember(CacheEntry entry);
    void forget(const QString& name);

    std::optional<QString> directory_;
    mutable std::mutex lock_;
    mutable std::mutex cacheMutex_;
    std::mutex parseMutex_; // one file read and parsed at a time: others wanting it wait for it
    std::list<CacheEntry> cache_;
    size_t cacheBytes_ = 0;
    int parses_ = 0;
};

} // namespace cutova
