#include "app/backup_plan.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/scoped_prompts.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;
using app::BackupPlan;
using app::TPeriod;
using app::TPlanField;
using app::TSourceKind;

const QDate Monday(2011, 3, 7);

class BackupPlanTest : public ::testing::Test {
protected:
  BackupPlanTest() : job_(Q(dir_.File("app")), [this] { return now_; }) {
    fs::create_directories(dir_.File("app/Log/Vorlune"));
    WriteTree(dir_.File("data"), {{"a.txt", Text(3000)}, {"sub/b.txt", "beta"}});
    dir_.Write("notes.txt", "a file");
  }

  static QString Q(const std::string& text) { return QString::fromStdString(text); }
  std::string Ini() const { return dir_.File("vorlune.ini"); }
  std::string Log() const { return ReadFile(dir_.File("app/Log/Vorlune/Vorlune201103.log")); }
  // A settings file of `lines`, with "@" standing for the test's folder.
  BackupPlan PlanOf(std::string lines) const {
    for (std::size_t at = lines.find('@'); at != std::string::npos; at = lines.find('@'))
      lines.replace(at, 1, dir_.Path());
    dir_.Write("vorlune.ini", "[Backup]\n" + lines);
    return app::LoadPlan(Q(Ini()));
  }
  jobs::TBackupOutcome Run(const BackupPlan& plan) {
    return job_.Run(plan.Inputs(), jobs::TRunMode::rmUnattended);
  }

  TempDir dir_;
  ScopedPrompts prompts_;
  QDateTime now_ = QDateTime(Monday, QTime(23, 30));
  jobs::TBackupJob job_;
};

// Plans as a settings file or "-a" gives them: refused with the reason and the slot's archive
// untouched, or archived.
TEST_F(BackupPlanTest, APlanIsRefusedWithItsReasonOrArchived) {
  struct Case {
    const char* settings;
    const char* slot;    // the archive the plan's slot names
    const char* refusal; // the start of the reason; none when the plan is archived
    TPlanField field;
  };
  const Case cases[] = {
      {"Type=0\nFile=@/data\nToDirectory=@/backup\nKeep=0\n", "backup/data.zip",
       "\"@/data\" is a folder, but the backup type is File", TPlanField::pfSource},
      {"Type=1\nDirectory=@/notes.txt\nToDirectory=@/backup\nKeep=0\n", "backup/notes.txt.zip",
       "\"@/notes.txt\" is a file, but the backup type is Directory", TPlanField::pfSource},
      {"Type=7\nDirectory=@/data\nToDirectory=@/backup\nKeep=0\n", "backup/data.zip",
       "The backup type must be File or Directory.", TPlanField::pfSourceKind},
      {"Type=1\nDirectory=@/data\nToDirectory=@/backup\nKeep=9\n", "backup/data.zip",
       "The period must be one of -, 7 Days, 30 Days, 365 Days or All Keep.", TPlanField::pfPeriod},
      {"Type=1\nDirectory=@/data\nToDirectory=@/backup\nKeep=0\nExclude=*.log;@/app;../x\n",
       "backup/data.zip",
       "The exclusions \"@/app\", \"../x\" are not below the folder backed up: give a folder "
       "inside \"@/data\" or a mask such as *.log.",
       TPlanField::pfExclusions},
      {"Type=1\nDirectory=@/data\nToDirectory=@/notes.txt\nKeep=0\n", "notes.txt/data.zip",
       "The target \"@/notes.txt\" is a file, not a folder.", TPlanField::pfTarget},
      {"Type=1\nDirectory=@/data\nToDirectory=@/backup\nKeep=1\n",
       "backup/data-D-Mon.zip",
       nullptr,
       {}},
      {"Type=0\nFile=@/notes.txt\nToDirectory=@/backup\nKeep=-1\n",
       "backup/notes.zip",
       nullptr,
       {}},
      // The daily time does not keep a backup from running; only the daily trigger needs it.
      {"Type=1\nDirectory=@/data\nToDirectory=@/backup\nKeep=0\nAuto=1\nAuto_Time=25:99\n",
       "backup/data.zip",
       nullptr,
       {}},
  };
  const std::string previous = "the slot's archive of an earlier run";
  for (const Case& c : cases) {
    const BackupPlan plan = PlanOf(c.settings);
    fs::remove_all(dir_.File("backup"));
    fs::remove_all(dir_.File("app/Log/Vorlune/Vorlune201103.log"));
    fs::create_directories(dir_.File("backup"));
    const std::string slot = dir_.File(c.slot);
    if (fs::is_directory(fs::path(slot).parent_path()))
      dir_.Write(c.slot, previous);

    const jobs::TBackupOutcome outcome = Run(plan);
    if (c.refusal) {
      std::string refusal = c.refusal;
      for (std::size_t at = refusal.find('@'); at != std::string::npos; at = refusal.find('@'))
        refusal.replace(at, 1, dir_.Path());
      EXPECT_EQ(outcome.Status, jobs::TRunStatus::rsFailed) << c.settings;
      EXPECT_EQ(outcome.Error.left(static_cast<qsizetype>(refusal.size())).toStdString(), refusal);
      const auto problems = plan.RunProblems();
      ASSERT_FALSE(problems.empty()) << c.settings;
      EXPECT_EQ(problems.front().Field, c.field) << c.settings;
      EXPECT_EQ(problems.front().Text, outcome.Error);
      if (fs::exists(slot)) {
        EXPECT_EQ(ReadFile(slot), previous) << "kept byte for byte: " << c.settings;
      }
      EXPECT_NE(Log().find(" - Error  : " + refusal), std::string::npos) << Log();
    } else {
      EXPECT_EQ(outcome.Status, jobs::TRunStatus::rsOk)
          << c.settings << outcome.Error.toStdString();
      EXPECT_TRUE(plan.RunProblems().empty()) << c.settings;
      EXPECT_NE(ReadFile(slot), previous);
      EXPECT_FALSE(ArchiveNames(slot).empty());
    }
  }
}

// Nothing set up yet: "-a" refuses, and logs no backup of the root.
TEST_F(BackupPlanTest, AnUnsetPlanIsRefusedUnlogged) {
  const BackupPlan plan = app::LoadPlan(Q(dir_.File("missing.ini")));
  EXPECT_EQ(plan, BackupPlan{});
  const jobs::TBackupOutcome outcome = Run(plan);
  EXPECT_EQ(outcome.Status, jobs::TRunStatus::rsFailed);
  EXPECT_EQ(outcome.Error, "Nothing to back up: choose a source first.");
  EXPECT_FALSE(outcome.Logged);
  EXPECT_FALSE(fs::exists(dir_.File("app/Log/Vorlune/Vorlune201103.log")));
}

// Each run used to take in the archives of the runs before it.
TEST_F(BackupPlanTest, ATargetInsideTheSourceIsLeftOutOfTheSearch) {
  struct Case {
    const char* target;
    const char* archive;
    std::vector<std::string> names;
  };
  const std::vector<std::string> tree{"a.txt", "sub/", "sub/b.txt"};
  // The folder that the run made to hold the target is an empty folder of the source.
  const Case cases[] = {{"data/backup", "data/backup/data-D-Mon.zip", tree},
                        {"data/sub/../backups/new",
                         "data/backups/new/data-D-Mon.zip",
                         {"a.txt", "backups/", "sub/", "sub/b.txt"}},
                        {"data", "data/data-D-Mon.zip", tree}};
  for (const Case& c : cases) {
    BackupPlan plan;
    plan.SourceDirectory = Q(dir_.File("data"));
    plan.Target = Q(dir_.File(c.target));
    plan.Period = TPeriod::pdWeekday;
    EXPECT_TRUE(plan.TargetInsideSource()) << c.target;
    for (int run = 0; run < 3; ++run) {
      now_ = QDateTime(Monday.addDays(7 * run), QTime(23, 30));
      ASSERT_EQ(Run(plan).Status, jobs::TRunStatus::rsOk) << c.target;
      // An earlier run's part file stays out too.
      dir_.Write(std::string(c.archive) + ".part", "left by a run that was killed");
    }
    EXPECT_EQ(ArchiveNames(dir_.File(c.archive)), c.names) << c.target;
    fs::remove_all(dir_.File("data"));
    WriteTree(dir_.File("data"), {{"a.txt", Text(3000)}, {"sub/b.txt", "beta"}});
  }
  BackupPlan outside;
  outside.SourceDirectory = Q(dir_.File("data"));
  outside.Target = Q(dir_.File("data-backups"));
  EXPECT_FALSE(outside.TargetInsideSource()) << "a sibling whose name starts alike";
}

// Entries of "Exclude" as the settings file gives them: masks as vzip's -x takes them, files and
// folders below the source by a path relative to it or absolute.
TEST_F(BackupPlanTest, ExclusionsLeaveTheirFilesAndFoldersOut) {
  fs::remove_all(dir_.File("data"));
  WriteTree(dir_.File("data"), {{"a.txt", "alpha"},
                                {"run.log", "log"},
                                {"cache/c.bin", "cached"},
                                {"sub/cache/d.txt", "deeper cache"},
                                {"sub/keep.log.txt", "kept"},
                                {"sub/build/o.o", "object"},
                                {"tmp2/t.txt", "temporary"},
                                {"notes/n.txt", "note"}});
  struct Case {
    const char* exclude;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"",
       {"a.txt", "cache/", "cache/c.bin", "notes/", "notes/n.txt", "run.log", "sub/", "sub/build/",
        "sub/build/o.o", "sub/cache/", "sub/cache/d.txt", "sub/keep.log.txt", "tmp2/",
        "tmp2/t.txt"}},
      // A folder named by a relative path is that folder alone, not every folder of its name.
      {"*.log;cache",
       {"a.txt", "notes/", "notes/n.txt", "sub/", "sub/build/", "sub/build/o.o", "sub/cache/",
        "sub/cache/d.txt", "sub/keep.log.txt", "tmp2/", "tmp2/t.txt"}},
      {" @/data/sub/build ; tmp* ; notes/n.txt ;",
       {"a.txt", "cache/", "cache/c.bin", "notes/", "run.log", "sub/", "sub/cache/",
        "sub/cache/d.txt", "sub/keep.log.txt"}},
      {"@/data/sub/../cache/;sub/cache/",
       {"a.txt", "notes/", "notes/n.txt", "run.log", "sub/", "sub/build/", "sub/build/o.o",
        "sub/keep.log.txt", "tmp2/", "tmp2/t.txt"}},
  };
  for (const Case& c : cases) {
    const BackupPlan plan = PlanOf("Type=1\nDirectory=@/data\nToDirectory=@/backup\nKeep=0\n"
                                   "Exclude=" +
                                   std::string(c.exclude) + "\n");
    EXPECT_TRUE(plan.RunProblems().empty()) << c.exclude;
    ASSERT_EQ(Run(plan).Status, jobs::TRunStatus::rsOk) << c.exclude;
    std::vector<std::string> names = ArchiveNames(dir_.File("backup/data.zip"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.exclude;
  }
}

// Several folders in one plan: each below a top-level folder of its own name, a name taken
// before (in any letter case) with a number; exclusions by relative path apply in each folder.
TEST_F(BackupPlanTest, SeveralFoldersGoBelowTheirOwnNames) {
  WriteTree(dir_.File("more/data"), {{"x.txt", "other data"}, {"sub/old.log", "log"}});
  WriteTree(dir_.File("third/DATA"), {{"z.txt", "third data"}});
  WriteTree(dir_.File("docs"), {{"y.txt", "documents"}});
  struct Case {
    const char* settings;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"Directories=3\nDirectory1=@/more/data\nDirectory2=@/docs\nDirectory3=@/third/DATA\n",
       {"DATA-3/z.txt", "data-2/sub/", "data-2/sub/old.log", "data-2/x.txt", "data/a.txt",
        "data/sub/", "data/sub/b.txt", "docs/y.txt"}},
      {"Directories=1\nDirectory1=@/more/data\nExclude=sub\n", {"data-2/x.txt", "data/a.txt"}},
      // A count of none is the single folder, stored as it always was.
      {"Directories=0\nDirectory1=@/more/data\n", {"a.txt", "sub/", "sub/b.txt"}},
  };
  for (const Case& c : cases) {
    const BackupPlan plan = PlanOf("Type=1\nDirectory=@/data\nToDirectory=@/backup\nKeep=0\n" +
                                   std::string(c.settings));
    EXPECT_TRUE(plan.RunProblems().empty()) << c.settings;
    ASSERT_EQ(Run(plan).Status, jobs::TRunStatus::rsOk) << c.settings;
    std::vector<std::string> names = ArchiveNames(dir_.File("backup/data.zip"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.settings;
    EXPECT_TRUE(SelfTestProblems(dir_.File("backup/data.zip")).empty());
  }
  EXPECT_EQ(jobs::TopFolderNames({"/a/docs", "/b/Docs", "/c/docs-2", "/", "/d/docs/"}),
            (QStringList{"docs", "Docs-2", "docs-2-2", "root", "docs-3"}));

  // Saved and loaded again, the list keeps its order; a missing folder fails the run.
  BackupPlan plan = PlanOf("Type=1\nDirectory=@/data\nToDirectory=@/backup\nKeep=0\n");
  plan.MoreDirectories = {Q(dir_.File("docs")), Q(dir_.File("gone"))};
  app::SavePlan(Q(Ini()), plan);
  EXPECT_EQ(app::LoadPlan(Q(Ini())), plan);
  const jobs::TBackupOutcome outcome = Run(plan);
  EXPECT_EQ(outcome.Status, jobs::TRunStatus::rsFailed);
  EXPECT_TRUE(outcome.Error.startsWith("Cannot read the source \"" + Q(dir_.File("gone")) + "\""))
      << outcome.Error.toStdString();
}

TEST_F(BackupPlanTest, ThePeriodLineExplainsTheSlot) {
  const std::pair<TPeriod, const char*> lines[] = {
      {TPeriod::pdSingle, "One archive, replaced by every run: Data.zip."},
      {TPeriod::pdWeekday, "One archive per weekday, kept 7 days: Data-D-Mon.zip, "
                           "Data-D-Tue.zip …"},
      {TPeriod::pdMonthDay,
       "One archive per day of the month, kept about 30 days: Data-M-07.zip, Data-M-08.zip …"},
      {TPeriod::pdYearDay,
       "One archive per calendar day, kept a year: Data-Y-03-07.zip, Data-Y-03-08.zip …"},
      {TPeriod::pdForever,
       "One archive per date, kept for ever: Data-A-11-03-07.zip, Data-A-11-03-08.zip …"},
  };
  for (const auto& [period, line] : lines)
    EXPECT_EQ(app::PeriodExplanation(period, "Data", Monday), QString::fromUtf8(line));
  EXPECT_EQ(app::PeriodNames().size(), 5);
}

// A file of an earlier version loads as it always did; saving keeps its other keys and
// sections and writes the file whole in one step.
TEST_F(BackupPlanTest, TheSettingsFileRoundTrips) {
  dir_.Write("vorlune.ini", "; kept by hand\n[Other]\nKey=1\n[Backup]\nFile=/docs/plan.xls\n"
                            "Directory=/data/Projects\nToDirectory=/backup\nZipName=plan\nKeep=3\n"
                            "Auto=1\nAuto_Time=23:30:00\nType=0\nAutoMinimize=1\n");
  chmod(Ini().c_str(), 0600);
  BackupPlan plan = app::LoadPlan(Q(Ini()));
  EXPECT_EQ(plan.SourceKind, TSourceKind::skFile);
  EXPECT_EQ(plan.SourceFile, "/docs/plan.xls");
  EXPECT_EQ(plan.SourceDirectory, "/data/Projects");
  EXPECT_EQ(plan.Target, "/backup");
  EXPECT_EQ(plan.Period, TPeriod::pdYearDay);
  EXPECT_TRUE(plan.Daily);
  EXPECT_EQ(plan.DailyTime, QTime(23, 30));
  EXPECT_TRUE(plan.AutoMinimize);
  EXPECT_TRUE(plan.Verify);
  EXPECT_TRUE(plan.CatchUp);
  EXPECT_TRUE(plan.ReuseUnchanged);
  EXPECT_TRUE(plan.Inputs().reuse);
  EXPECT_TRUE(plan.Exclusions.isEmpty());

  plan.Exclusions = QStringList{"*.tmp", "/data/cache/"};
  plan.Period = TPeriod::pdWeekday;
  plan.ReuseUnchanged = false;
  EXPECT_FALSE(plan.Inputs().reuse);
  plan.KeepArchives = 30;
  plan.KeepMegabytes = 2048;
  EXPECT_EQ(plan.Inputs().keepArchives, 30);
  EXPECT_EQ(plan.Inputs().keepBytes, 2048LL << 20);
  app::SavePlan(Q(Ini()), plan);
  const std::string text = ReadFile(Ini());
  EXPECT_EQ(text.rfind("; kept by hand\n[Other]\nKey=1\n[Backup]\n", 0), 0u) << text;
  for (const char* line : {"Keep=1\n", "Type=0\n", "Auto_Time=23:30:00\n", "ZipName=plan\n",
                           "Exclude=*.tmp;/data/cache/\n", "ReuseUnchanged=0\n",
                           "KeepArchives=30\n", "KeepMegabytes=2048\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(app::LoadPlan(Q(Ini())), plan);
  struct stat info {};
  stat(Ini().c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file keeps its permissions";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 4)
      << "no temporary file is left beside it";
}

// Masks written by a version before "Exclude" still apply; once "Exclude" is written, it holds,
// even empty.
TEST_F(BackupPlanTest, OldExclusionsLoadUntilExcludeIsWritten) {
  EXPECT_EQ(PlanOf("Exclusions=*.tmp|cache\n").Exclusions, (QStringList{"*.tmp", "cache"}));
  EXPECT_EQ(PlanOf("Exclusions=*.tmp|cache\nExclude=*.log\n").Exclusions, QStringList{"*.log"});
  EXPECT_TRUE(PlanOf("Exclusions=*.tmp|cache\nExclude=\n").Exclusions.isEmpty());
}

// The original location puts every entry back where it was backed up from; several folders
// have one only when they lie side by side and each is stored under its own name.
TEST(BackupPlanRestoreLocation, IsTheFolderThatEveryEntryCameFrom) {
  struct Case {
    app::TSourceKind kind;
    const char* source;
    QStringList more;
    const char* location;
  };
  const Case cases[] = {
      {app::TSourceKind::skDirectory, "/home/ann/Projects", {}, "/home/ann/Projects"},
      {app::TSourceKind::skFile, "/home/ann/plan.ods", {}, "/home/ann"},
      {app::TSourceKind::skFile, "", {}, ""},
      {app::TSourceKind::skDirectory, "/home/ann/Projects", {"/home/ann/Photos/"}, "/home/ann"},
      {app::TSourceKind::skDirectory, "/home/ann/Projects", {"/srv/photos"}, ""},
      {app::TSourceKind::skDirectory, "/home/ann/data", {"/home/bob/data"}, ""},
  };
  for (const Case& c : cases) {
    app::BackupPlan plan;
    plan.SourceKind = c.kind;
    (c.kind == app::TSourceKind::skFile ? plan.SourceFile : plan.SourceDirectory) = c.source;
    plan.MoreDirectories = c.more;
    EXPECT_EQ(plan.RestoreLocation(), c.location) << c.source;
  }
}

} // namespace
} // namespace vorlune::testing
