#include "archiver/container/dir_manager.h"
#include "archiver/container/rollback_journal.h"
#include "jobs/backup_job.h"
#include "platform/file_stream.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/scoped_prompts.h"
#include "tests/support/temp_dir.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;
using jobs::TBackupInputs;
using jobs::TRunMode;
using jobs::TRunStatus;
using platform::TPromptResult;

const QDate Monday(2011, 3, 7);
const std::string Stamp = "07/03/2011 23:30:00";
const std::string Indent(Stamp.size() + 13, ' ');

TEST(BackupNames, TheArchiveIsNamedByItsSlot) {
  struct Case {
    int period;
    const char* target;
    const char* name;
  };
  const Case cases[] = {
      {0, "/backup", "/backup/Data.zip"},         {1, "/backup", "/backup/Data-D-Mon.zip"},
      {2, "/backup", "/backup/Data-M-07.zip"},    {2, "/backup/", "/backup/Data-M-07.zip"},
      {3, "/backup", "/backup/Data-Y-03-07.zip"}, {4, "/backup", "/backup/Data-A-11-03-07.zip"},
      {-1, "/backup", "/backup/Data.zip"},
  };
  for (const Case& c : cases) {
    TBackupInputs inputs;
    inputs.targetDirectory = c.target;
    inputs.baseName = "Data";
    inputs.periodIndex = c.period;
    EXPECT_EQ(jobs::ArchiveFileName(inputs, Monday), c.name) << c.period << " " << c.target;
  }
}

// Abbreviations that end in a dot would give "Data-D-Di..zip"; a source such as "/" gives
// no base name.
TEST(BackupNames, WeekdaySlotsCarryNoDotAndAnEmptyBaseNameIsBackup) {
  const QDate tuesday = Monday.addDays(1);
  const std::tuple<const char*, QDate, const char*> days[] = {
      {"de_DE", Monday, "-D-Mo"},  {"de_DE", tuesday, "-D-Di"},  {"fr_FR", tuesday, "-D-mar"},
      {"fr_FR", Monday, "-D-lun"}, {"en_US", tuesday, "-D-Tue"},
  };
  for (const auto& [locale, day, suffix] : days)
    EXPECT_EQ(jobs::PeriodSuffix(1, day, QLocale(locale)), suffix) << locale;
  TBackupInputs inputs;
  inputs.targetDirectory = "/backup";
  for (const char* blank : {"", " "}) {
    inputs.baseName = blank;
    EXPECT_EQ(jobs::ArchiveFileName(inputs, Monday), "/backup/Backup-M-07.zip");
  }
}

TEST(BackupNames, PartFilesOfTheBaseNameAreKnownBySlot) {
  const std::pair<const char*, bool> cases[] = {
      {"Data-M-07.zip.part", true},       {"Data.zip.part", true},
      {"Data-D-Mon.zip.part", true},      {"Data-Y-03-07.zip.part", true},
      {"Data-A-11-03-07.zip.part", true}, {"Data-M-07.zip", false},
      {"Data-old-M-07.zip.part", false},  {"Other-M-07.zip.part", false},
      {"Data-M-7.zip.part", false},       {"Data.zip.part.zip", false},
  };
  for (const auto& [name, slot] : cases)
    EXPECT_EQ(jobs::IsSlotPartFile(name, "Data"), slot) << name;
}

TEST(BackupLog, RecordsLineUpTheirColumns) {
  const QString stamp = jobs::RunStamp(QDateTime(Monday, QTime(23, 30)));
  EXPECT_EQ(stamp.toStdString(), Stamp);
  EXPECT_EQ(jobs::RunStamp(QDateTime(Monday, QTime(0, 0))), "07/03/2011");
  EXPECT_EQ(jobs::LogFileName("/opt/v", Monday), "/opt/v/Log/Vorlune/Vorlune201103.log");
  EXPECT_EQ(jobs::PadRight("Failed", 10), "Failed    ");
  EXPECT_EQ(jobs::PadRight("LongerThanTen", 10), "LongerThanTen");
}

// The stamps written under a locale read back under it, two-digit years included, and the
// latest one is found across the months asked for.
TEST(BackupLog, RecordStampsReadBackUnderEachLocale) {
  const QDateTime evening(Monday.addDays(-1), QTime(23, 30, 5));
  const QDateTime midnight(Monday, QTime(0, 0));
  for (const char* name : {"en_GB", "en_US", "de_DE", "fr_FR", "ja_JP"}) {
    const QLocale locale(name);
    QByteArray log;
    for (const QDateTime& moment : {evening, midnight})
      log += jobs::LogRecord(jobs::RunStamp(moment, locale), "OK", "/data/*.*", "/b/x.zip");
    log += "*\r\nno stamp here - OK - Backup : /data/*.*\r\n";
    EXPECT_EQ(jobs::RecordStamps(log, Monday, locale), (QList<QDateTime>{evening, midnight}))
        << name;
  }
  // Written by a job started with LANG=C, read by a German desktop.
  const QByteArray fromCron =
      jobs::LogRecord(jobs::RunStamp(evening, QLocale::c()), "OK", "/data/*.*", "/b/x.zip");
  EXPECT_EQ(jobs::RecordStamps(fromCron, Monday, QLocale("de_DE")), QList<QDateTime>{evening});
  const QByteArray later = jobs::LogRecord(
      jobs::RunStamp(QDateTime(Monday.addDays(3), QTime(1, 0))), "OK", "/data/*.*", "/b/x.zip");
  EXPECT_TRUE(jobs::RecordStamps(later, Monday).isEmpty()) << "no record of the past";

  const TempDir dir;
  const QString root = QString::fromStdString(dir.File("app"));
  fs::create_directories(dir.File("app/Log/Vorlune"));
  const QDate february(2011, 2, 28);
  dir.Write("app/Log/Vorlune/Vorlune201102.log",
            jobs::LogRecord(jobs::RunStamp(QDateTime(february, QTime(23, 30))), "OK", "m", "z")
                .toStdString());
  EXPECT_EQ(jobs::LastRecordStamp(root, february, Monday), QDateTime(february, QTime(23, 30)));
  EXPECT_EQ(jobs::LastRecordStamp(root, Monday, Monday), std::nullopt);
}

// What a record says reads back: its status, archive and error, with the lines of skipped
// files and notes around them; the latest OK one is found past a later failure.
TEST(BackupLog, RecordsReadBackWithStatusArchiveAndError) {
  const QDateTime first(Monday, QTime(8, 0));
  const QDateTime second(Monday, QTime(9, 0));
  const QByteArray log =
      jobs::LogRecord(jobs::RunStamp(first), jobs::StatusOk, "/data/*.*", "/b/data - x.zip", 2) +
      jobs::LogRecord(jobs::RunStamp(second), jobs::StatusFailed, "/data/*.*", "/b/data.zip", 0,
                      "Cannot read - the source", {"Rolled back"});
  const QList<jobs::TLogRecord> records = jobs::LogRecords(log, Monday);
  ASSERT_EQ(records.size(), 2);
  EXPECT_EQ(records[0].Stamp, first);
  EXPECT_EQ(records[0].Status, jobs::StatusOk);
  EXPECT_EQ(records[0].ZipFileName, "/b/data - x.zip");
  EXPECT_EQ(records[0].Error, "");
  EXPECT_EQ(records[1].Status, jobs::StatusFailed);
  EXPECT_EQ(records[1].Error, "Cannot read - the source");

  const TempDir dir;
  const QString root = QString::fromStdString(dir.File("app"));
  dir.Write("app/Log/Vorlune/Vorlune201103.log", log.toStdString());
  EXPECT_EQ(jobs::LastRecord(root, Monday, Monday)->Status, jobs::StatusFailed);
  EXPECT_EQ(jobs::LastRecord(root, Monday, Monday, true)->Stamp, first);
}

// A file size limit stands in for a full disk: writes past it stop short.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  struct rlimit saved_;
};

bool FlipByteInTheMiddle(const std::string& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(0, std::ios::end);
  const std::streamoff middle = file.tellg() / 2;
  char byte = 0;
  file.seekg(middle);
  file.get(byte);
  file.seekp(middle);
  file.put(static_cast<char>(byte ^ 0x55));
  return file.good();
}

// Sets the encryption flag in the local and the central header of the entry `name`.
bool MarkEncrypted(const std::string& path, const std::string& name) {
  std::string bytes = ReadFile(path);
  for (const auto& [signature, flags, nameAt] :
       {std::tuple{std::string("PK\3\4"), 6, 30}, std::tuple{std::string("PK\1\2"), 8, 46}})
    for (std::size_t at = bytes.find(signature); at != std::string::npos;
         at = bytes.find(signature, at + 4))
      if (bytes.compare(at + nameAt, name.size(), name) == 0)
        bytes[at + flags] = static_cast<char>(bytes[at + flags] | 1);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return true;
}

class BackupJobTest : public ::testing::Test {
protected:
  BackupJobTest() : job_(QString::fromStdString(dir_.File("app")), [this] { return now_; }) {
    fs::create_directories(dir_.File("app/Log/Vorlune"));
    WriteTree(dir_.File("source"), {{"a.txt", Text(5000)}, {"sub/b.txt", "beta"}, {"empty/", ""}});
  }

  TBackupInputs Inputs(int period, bool file) const {
    TBackupInputs inputs;
    inputs.typeIndex = file ? 0 : 1;
    inputs.sourceFile = QString::fromStdString(dir_.File("source/a.txt"));
    inputs.sourceDirectory = QString::fromStdString(dir_.File("source"));
    inputs.targetDirectory = QString::fromStdString(dir_.File("target"));
    inputs.baseName = file ? "a" : "source";
    inputs.periodIndex = period;
    return inputs;
  }
  std::string Log() const { return ReadFile(dir_.File("app/Log/Vorlune/Vorlune201103.log")); }
  // A record spelled out, so that a change of the layout shows.
  static std::string Record(const std::string& status, const std::string& mask,
                            const std::string& archive, const std::string& fourth = {}) {
    std::string padded = status;
    padded.resize(10, ' ');
    return "*\r\n" + Stamp + " - " + padded + " - Backup : " + mask + "\r\n" + Indent +
           " - Zip To : " + archive + "\r\n" + (fourth.empty() ? "" : Indent + fourth + "\r\n");
  }
  std::vector<std::string> FilesIn(const std::string& directory) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  ScopedPrompts prompts_;
  QDateTime now_ = QDateTime(Monday, QTime(23, 30));
  jobs::TBackupJob job_;
};

// Each run starts with a good archive in its slot and a fault on the way; the table says
// what the slot and the log hold afterwards.
TEST_F(BackupJobTest, AFaultNeverCostsTheSlotsArchiveAndTheLogSaysWhy) {
  enum class Fault {
    None,
    FullDisk,
    MissingSource,
    EmptySource,
    Cancel,
    CancelSearch,
    Ignore,
    Abort,
    Rename,
    CorruptPart,
    EncryptedFlag,
    CancelVerify
  };
  struct Case {
    int period;
    bool file;
    Fault fault;
    const char* archive;
    bool replaced;
    const char* status;
    // The record's fourth line, {} for none; <part>, <zip>, <source>, <entries> stand in.
    std::string fourth;
  };
  const Case cases[] = {
      {2, false, Fault::None, "source-M-07.zip", true, "OK", {}},
      {1, true, Fault::None, "a-D-Mon.zip", true, "OK", {}},
      {2, false, Fault::FullDisk, "source-M-07.zip", false, "Failed",
       " - Error  : Cannot write file \"<part>\": File too large"},
      {3, false, Fault::MissingSource, "source-Y-03-07.zip", false, "Failed",
       " - Error  : Cannot read the source \"<source>\": No such file or directory"},
      {1, false, Fault::EmptySource, "source-D-Mon.zip", false, "Failed",
       " - Error  : The source \"<source>\" is empty; the archive of the slot keeps its <entries> "
       "entries"},
      {4, false, Fault::Cancel, "source-A-11-03-07.zip", false, "Cancelled", {}},
      {2, false, Fault::CancelSearch, "source-M-07.zip", false, "Cancelled", {}},
      {0, false, Fault::Ignore, "source.zip", true, "OK", " - Skipped: 1 file was not archived"},
      {2, false, Fault::Abort, "source-M-07.zip", false, "Failed",
       " - Error  : Archiver: Cannot open file \"<source>/sub/b.txt\" - Native error: 00033: No "
       "such file or directory"},
      {2, true, Fault::Rename, "a-M-07.zip", false, "Failed",
       " - Error  : Cannot replace file \"<zip>\": Is a directory"},
      {2, false, Fault::CorruptPart, "source-M-07.zip", false, "Failed",
       " - Error  : The new archive \"<part>\" does not verify: big.bin: "
       "Archiver: Invalid size or check sum of file or unsupported compression format - Native "
       "error: 00008"},
      {2, false, Fault::EncryptedFlag, "source-M-07.zip", false, "Failed",
       " - Error  : The new archive \"<part>\" does not verify: new.txt: "
       "Archiver: Invalid size or check sum of file or unsupported compression format - Native "
       "error: 00008"},
      {3, false, Fault::CancelVerify, "source-Y-03-07.zip", false, "Cancelled", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive + std::string(" fault ") + std::to_string(static_cast<int>(c.fault)));
    const std::string zip = dir_.File("target/") + c.archive;
    const std::string source = dir_.File("source");
    const std::string mask = c.file ? source + "/a.txt" : source + "/*.*";
    fs::remove_all(dir_.File("target"));
    fs::remove(dir_.File("app/Log/Vorlune/Vorlune201103.log"));
    WriteTree(source, {{"sub/b.txt", "beta"}, {"big.bin", ""}});
    job_.Listener = {};

    // Every file is compressed: the faults are those of reading and writing.
    TBackupInputs inputs = Inputs(c.period, c.file);
    inputs.reuse = false;
    ASSERT_EQ(job_.Run(inputs, TRunMode::rmInteractive).Status, TRunStatus::rsOk);
    const std::string previous = ReadFile(zip);
    const std::string firstRecord = Log();
    WriteTree(source, {{"new.txt", "new"}});

    std::optional<FileSizeLimit> limit;
    switch (c.fault) {
    case Fault::None:
      break;
    case Fault::FullDisk:
      WriteTree(source, {{"big.bin", Noise(300000)}});
      limit.emplace(100000);
      break;
    case Fault::MissingSource:
      fs::rename(source, dir_.File("unmounted"));
      break;
    case Fault::EmptySource: // an unmounted drive's mount point
      fs::rename(source, dir_.File("unmounted"));
      fs::create_directory(source);
      break;
    case Fault::Cancel:
      job_.Listener.FileProgress = [this](const QString&, double) { job_.Cancel(); };
      break;
    case Fault::CancelSearch:
      job_.Listener.Searching = [this](int) { job_.Cancel(); };
      break;
    case Fault::Ignore:
    case Fault::Abort:
      prompts_->confirmAnswers = {c.fault == Fault::Ignore ? TPromptResult::prIgnore
                                                           : TPromptResult::prAbort};
      // Found by the search, gone when it is read.
      job_.Listener.OverallProgress = [&](double, TVZProgressPhase phase) {
        if (phase == ppStart)
          fs::remove(source + "/sub/b.txt");
      };
      break;
    case Fault::Rename:
      fs::remove(zip);
      WriteTree(zip, {{"kept.txt", "kept"}});
      break;
    case Fault::CorruptPart: // a byte that changes on its way to the disk
      WriteTree(source, {{"big.bin", Noise(300000)}});
      job_.Listener.OverallProgress = [&, corrupted = false](double,
                                                             TVZProgressPhase phase) mutable {
        if (phase == ppEnd && !corrupted)
          corrupted = FlipByteInTheMiddle(zip + ".part");
      };
      break;
    case Fault::EncryptedFlag: // an entry claims encryption; nobody can give a password
      job_.Listener.OverallProgress = [&, marked = false](double, TVZProgressPhase phase) mutable {
        if (phase == ppEnd && !marked)
          marked = MarkEncrypted(zip + ".part", "new.txt");
      };
      break;
    case Fault::CancelVerify:
      job_.Listener.OverallProgress = [&, starts = 0](double, TVZProgressPhase phase) mutable {
        if (phase == ppStart && ++starts == 2)
          job_.Cancel();
      };
      break;
    }
    const jobs::TBackupOutcome outcome = job_.Run(inputs, TRunMode::rmInteractive);
    limit.reset();
    if (c.fault == Fault::EmptySource)
      fs::remove(source);
    if (c.fault == Fault::MissingSource || c.fault == Fault::EmptySource)
      fs::rename(dir_.File("unmounted"), source);

    std::string fourth = c.fourth;
    const std::string entries =
        c.fault == Fault::EmptySource ? std::to_string(ArchiveNames(zip).size()) : "";
    for (auto [from, to] : {std::pair{"<part>", zip + ".part"},
                            {"<zip>", zip},
                            {"<source>", source},
                            {"<entries>", entries}})
      if (auto at = fourth.find(from); at != std::string::npos)
        fourth.replace(at, std::string(from).size(), to);
    EXPECT_EQ(Log(), firstRecord + Record(c.status, mask, zip, fourth));
    EXPECT_TRUE(outcome.Logged);
    EXPECT_EQ(outcome.Status == TRunStatus::rsOk, std::string(c.status) == "OK");
    if (c.fault == Fault::Rename) {
      EXPECT_EQ(ReadFile(zip + "/kept.txt"), "kept");
    } else if (c.replaced) {
      EXPECT_TRUE(SelfTestProblems(zip).empty());
      const std::vector<std::string> names = ArchiveNames(zip);
      EXPECT_EQ(std::find(names.begin(), names.end(), "new.txt") != names.end(), !c.file);
    } else {
      EXPECT_EQ(ReadFile(zip), previous) << "the slot keeps its archive";
    }
    EXPECT_EQ(FilesIn(dir_.File("target")), std::vector<std::string>{c.archive}) << "no part left";
  }
}

// An update of the slot's archive crashed once it had cut the archive. The run that opens the
// slot (to compare an empty source with it) rolls it back, and its log record says so.
TEST_F(BackupJobTest, ARollbackOfTheSlotsArchiveIsInTheLogRecord) {
  const TBackupInputs inputs = Inputs(2, false);
  ASSERT_EQ(job_.Run(inputs, TRunMode::rmInteractive).Status, TRunStatus::rsOk);
  const std::string zip = dir_.File("target/source-M-07.zip");
  const std::string previous = ReadFile(zip);
  const pid_t child = fork();
  if (child == 0) {
    SetUpdateStageObserver([](TUpdateStage stage) {
      if (stage == TUpdateStage::EntryWritten)
        _exit(0);
    });
    TVZArchiver archiver;
    archiver.SetFileName(platform::Utf8ToWide(zip));
    archiver.OpenArchive();
    AddTree(archiver, dir_.File("source/a.txt"));
    _exit(3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fs::exists(zip + ".journal"));
  fs::remove(dir_.File("app/Log/Vorlune/Vorlune201103.log"));
  fs::rename(dir_.File("source"), dir_.File("unmounted"));
  fs::create_directory(dir_.File("source"));

  EXPECT_EQ(job_.Run(inputs, TRunMode::rmInteractive).Status, TRunStatus::rsFailed);
  EXPECT_EQ(ReadFile(zip), previous);
  EXPECT_FALSE(fs::exists(zip + ".journal"));
  EXPECT_NE(Log().find(Indent + " - Note   : rolled back an interrupted update of " + zip + "\r\n"),
            std::string::npos)
      << Log();
}

TEST_F(BackupJobTest, AFailurePromptGivesTheSystemsReason) {
  prompts_->confirmAnswers = {TPromptResult::prIgnore};
  job_.Listener.OverallProgress = [this](double, TVZProgressPhase phase) {
    if (phase == ppStart)
      fs::remove(dir_.File("source/sub/b.txt"));
  };
  job_.Run(Inputs(2, false), TRunMode::rmInteractive);
  ASSERT_EQ(prompts_->questions.size(), 1u);
  EXPECT_NE(prompts_->questions[0].text.find("No such file or directory"), std::string::npos);
  EXPECT_EQ(prompts_->questions[0].text.find("possibly disk is full"), std::string::npos);
}

TEST_F(BackupJobTest, AnEmptySourceDirectoryIsAnEmptyArchive) {
  fs::remove_all(dir_.File("source"));
  fs::create_directories(dir_.File("source"));
  const jobs::TBackupOutcome outcome = job_.Run(Inputs(2, false), TRunMode::rmInteractive);
  EXPECT_EQ(outcome.Status, TRunStatus::rsOk);
  EXPECT_EQ(ReadFile(dir_.File("target/source-M-07.zip")),
            std::string("PK\x05\x06") + std::string(18, '\0'));
}

// Java and Go refuse or misname names in a code page: the backup writes them in UTF-8, flagged.
TEST_F(BackupJobTest, NamesBeyondAsciiAreWrittenInUtf8) {
  WriteTree(dir_.File("source"), {{"caf\u00e9/r\u00e9sum\u00e9.txt", "accents"}});
  ASSERT_EQ(job_.Run(Inputs(2, false), TRunMode::rmInteractive).Status, TRunStatus::rsOk);
  TVZArchiver reader;
  reader.SetFileName(dir_.WideFile("target/source-M-07.zip"));
  reader.OpenArchive(OpenModeReadOnly);
  const TVZDirArray& items = reader.DirManager()->Items;
  const std::int32_t index = items.FindName(u"caf\u00e9/r\u00e9sum\u00e9.txt");
  ASSERT_GE(index, 0);
  EXPECT_NE(items.ItemAt(index).Header.Flag & FlagUtf8, 0);
  EXPECT_EQ(items.ItemAt(index).Header.NameLength, 18) << "two bytes for each accent";
}

// A settings file may write the folder with a doubled or a trailing separator: every folder
// below it keeps its entry, an empty one at any depth too.
TEST_F(BackupJobTest, EveryFolderBelowTheSourceIsInTheArchive) {
  WriteTree(dir_.File("source"), {{"sub/cache/c.bin", "c"}, {"sub/empty/", ""}, {"e1/e2/e3/", ""}});
  const std::vector<std::string> expected = {
      "a.txt", "e1/",       "e1/e2/",     "e1/e2/e3/",       "empty/",
      "sub/",  "sub/b.txt", "sub/cache/", "sub/cache/c.bin", "sub/empty/"};
  for (const std::string& written :
       {dir_.File("source"), dir_.Path() + "/source", dir_.File("source/")}) {
    TBackupInputs inputs = Inputs(2, false);
    inputs.sourceDirectory = QString::fromStdString(written);
    ASSERT_EQ(job_.Run(inputs, TRunMode::rmInteractive).Status, TRunStatus::rsOk) << written;
    std::vector<std::string> names = ArchiveNames(dir_.File("target/source-M-07.zip"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected) << written;
  }
}

TEST_F(BackupJobTest, ADefinitionWithoutSourceOrTargetIsRefused) {
  struct Case {
    int type;
    bool noTarget;
    const char* message;
    bool loggedUnattended; // an unset source has nothing to log
  };
  const Case cases[] = {{1, false, "Nothing to back up: choose a source first.", false},
                        {0, false, "Nothing to back up: choose a source first.", false},
                        {1, true, "No target folder is set: choose where the backups go.", true}};
  for (const Case& c : cases) {
    TBackupInputs inputs = Inputs(2, c.type == 0);
    if (c.noTarget)
      inputs.targetDirectory = " ";
    else
      (c.type == 0 ? inputs.sourceFile : inputs.sourceDirectory).clear();
    const jobs::TBackupOutcome refused = job_.Run(inputs, TRunMode::rmInteractive);
    EXPECT_EQ(refused.Status, TRunStatus::rsFailed);
    EXPECT_EQ(refused.Error, c.message);
    EXPECT_FALSE(refused.Logged);
    EXPECT_FALSE(fs::exists(dir_.File("app/Log/Vorlune/Vorlune201103.log"))) << "nothing ran";

    const jobs::TBackupOutcome unattended = job_.Run(inputs, TRunMode::rmUnattended);
    EXPECT_EQ(unattended.Status, TRunStatus::rsFailed);
    EXPECT_EQ(unattended.Logged, c.loggedUnattended);
    if (c.loggedUnattended)
      EXPECT_NE(Log().find(" - Error  : " + std::string(c.message) + "\r\n"), std::string::npos);
    else
      EXPECT_FALSE(fs::exists(dir_.File("app/Log/Vorlune/Vorlune201103.log")));
    fs::remove(dir_.File("app/Log/Vorlune/Vorlune201103.log"));
  }
  EXPECT_FALSE(fs::exists(dir_.File("target")));
}

TEST_F(BackupJobTest, ATargetThatCannotBeMadeIsAFailedRecord) {
  dir_.Write("blocker", "a file where the target's parent should be");
  TBackupInputs inputs = Inputs(0, false);
  inputs.targetDirectory = QString::fromStdString(dir_.File("blocker/target"));
  const jobs::TBackupOutcome outcome = job_.Run(inputs, TRunMode::rmUnattended);
  EXPECT_EQ(outcome.Status, TRunStatus::rsFailed);
  EXPECT_EQ(Log(), Record("Failed", dir_.File("source/*.*"), dir_.File("blocker/target/source.zip"),
                          " - Error  : Cannot create " + dir_.File("blocker/target") +
                              ": Not a directory"));
}

TEST_F(BackupJobTest, ALogThatCannotBeOpenedLeavesTheRunUnlogged) {
  fs::remove_all(dir_.File("app/Log"));
  const jobs::TBackupOutcome outcome = job_.Run(Inputs(2, false), TRunMode::rmUnattended);
  EXPECT_EQ(outcome.Status, TRunStatus::rsFailed);
  EXPECT_FALSE(outcome.Logged);
  EXPECT_NE(outcome.Error.indexOf("Vorlune201103.log"), -1) << outcome.Error.toStdString();
  EXPECT_FALSE(fs::exists(dir_.File("target/source-M-07.zip"))) << "nothing archived unlogged";
}

TEST_F(BackupJobTest, StalePartsOfTheBaseNameGoUnlessABackupHoldsThem) {
  fs::create_directories(dir_.File("target"));
  for (const char* name : {"source-M-01.zip.part", "source.zip.part", "source-D-Tue.zip.part",
                           "other-M-01.zip.part", "source-M-02.zip.part"})
    dir_.Write(std::string("target/") + name, "killed run");
  const platform::TFileStream held(dir_.WideFile("target/source-M-02.zip.part"),
                                   platform::fmCreate);
  EXPECT_EQ(job_.Run(Inputs(2, false), TRunMode::rmInteractive).Status, TRunStatus::rsOk);
  EXPECT_EQ(
      FilesIn(dir_.File("target")),
      (std::vector<std::string>{"other-M-01.zip.part", "source-M-02.zip.part", "source-M-07.zip"}));
}

TEST_F(BackupJobTest, APartHeldByAnotherBackupIsLeftAlone) {
  fs::create_directories(dir_.File("target"));
  const platform::TFileStream held(dir_.WideFile("target/source-M-07.zip.part"),
                                   platform::fmCreate);
  const jobs::TBackupOutcome outcome = job_.Run(Inputs(2, false), TRunMode::rmInteractive);
  EXPECT_EQ(outcome.Status, TRunStatus::rsFailed);
  EXPECT_TRUE(fs::exists(dir_.File("target/source-M-07.zip.part")));
  EXPECT_FALSE(fs::exists(dir_.File("target/source-M-07.zip")));
}

// The plan's archives that a run may copy from: whole by the log and there.
TEST(BackupGoodArchives, NewestFirstWithoutFailedPartOrOtherPlansArchives) {
  const TempDir dir;
  fs::create_directories(dir.File("app/Log/Vorlune"));
  TBackupInputs inputs;
  inputs.targetDirectory = QString::fromStdString(dir.File("target"));
  inputs.baseName = "Data";
  const auto zip = [&](const std::string& name) { return dir.File("target/" + name); };
  for (const char* name : {"Data-M-01.zip", "Data-M-02.zip", "Data-M-03.zip", "Data-M-04.zip",
                           "Other-M-01.zip", "Data-M-05.zip.part"})
    WriteTree(dir.File("target"), {{name, "x"}});
  // Record by record, a day apart: which archive, and how its run ended.
  const std::pair<std::string, QString> runs[] = {
      {"Data-M-01.zip", jobs::StatusOk},        {"Data-M-02.zip", jobs::StatusOk},
      {"Data-M-03.zip", jobs::StatusOk},        {"Data-M-04.zip", jobs::StatusOk},
      {"Data-M-03.zip", jobs::StatusFailed},    {"Other-M-01.zip", jobs::StatusOk},
      {"Data-M-05.zip.part", jobs::StatusOk},   {"Data-M-06.zip", jobs::StatusOk},
      {"Data-M-02.zip", jobs::StatusCancelled},
  };
  QByteArray log;
  QDate day(2011, 3, 1);
  for (const auto& [name, status] : runs) {
    log += jobs::LogRecord(jobs::RunStamp(QDateTime(day, QTime(23, 30))), status, "/data/*.*",
                           QString::fromStdString(zip(name)));
    day = day.addDays(1);
  }
  WriteTree(dir.File("app/Log/Vorlune"), {{"Vorlune201103.log", log.toStdString()}});
  const QStringList good = jobs::GoodArchives(QString::fromStdString(dir.File("app")), inputs, day);
  EXPECT_EQ(good, (QStringList{QString::fromStdString(zip("Data-M-02.zip")),
                               QString::fromStdString(zip("Data-M-04.zip")),
                               QString::fromStdString(zip("Data-M-01.zip"))}));
}

// The offset of the middle of the data of `name` in the archive `path`.
std::uint64_t MiddleOfData(const std::string& path, const std::u16string& name) {
  TVZArchiver reader;
  reader.SetFileName(platform::Utf8ToWide(path));
  reader.OpenArchive(OpenModeReadOnly);
  const TVZDirArray& items = reader.DirManager()->Items;
  const TDirItem& item = items.ItemAt(items.FindName(name));
  const std::string bytes = ReadFile(path);
  const auto* local =
      reinterpret_cast<const std::uint8_t*>(bytes.data()) + item.LocalHeaderOffset();
  return item.LocalHeaderOffset() + 30 + LoadLE16(local + 26) + LoadLE16(local + 28) +
         item.CompressedSize() / 2;
}

// The next day's run copies what did not change from the day before, tests it and says so;
// an entry that the earlier archive carried damaged is compressed again from its file.
TEST_F(BackupJobTest, ARunCopiesUnchangedEntriesAndCompressesDamagedOnesAgain) {
  const std::string monday = dir_.File("target/source-M-07.zip");
  const std::string tuesday = dir_.File("target/source-M-08.zip");
  const std::string wednesday = dir_.File("target/source-M-09.zip");
  ASSERT_EQ(job_.Run(Inputs(2, false), TRunMode::rmInteractive).Status, TRunStatus::rsOk);
  const std::string first = Log();

  now_ = now_.addDays(1);
  const jobs::TBackupOutcome copied = job_.Run(Inputs(2, false), TRunMode::rmInteractive);
  ASSERT_EQ(copied.Status, TRunStatus::rsOk);
  EXPECT_EQ(copied.Reused, 2);
  EXPECT_TRUE(SelfTestProblems(tuesday).empty());
  EXPECT_EQ(ArchiveNames(tuesday), ArchiveNames(monday));
  const std::string stamp = jobs::RunStamp(now_).toStdString();
  const std::string indent(stamp.size() + 13, ' ');
  EXPECT_NE(Log().find(indent + " - Reused : 2 unchanged entries copied from " + monday + "\r\n"),
            std::string::npos)
      << Log();

  {
    std::fstream file(tuesday, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(MiddleOfData(tuesday, u"a.txt")));
    file.put('\x55');
  }
  ASSERT_FALSE(SelfTestProblems(tuesday).empty());
  now_ = now_.addDays(1);
  const jobs::TBackupOutcome repaired = job_.Run(Inputs(2, false), TRunMode::rmInteractive);
  ASSERT_EQ(repaired.Status, TRunStatus::rsOk) << repaired.Error.toStdString();
  EXPECT_EQ(repaired.Reused, 1);
  EXPECT_TRUE(SelfTestProblems(wednesday).empty());
  EXPECT_NE(Log().find("- Note   : \"a.txt\" failed its test ("), std::string::npos) << Log();
  EXPECT_NE(Log().find(") and was compressed again from its source\r\n"), std::string::npos);

  // Off in the plan: everything is compressed.
  now_ = now_.addDays(1);
  TBackupInputs off = Inputs(2, false);
  off.reuse = false;
  EXPECT_EQ(job_.Run(off, TRunMode::rmInteractive).Reused, 0);
}

// The earlier archive holds one entry under another password: the password is proven on
// another entry, the test of the new archive refuses that one, and it is compressed again
// from its file under the plan's password.
TEST_F(BackupJobTest, AnEntryUnderAnotherPasswordIsNotCarriedOver) {
  const std::string monday = dir_.File("target/source-M-07.zip");
  TBackupInputs inputs = Inputs(2, false);
  inputs.password = "plan";
  ASSERT_EQ(job_.Run(inputs, TRunMode::rmUnattended).Status, TRunStatus::rsOk);
  {
    TVZArchiver archiver;
    archiver.SetFileName(platform::Utf8ToWide(monday));
    archiver.OpenArchive(OpenModeUpdate);
    archiver.SetPassword("other");
    archiver.SetEncryptionMethod(caAES_256);
    archiver.SetBaseDir(platform::Utf8ToWide(dir_.File("source")));
    archiver.AddFiles(platform::Utf8ToWide(dir_.File("source/a.txt")), AnyEntryAttributes, u"");
    archiver.CloseArchive();
  }
  ASSERT_FALSE(SelfTestProblems(monday, "plan").empty());
  ASSERT_FALSE(SelfTestProblems(monday, "other").empty()) << "b.txt stays under the plan's";

  // With verify off as well: the copied entries are tested all the same.
  const std::string note = "- Note   : \"a.txt\" failed its test (";
  for (const bool verify : {true, false}) {
    SCOPED_TRACE(verify ? "verify on" : "verify off");
    inputs.verify = verify;
    now_ = now_.addDays(1);
    const std::string next =
        dir_.File("target/source-M-0" + std::to_string(now_.date().day()) + ".zip");
    const std::string::size_type notes = Log().rfind(note);
    const jobs::TBackupOutcome outcome = job_.Run(inputs, TRunMode::rmUnattended);
    ASSERT_EQ(outcome.Status, TRunStatus::rsOk) << outcome.Error.toStdString();
    EXPECT_EQ(outcome.Reused, 1);
    const std::string::size_type noteAt = Log().rfind(note);
    EXPECT_TRUE(noteAt != std::string::npos && (notes == std::string::npos || noteAt > notes))
        << Log();
    EXPECT_TRUE(SelfTestProblems(next, "plan").empty());
    TVZArchiver reader;
    reader.SetFileName(platform::Utf8ToWide(next));
    reader.OpenArchive(OpenModeReadOnly);
    reader.SetPassword("plan");
    const std::string restored = dir_.File(verify ? "restored-on" : "restored-off");
    reader.SetBaseDir(platform::Utf8ToWide(restored));
    reader.ExtractFiles(u"*.*", AnyEntryAttributes, u"");
    EXPECT_EQ(ReadFile(restored + "/a.txt"), ReadFile(dir_.File("source/a.txt")));
    EXPECT_EQ(ReadFile(restored + "/sub/b.txt"), "beta");
    // The next run copies from this archive: it is given the entry under the other password
    // again.
    fs::copy_file(monday, next, fs::copy_options::overwrite_existing);
  }
}

// Above the plan's limit the oldest archives go after a good run, each named in the log; the
// newest good one and the slot's stay whatever the limit.
TEST_F(BackupJobTest, TheLimitRemovesTheOldestArchivesAndNeverTheNewestGoodOne) {
  struct Case {
    int archives;
    qint64 bytes;
    std::vector<std::string> left; // after runs on four days, "All Keep"
  };
  const Case cases[] = {
      {2, 0, {"source-A-11-03-09.zip", "source-A-11-03-10.zip"}},
      {0, 1, {"source-A-11-03-10.zip"}},
      {5,
       0,
       {"source-A-11-03-07.zip", "source-A-11-03-08.zip", "source-A-11-03-09.zip",
        "source-A-11-03-10.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archives);
    fs::remove_all(dir_.File("target"));
    fs::remove(dir_.File("app/Log/Vorlune/Vorlune201103.log"));
    TBackupInputs inputs = Inputs(4, false);
    inputs.keepArchives = c.archives;
    inputs.keepBytes = c.bytes;
    for (int day = 0; day < 4; ++day) {
      now_ = QDateTime(Monday.addDays(day), QTime(23, 30));
      ASSERT_EQ(job_.Run(inputs, TRunMode::rmInteractive).Status, TRunStatus::rsOk);
    }
    EXPECT_EQ(FilesIn(dir_.File("target")), c.left);
    for (int day = 0; day < 4 - static_cast<int>(c.left.size()); ++day)
      EXPECT_NE(Log().find("- Note   : removed the old archive " +
                           dir_.File("target/source-A-11-03-0" + std::to_string(7 + day) + ".zip") +
                           " beyond the limit\r\n"),
                std::string::npos)
          << Log();
  }
}

// A run that runs out of room with a limit set removes the oldest archive and is tried once
// more; the newest good archive stays when that does not help either.
TEST_F(BackupJobTest, ARunOutOfRoomRemovesTheOldestAndTriesOnceMore) {
  TBackupInputs inputs = Inputs(4, false);
  inputs.keepArchives = 5;
  for (int day = 0; day < 3; ++day) {
    now_ = QDateTime(Monday.addDays(day), QTime(23, 30));
    ASSERT_EQ(job_.Run(inputs, TRunMode::rmInteractive).Status, TRunStatus::rsOk);
  }
  WriteTree(dir_.File("source"), {{"big.bin", Noise(300000)}});
  int attempts = 0;
  job_.Listener.OverallProgress = [&](double, TVZProgressPhase phase) {
    attempts += phase == ppStart;
  };
  now_ = QDateTime(Monday.addDays(3), QTime(23, 30));
  jobs::TBackupOutcome outcome;
  {
    const FileSizeLimit limit(100000);
    outcome = job_.Run(inputs, TRunMode::rmInteractive);
  }
  EXPECT_EQ(outcome.Status, TRunStatus::rsFailed);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(FilesIn(dir_.File("target")),
            (std::vector<std::string>{"source-A-11-03-08.zip", "source-A-11-03-09.zip"}));
  EXPECT_NE(Log().find("- Note   : removed the old archive " +
                       dir_.File("target/source-A-11-03-07.zip") + " to make room\r\n"),
            std::string::npos)
      << Log();
}

} // namespace
} // namespace vorlune::testing
