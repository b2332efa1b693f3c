// The backups the restore page offers: real archives in a target folder, and a real log.
#include "app/backup_list.h"
#include "app/remote_backups.h"
#include "jobs/backup_log.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <cstring>
#include <gtest/gtest.h>

namespace vorlune::testing {
namespace {

QDateTime At(const char* text) {
  return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

class BackupListTest : public ::testing::Test {
protected:
  // An archive of `entries` files at `name`, last written at `written`.
  std::string Backup(const std::string& name, int entries, const char* written) {
    FileList files;
    for (int i = 0; i < entries; ++i)
      files.push_back({"tree-" + name + "/f" + std::to_string(i) + ".txt", Text(100)});
    WriteTree(dir_.File("sources"), files);
    const std::string path = dir_.File(name);
    BuildArchive(dir_.File("sources/tree-" + name), path, {});
    Date(path, written);
    return path;
  }
  static void Date(const std::string& path, const char* written) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(At(written), QFileDevice::FileModificationTime));
  }
  void Log(const char* stamp, const QString& status, const std::string& archive,
           const QString& copyTo = {}, const QString& copyResult = {}) {
    const QDateTime moment = At(stamp);
    QFile log(jobs::LogFileName(QString::fromStdString(dir_.Path()), moment.date()));
    ASSERT_TRUE(log.open(QIODevice::Append));
    log.write(jobs::LogRecord(jobs::RunStamp(moment), status, "/data/*.*",
                              QString::fromStdString(archive), 0, {}, {}, 0, {}, copyTo,
                              copyResult));
  }

  TempDir dir_;
};

// Newest first; the result of the run that wrote each archive, not of a later run that
// failed and left it; an archive that cannot be read and one that is gone are listed with
// their reasons; archives of other names and part files are not backups of the plan.
TEST_F(BackupListTest, ListsEverySlotNewestFirstWithTheLoggedResult) {
  std::filesystem::create_directories(dir_.File("Log/Vorlune"));
  for (const char* folder : {"target", "elsewhere"})
    std::filesystem::create_directories(dir_.File(folder));
  const std::string month7 = Backup("target/Data-M-07.zip", 2, "2011-03-07T23:31:00");
  const std::string monday = Backup("target/Data-D-Mon.zip", 3, "2011-03-08T23:31:00");
  const std::string damaged = dir_.Write("target/Data-M-08.zip", "no archive at all");
  Date(damaged, "2011-03-09T23:31:00");
  const std::string gone = dir_.File("target/Data-M-09.zip");
  Backup("target/Other.zip", 1, "2011-03-10T00:00:00");
  dir_.Write("target/Data-M-10.zip.part", "half");
  const std::string added = Backup("elsewhere/old.zip", 1, "2011-01-01T12:00:00");
  Log("2010-12-31T23:30:00", jobs::StatusFailed, added);
  Log("2011-03-06T23:30:00", jobs::StatusOk, gone);
  Log("2011-03-07T23:30:00", jobs::StatusOk, month7);
  Log("2011-03-07T23:35:00", jobs::StatusCancelled, month7);
  Log("2011-04-07T23:30:00", jobs::StatusFailed, month7);

  const QList<app::TBackupCopy> copies =
      app::ListBackups(QString::fromStdString(dir_.File("target")), "Data",
                       {QString::fromStdString(added), QString::fromStdString(month7)},
                       QString::fromStdString(dir_.Path()));

  struct Expected {
    std::string path;
    const char* slot;
    const char* written;
    int entries;
    const char* result;
    const char* problem; // the start of the reason
  };
  const Expected expected[] = {
      {damaged, "M-08", "2011-03-09T23:31:00", -1, "not in the log", "The archive cannot be read"},
      {monday, "D-Mon", "2011-03-08T23:31:00", 3, "not in the log", ""},
      {month7, "M-07", "2011-03-07T23:31:00", 2, "OK", ""},
      {gone, "M-09", "2011-03-06T23:30:00", -1, "OK", "The archive is missing."},
      {added, "added", "2011-01-01T12:00:00", 1, "Failed", ""},
  };
  ASSERT_EQ(copies.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const app::TBackupCopy& copy = copies[static_cast<qsizetype>(i)];
    const Expected& want = expected[i];
    SCOPED_TRACE(want.path);
    EXPECT_EQ(copy.Path.toStdString(), want.path);
    EXPECT_EQ(copy.Slot, want.slot);
    EXPECT_EQ(copy.Written, At(want.written));
    EXPECT_EQ(copy.Entries, want.entries);
    EXPECT_EQ(copy.ResultText(), want.result);
    EXPECT_EQ(copy.Problem.left(qsizetype(std::strlen(want.problem))), want.problem);
    EXPECT_EQ(copy.Readable(), *want.problem == 0);
  }
  EXPECT_EQ(copies[2].Size, static_cast<qint64>(std::filesystem::file_size(month7)));
}

// A remote backup takes the result of the copy that put it there, not of a later copy that
// failed and left it, and the entry count of the local archive it is a copy of; a remote
// archive that differs from the local one of its slot, or that no log names, has no count.
TEST_F(BackupListTest, RemoteBackupsTakeTheLoggedCopyAndTheEntriesOfTheLocalArchive) {
  std::filesystem::create_directories(dir_.File("Log/Vorlune"));
  std::filesystem::create_directories(dir_.File("target"));
  const std::string month7 = Backup("target/Data-M-07.zip", 2, "2011-03-07T23:31:00");
  const std::string monday = Backup("target/Data-D-Mon.zip", 3, "2011-03-08T23:31:00");
  const std::string year = Backup("target/Data-Y-03-07.zip", 4, "2011-03-07T23:31:00");
  const qint64 month7Size = static_cast<qint64>(std::filesystem::file_size(month7));
  const qint64 yearSize = static_cast<qint64>(std::filesystem::file_size(year));
  const QString folder = "nas:backups";
  const auto remote = [&](const char* name) { return folder + "/" + name; };
  const QString ok = "OK, size and md5 match";
  Log("2011-03-01T23:30:00", jobs::StatusOk, monday, remote("Data-D-Mon.zip"), ok);
  Log("2011-03-07T23:30:00", jobs::StatusOk, month7, remote("Data-M-07.zip"), ok);
  Log("2011-03-07T23:30:00", jobs::StatusFailed, year, remote("Data-Y-03-07.zip"),
      jobs::StatusFailed);
  Log("2011-03-08T23:30:00", jobs::StatusFailed, monday, remote("Data-D-Mon.zip"),
      jobs::StatusFailed);
  const auto utc = [](const char* local) { return At(local).toUTC(); };
  const std::vector<jobs::TRemoteArchive> listed = {
      {"Data-D-Mon.zip", remote("Data-D-Mon.zip"), 900, utc("2011-03-01T23:31:00")},
      {"Data-M-07.zip", remote("Data-M-07.zip"), month7Size, utc("2011-03-07T23:31:00")},
      {"Data-Y-03-07.zip", remote("Data-Y-03-07.zip"), yearSize, utc("2011-03-07T23:31:00")},
      {"Data-M-06.zip", remote("Data-M-06.zip"), 700, utc("2011-02-07T23:31:00")},
  };
  const QString logRoot = QString::fromStdString(dir_.Path());
  const QList<app::TBackupCopy> local =
      app::ListBackups(QString::fromStdString(dir_.File("target")), "Data", {}, logRoot);
  const QList<app::TBackupCopy> copies =
      app::WithLoggedCopies(app::RemoteBackups(folder, "Data", listed, {}), logRoot, local);

  const struct {
    const char* slot;
    const char* result;
    int entries;
  } expected[] = {
      {"D-Mon", "OK", -1},
      {"M-07", "OK", 2},
      {"Y-03-07", "Failed", -1},
      {"M-06", "not in the log", -1},
  };
  ASSERT_EQ(copies.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const app::TBackupCopy& copy = copies[static_cast<qsizetype>(i)];
    SCOPED_TRACE(expected[i].slot);
    EXPECT_EQ(copy.Slot, expected[i].slot);
    EXPECT_TRUE(copy.Remote);
    EXPECT_EQ(copy.ResultText(), expected[i].result);
    EXPECT_EQ(copy.Entries, expected[i].entries);
  }
}

TEST(SlotOfArchive, NamesTheSlotOfEachArchiveOfTheBaseName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Data.zip", "single"},
      {"Data-D-Mon.zip", "D-Mon"},
      {"Data-M-07.zip", "M-07"},
      {"Data-Y-03-07.zip", "Y-03-07"},
      {"Data-A-11-03-07.zip", "A-11-03-07"},
      {"Data-M-7.zip", ""},
      {"Data-X.zip", ""},
      {"Database.zip", ""},
      {"Data-M-07.zip.part", ""},
      {"data-M-07.zip", ""},
  };
  for (const auto& [name, slot] : cases)
    EXPECT_EQ(app::SlotOfArchive(name, "Data"), slot) << name;
}

} // namespace
} // namespace vorlune::testing
