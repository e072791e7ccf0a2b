// The hidden temporary movies of exports still being written, recorded so that a later launch
// removes what an export left behind when its process ended mid-way (a crash, a kill, a power
// cut). Each export keeps one small record in "<caches>/Unfinished exports" naming its temporary
// file by path and identity (device and inode), and holds a lock on the record while it runs.
// At launch, only records whose lock nobody holds are acted on, and a file is removed only when it
// is still that very file, a regular file of this user with the ".part" name: a running export of
// another instance, or a file someone put in its place, is never touched. Any thread.
#pragma once

#include <QString>

#include <memory>

namespace cutova {

class UnfinishedExportRecord {
  public:
    // Records the temporary file (which must exist) for the life of this object; a record that
    // cannot be written leaves only the launch clean-up without this file, nothing else.
    explicit UnfinishedExportRecord(const QString& temporaryPath);
    // Drops the record: the export ended and dealt with its file itself.
    ~UnfinishedExportRecord();
    UnfinishedExportRecord(const UnfinishedExportRecord&) = delete;
    UnfinishedExportRecord& operator=(const UnfinishedExportRecord&) = delete;

  private:
    QString recordPath_;
    int fd_ = -1;
};

// The folder of the records: "<caches>/Unfinished exports".
QString unfinishedExportsDirectory();

// Removes the temporary files of exports whose process has ended without finishing them, and
// their records. Returns how many files were removed. Called once at launch.
int removeUnfinishedExports();

} // namespace cutova
