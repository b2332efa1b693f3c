// `vorlune --restore`, run as a person or a script runs it, against backups the program made.
#include "app/restore_command.h"
#include "app/startup.h"
#include "jobs/backup_job.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/temp_dir.h"

#include <QProcess>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

class RestoreCommandTest : public ::testing::Test {
protected:
  RestoreCommandTest() {
    WriteTree(dir_.File("source"), {{"notes.txt", "archived notes"},
                                    {"old.txt", "archived old"},
                                    {"docs/a.txt", "alpha"},
                                    {"docs/deep/b.txt", "beta"},
                                    {"docs/empty/", ""}});
    DateFiles(dir_.File("source"));
    // Each folder a time of its own, set after what it holds was written.
    int age = 100;
    for (const char* folder : {"docs/deep", "docs/empty", "docs"})
      fs::last_write_time(dir_.File(std::string("source/") + folder),
                          fs::file_time_type::clock::now() - hours(24 * (age += 17)));
    fs::create_directories(dir_.File("app/Log/Vorlune"));
    backup_ = Backup("home");
  }
  // A backup of source/ made by the program's backup job, encrypted when `password` is given.
  std::string Backup(const QString& baseName, const std::string& password = {}) const {
    jobs::TBackupInputs inputs;
    inputs.sourceDirectory = QString::fromStdString(dir_.File("source"));
    inputs.targetDirectory = QString::fromStdString(dir_.File("backups"));
    inputs.baseName = baseName;
    inputs.periodIndex = 0;
    inputs.password = password;
    jobs::TBackupJob job(QString::fromStdString(dir_.File("app")),
                         [] { return QDateTime::currentDateTime(); });
    const jobs::TBackupOutcome outcome = job.Run(inputs, jobs::TRunMode::rmUnattended);
    EXPECT_EQ(outcome.Status, jobs::TRunStatus::rsOk) << outcome.Error.toStdString();
    return jobs::ArchiveFileName(inputs, QDate::currentDate()).toStdString();
  }
  // The program with `arguments`, and VZIP_PASSWORD when `password` is given.
  Finished Vorlune(const QStringList& arguments, const char* password = nullptr) const {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("VZIP_PASSWORD");
    if (password)
      environment.insert("VZIP_PASSWORD", password);
    // No window system is ever needed.
    environment.insert("QT_QPA_PLATFORM", "no-such-platform");
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(program_), arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
  }
  Finished Restore(const std::string& archive, QStringList more = {},
                   const char* password = nullptr) const {
    return Vorlune(QStringList{"--restore", QString::fromStdString(archive), "--to",
                               QString::fromStdString(dir_.File("out"))} +
                       more,
                   password);
  }

  TempDir dir_;
  std::string backup_;
  std::string program_ = VORLUNE_PATH;
};

bool Says(const Finished& run, const std::string& line) {
  return ("\n" + run.out).find("\n" + line + "\n") != std::string::npos;
}

// The default keeps what was edited since the backup and brings back what is older.
TEST_F(RestoreCommandTest, NewerWorkInTheDestinationIsKeptAndOlderFilesReplaced) {
  dir_.Write("out/notes.txt", "edited since");
  dir_.Write("out/old.txt", "older still");
  fs::last_write_time(dir_.File("out/old.txt"),
                      fs::last_write_time(dir_.File("source/old.txt")) - hours(24));

  const Finished run = Restore(backup_);

  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Says(run, "notes.txt: kept, the file on disk is newer")) << run.out;
  EXPECT_TRUE(Says(run, "old.txt: replaced the older file on disk")) << run.out;
  EXPECT_EQ(ReadFile(dir_.File("out/notes.txt")), "edited since");
  EXPECT_EQ(ReadFile(dir_.File("out/old.txt")), "archived old");
  EXPECT_EQ(ReadFile(dir_.File("out/docs/deep/b.txt")), "beta");
}

// --never keeps even an older file; --always rolls a newer one back.
TEST_F(RestoreCommandTest, TheOverwritePolicyIsChosenOnTheCommandLine) {
  const struct {
    const char* policy;
    const char* notes; // out/notes.txt afterwards
    const char* line;
  } cases[] = {{"never", "older", "notes.txt: kept, files on disk are never overwritten"},
               {"always", "archived notes", "notes.txt: replaced the older file on disk"}};
  for (const auto& c : cases) {
    dir_.Write("out/notes.txt", "older");
    fs::last_write_time(dir_.File("out/notes.txt"),
                        fs::last_write_time(dir_.File("source/notes.txt")) - hours(24));
    const Finished run = Restore(backup_, {"--overwrite", c.policy});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Says(run, c.line)) << run.out;
    EXPECT_EQ(ReadFile(dir_.File("out/notes.txt")), c.notes);
  }
}

// A mask that names a folder brings back what it holds; nothing else comes out.
TEST_F(RestoreCommandTest, OnlyTheChosenEntriesComeOut) {
  const Finished run = Restore(backup_, {"--only", "docs/deep", "--only", "NOTES.TXT"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "All files were added and extracted successfully.\n");
  std::vector<std::string> restored;
  for (const auto& [name, where] : ListTree(dir_.File("out")))
    restored.push_back(name);
  EXPECT_EQ(restored,
            (std::vector<std::string>{"docs/", "docs/deep/", "docs/deep/b.txt", "notes.txt"}));
}

// Folders come back with the times they had when they were backed up, not the restore's.
TEST_F(RestoreCommandTest, FoldersKeepTheirArchivedTimes) {
  const Finished run = Restore(backup_);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  for (const char* folder : {"docs", "docs/deep", "docs/empty"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(
                  fs::last_write_time(dir_.File(std::string("out/") + folder))),
              std::chrono::floor<std::chrono::seconds>(
                  fs::last_write_time(dir_.File(std::string("source/") + folder))));
  }
}

TEST_F(RestoreCommandTest, AnEncryptedBackupOpensWithThePasswordFromTheEnvironment) {
  const std::string locked = Backup("locked", "s3cret pass");
  const struct {
    const char* password;
    int status;
    const char* says;
  } cases[] = {
      {"s3cret pass", 0, "All files were added and extracted successfully."},
      {"not it", 1, "notes.txt: the password is wrong"},
      {nullptr, 1, "notes.txt: no password was given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    RemoveTree(dir_.File("out"));
    const Finished run = Restore(locked, {}, c.password);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_TRUE(Says(run, c.says)) << run.out;
    EXPECT_EQ(fs::exists(dir_.File("out/notes.txt")), c.status == 0);
  }
}

// 1 when anything asked for stays out (a mask that takes nothing too), 2 when the archive
// cannot be read or the command is not understood.
TEST_F(RestoreCommandTest, TheExitStatusSaysWhetherEverythingCameOut) {
  dir_.Write("garbage.zip", "not an archive at all");
  dir_.Write("out/old.txt/mine.txt", "a folder where the file belongs");
  const struct {
    QStringList arguments;
    int status;
  } cases[] = {
      {{"--restore", QString::fromStdString(backup_), "--to",
        QString::fromStdString(dir_.File("out"))},
       1},
      {{"--restore", QString::fromStdString(dir_.File("missing.zip")), "--to",
        QString::fromStdString(dir_.File("elsewhere"))},
       2},
      {{"--restore", QString::fromStdString(dir_.File("garbage.zip")), "--to",
        QString::fromStdString(dir_.File("elsewhere"))},
       2},
      {{"--restore", QString::fromStdString(backup_), "--to",
        QString::fromStdString(dir_.File("elsewhere")), "--only", "mistyped.txt"},
       1},
      {{"--restore", QString::fromStdString(backup_)}, 2},
      {{"--restore", QString::fromStdString(backup_), "--to", "x", "--overwrite", "sometimes"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const Finished run = Vorlune(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
  }
  EXPECT_TRUE(Says(Vorlune(cases[0].arguments), "old.txt: a folder stands at its name"));
  EXPECT_TRUE(Says(Vorlune(cases[3].arguments), "mistyped.txt: no entry matches it"));
  EXPECT_FALSE(fs::exists(dir_.File("elsewhere/notes.txt")));
}

// A person recovers files while the desktop program keeps its tray: the restore takes no
// lock of the running instance's.
TEST_F(RestoreCommandTest, ARestoreRunsBesideTheDesktopProgram) {
  program_ = dir_.File("program/vorlune");
  fs::create_directories(dir_.File("program"));
  fs::copy_file(VORLUNE_PATH, program_);
  const auto running = app::CreateInstanceMutex(app::MutexName(QString::fromStdString(program_)));
  ASSERT_TRUE(running);
  const Finished run = Restore(backup_);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(ReadFile(dir_.File("out/notes.txt")), "archived notes");
}

TEST(RestoreCommandLine, ReadsWhatIsAskedAndNamesWhatIsNotUnderstood) {
  const struct {
    QStringList arguments;
    const char* error; // part of it; empty when the command is understood
  } cases[] = {
      {{"--restore", "a.zip", "--to", "d", "--only", "x", "--only", "y/", "--overwrite", "always"},
       ""},
      {{"--restore", "--to", "d"}, "no archive"},
      {{"--restore", "a.zip", "--to"}, "--to needs a value"},
      {{"--restore", "a.zip", "--to", "d", "b.zip"}, "\"b.zip\" is not understood"},
      {{"--restore", "a.zip", "--to", "d", "--verbose"}, "\"--verbose\" is not understood"},
      {{"--restore", "a.zip", "--to", "d", "--overwrite", "newest"}, "not \"newest\""},
  };
  for (const auto& c : cases) {
    const app::TRestoreCommand command = app::ParseRestoreCommand(c.arguments);
    EXPECT_TRUE(command.Error.contains(c.error)) << command.Error.toStdString();
    EXPECT_EQ(command.Error.isEmpty(), *c.error == 0) << command.Error.toStdString();
  }
  const jobs::TRestoreRequest request = app::ParseRestoreCommand(cases[0].arguments).Request;
  EXPECT_EQ(request.Archive, "a.zip");
  EXPECT_EQ(request.Target, "d");
  EXPECT_EQ(request.Only, QStringList({"x", "y/"}));
  EXPECT_EQ(request.Policy, jobs::TOverwritePolicy::opAlways);
  EXPECT_EQ(request.Mode, jobs::TRunMode::rmLeaveOut);
  EXPECT_EQ(app::ParseRestoreCommand({"--restore", "a.zip", "--to", "d"}).Request.Policy,
            jobs::TOverwritePolicy::opIfNewer);
}

} // namespace
} // namespace vorlune::testing
