#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/container/extra_fields.h"
#include "archiver/container/zip_records.h"
#include "platform/filesystem.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vorlune {
namespace {

using testing::ArchiveNames;
using testing::CatalogueNames;
using testing::ReadFile;
using testing::SelfTestProblems;
using testing::TempDir;

class BatchTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir.Write("src/a.txt", "a");
    dir.Write("src/b.txt", "b");
    archiver.SetName("Archiver");
    archiver.SetFileName(dir.WideFile("out.zip"));
    archiver.SetBaseDir(dir.WideFile("src"));
    archiver.OnOverallProgress = [this](TVZBaseArchiver*, double, TVZProcessOperation,
                                        TVZProgressPhase phase,
                                        bool&) { passes += phase == ppStart; };
  }

  void Add(const char* name) { archiver.AddFiles(dir.WideFile(name), 10431, u""); }

  int Error(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const EVZException& e) {
      return e.NativeError();
    }
    return -1;
  }

  TempDir dir;
  TVZArchiver archiver;
  int passes = 0;
};

TEST_F(BatchTest, NestingCommitsAtTheOutermostEnd) {
  archiver.OpenArchive(OpenModeCreate);
  archiver.BeginUpdate();
  archiver.BeginUpdate();
  Add("src/a.txt");
  archiver.EndUpdate();
  EXPECT_EQ(passes, 0);
  EXPECT_EQ(archiver.UpdateCount(), 1);
  archiver.EndUpdate();
  EXPECT_EQ(passes, 1);
  archiver.EndUpdate();
  EXPECT_EQ(passes, 1) << "a third end does nothing";
  EXPECT_EQ(archiver.UpdateCount(), 0);
  archiver.CloseArchive();
  EXPECT_EQ(ArchiveNames(dir.File("out.zip")), (std::vector<std::string>{"a.txt"}));
}

TEST_F(BatchTest, CloseCommitsAPendingBatch) {
  archiver.BeginUpdate(); // opens the closed component
  EXPECT_TRUE(archiver.Active());
  Add("src/a.txt");
  Add("src/b.txt");
  EXPECT_EQ(passes, 0);
  archiver.CloseArchive();
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(ArchiveNames(dir.File("out.zip")), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(BatchTest, CancelAtDepthThreeWritesNothing) {
  archiver.OpenArchive(OpenModeCreate);
  archiver.BeginUpdate();
  archiver.BeginUpdate();
  archiver.BeginUpdate();
  Add("src/a.txt");
  archiver.CancelUpdate();
  EXPECT_EQ(archiver.UpdateCount(), 0);
  EXPECT_TRUE(CatalogueNames(archiver).empty()) << "the queued items go with the batch";
  archiver.EndUpdate();
  archiver.CloseArchive();
  EXPECT_EQ(passes, 0);
  EXPECT_EQ(ReadFile(dir.File("out.zip")).size(), 22u);
}

TEST_F(BatchTest, ClosedAndReadOnlyArchivesRefuseChanges) {
  EXPECT_EQ(Error([&] { Add("src/a.txt"); }), 13);
  EXPECT_FALSE(archiver.Active()) << "AddFiles does not open";

  archiver.OpenArchive(OpenModeCreate);
  Add("src/a.txt");
  archiver.CloseArchive();
  platform::SetFileAttributes(dir.WideFile("out.zip"), platform::faReadOnly);
  archiver.OpenArchive();
  EXPECT_EQ(archiver.OpenMode(), OpenModeReadOnly);
  EXPECT_EQ(Error([&] { Add("src/b.txt"); }), 32);
  EXPECT_EQ(archiver.UpdateCount(), 0);
  EXPECT_EQ(CatalogueNames(archiver), (std::vector<std::string>{"a.txt"}));
}

TEST_F(BatchTest, InMemoryArchiveTakesFilesAndIsSaved) {
  archiver.SetInMemory(true);
  archiver.OpenArchive();
  Add("src/a.txt");
  EXPECT_FALSE(platform::FileExists(dir.WideFile("out.zip")));
  archiver.SetInMemory(false); // saved to FileName and opened from there
  EXPECT_EQ(CatalogueNames(archiver), (std::vector<std::string>{"a.txt"}));
  archiver.CloseArchive();
  EXPECT_EQ(ArchiveNames(dir.File("out.zip")), (std::vector<std::string>{"a.txt"}));

  TVZArchiver memory;
  memory.SetInMemory(true);
  memory.OpenArchive();
  EXPECT_EQ(Error([&] { memory.SetInMemory(false); }), 29) << "no file name to save to";
}

TEST_F(BatchTest, DeleteAndRenameAreBatchesThatWriteAllOrNothing) {
  EXPECT_EQ(Error([&] { archiver.DeleteFiles(u"a.txt", u""); }), 13);
  EXPECT_EQ(Error([&] { archiver.RenameFile(u"a.txt", u"c.txt"); }), 13);
  archiver.OpenArchive(OpenModeCreate);
  Add("src/a.txt");
  Add("src/b.txt");
  archiver.CloseArchive();
  const std::string before = ReadFile(dir.File("out.zip"));
  std::vector<TVZProcessOperation> operations;
  bool cancel = false;
  archiver.OnOverallProgress = [&](TVZBaseArchiver*, double, TVZProcessOperation operation,
                                   TVZProgressPhase phase, bool& Cancel) {
    if (phase == ppStart)
      operations.push_back(operation);
    Cancel = cancel;
  };
  archiver.OpenArchive();

  // Cancelled, or dropped with the batch around them: the archive stays as it was.
  cancel = true;
  EXPECT_EQ(archiver.DeleteFiles(u"a.txt", u""), 0);
  cancel = false;
  archiver.BeginUpdate();
  EXPECT_EQ(archiver.DeleteFiles(u"*.txt", u"b.txt"), 1);
  archiver.RenameFile(u"b.txt", u"c.txt");
  EXPECT_EQ(CatalogueNames(archiver), (std::vector<std::string>{"c.txt"}));
  archiver.CancelUpdate();
  EXPECT_EQ(CatalogueNames(archiver), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(archiver.DeleteFiles(u"none.txt", u""), 0);
  EXPECT_EQ(ReadFile(dir.File("out.zip")), before);
  EXPECT_EQ(operations, (std::vector<TVZProcessOperation>{poDelete}));

  EXPECT_EQ(archiver.DeleteFiles(u"a.txt", u""), 1);
  archiver.RenameFile(u"b.txt", u"c.txt");
  EXPECT_EQ(operations, (std::vector<TVZProcessOperation>{poDelete, poDelete, poRename}));
  archiver.CloseArchive();
  EXPECT_EQ(ArchiveNames(dir.File("out.zip")), (std::vector<std::string>{"c.txt"}));
  EXPECT_TRUE(SelfTestProblems(dir.File("out.zip")).empty());

  platform::SetFileAttributes(dir.WideFile("out.zip"), platform::faReadOnly);
  archiver.OpenArchive();
  EXPECT_EQ(Error([&] { archiver.DeleteFiles(u"c.txt", u""); }), 32);
  EXPECT_EQ(Error([&] { archiver.RenameFile(u"c.txt", u"d.txt"); }), 32);
}

// An entry read back keeps its extended timestamp as the time alone; written again, carried
// behind a longer name or renamed, it carries the field in both of its headers.
TEST_F(BatchTest, CarriedAndRenamedEntriesKeepTheirExactTime) {
  constexpr std::int64_t Time = 1700000001;
  for (const char* name : {"src/a.txt", "src/b.txt"})
    ASSERT_TRUE(platform::SetFileLastWriteTime(dir.WideFile(name), Time));
  archiver.Options().UnicodeFieldWhenNeeded = true; // ASCII names: the timestamp alone
  archiver.OpenArchive(OpenModeCreate);
  Add("src/a.txt");
  Add("src/b.txt");
  archiver.CloseArchive();
  archiver.OpenArchive();
  archiver.RenameFile(u"a.txt", u"a longer name.txt");
  archiver.CloseArchive();

  archiver.OpenArchive();
  const TVZDirArray& items = archiver.DirManager()->Items;
  ASSERT_EQ(CatalogueNames(archiver), (std::vector<std::string>{"a longer name.txt", "b.txt"}));
  const std::string bytes = ReadFile(dir.File("out.zip"));
  for (std::int32_t i = 0; i < items.Count(); ++i) {
    const TDirItem& item = items.ItemAt(i);
    SCOPED_TRACE(platform::WideToUtf8(item.Name));
    EXPECT_TRUE(item.StampImplied);
    EXPECT_EQ(item.ModificationTime(), Time) << "central header";
    const auto at = static_cast<std::size_t>(item.LocalHeaderOffset());
    ASSERT_LE(at + LocalHeaderSize, bytes.size());
    const auto* start = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
    const TLocalFileHeader local = TLocalFileHeader::Decode({start, LocalHeaderSize});
    const std::span<const std::uint8_t> extra(start + LocalHeaderSize + local.NameLength,
                                              local.ExtraLength);
    std::optional<std::int64_t> stamp;
    for (const TExtraField& field : ParseExtraBlock(extra))
      if (field.HeaderId == ExtendedTimestampId)
        stamp = ParseExtendedTimestamp(field.Span());
    EXPECT_EQ(stamp, Time) << "local header";
  }
  archiver.CloseArchive();
  EXPECT_TRUE(SelfTestProblems(dir.File("out.zip")).empty());
}

} // namespace
} // namespace vorlune
