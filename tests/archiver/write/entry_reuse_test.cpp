// A backup that copies the entries of files unchanged since an earlier archive.
#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/reuse_archive.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace vorlune {
namespace {

using testing::FirstCheckRefuses;
using testing::ReadFile;
using testing::SelfTestProblems;
using testing::TempDir;
namespace fs = std::filesystem;

struct TRun {
  std::string Password;
  TVZCryptoAlgorithm Cipher = caPkzipClassic;
  int CompressionMode = 6;
};

// What the reader makes of one entry: everything but where its bytes lie.
struct TEntryFacts {
  std::string Name;
  std::uint32_t Crc = 0;
  std::uint64_t Size = 0;
  std::int64_t Modified = 0;
  std::uint32_t Attributes = 0;
  std::uint16_t Method = 0;
  bool Encrypted = false;
  bool operator==(const TEntryFacts&) const = default;
};

std::vector<TEntryFacts> EntryFacts(const std::string& path) {
  TVZArchiver reader;
  reader.SetFileName(platform::Utf8ToWide(path));
  reader.OpenArchive(OpenModeReadOnly);
  std::vector<TEntryFacts> facts;
  const TVZDirArray& items = reader.DirManager()->Items;
  for (std::int32_t i = 0; i < items.Count(); ++i) {
    const TDirItem& item = items.ItemAt(i);
    facts.push_back({platform::WideToUtf8(item.Name), item.Header.Crc32, item.UncompressedSize(),
                     item.ModificationTime(), item.Header.ExternalAttributes, item.ActualMethod,
                     item.IsEncrypted()});
  }
  return facts;
}

class EntryReuseTest : public ::testing::Test {
public:
  void SetUp() override {
    dir.Write("src/f.txt", std::string(3000, 'f') + "end");
    dir.Write("src/sub/g.txt", std::string(500, 'g'));
  }

  // Backs the tree up into `archive`, copying from `reuseFrom` when it is not empty; returns
  // how many entries were copied.
  std::int32_t Backup(const std::string& archive, const TRun& run,
                      const std::string& reuseFrom = {},
                      std::shared_ptr<TVZReuseArchive> opened = nullptr) {
    TVZArchiver archiver;
    archiver.SetFileName(dir.WideFile(archive));
    archiver.SetCompressionMode(run.CompressionMode);
    archiver.SetPassword(run.Password);
    if (!run.Password.empty())
      archiver.SetEncryptionMethod(run.Cipher);
    archiver.Options().ReuseFrom = reuseFrom.empty() ? WideString() : dir.WideFile(reuseFrom);
    archiver.Options().ReuseArchive = std::move(opened);
    archiver.OpenArchive(OpenModeCreate);
    archiver.SetBaseDir(dir.WideFile("src"));
    archiver.AddFiles(dir.WideFile("src/*.*"), 10431, u"");
    const std::int32_t reused = archiver.ReusedEntries();
    archiver.CloseArchive();
    return reused;
  }

  void Touch(const std::string& name, int seconds) {
    const fs::path path = dir.File(name);
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
  }

  TempDir dir;
};

// Each setting changed in turn: an entry is copied only when a full run would write the same.
TEST_F(EntryReuseTest, EntriesAreCopiedOnlyWhenNothingThatShapesThemChanged) {
  struct Case {
    const char* what;
    TRun before, after;
    std::function<void(EntryReuseTest&)> change;
    std::int32_t reused;
  };
  const auto none = [](EntryReuseTest&) {};
  const Case cases[] = {
      {"nothing changed", {}, {}, none, 2},
      {"time one second later", {}, {}, [](EntryReuseTest& t) { t.Touch("src/f.txt", 1); }, 1},
      {"size, time kept",
       {},
       {},
       [](EntryReuseTest& t) {
         const auto time = fs::last_write_time(t.dir.File("src/f.txt"));
         t.dir.Write("src/f.txt", "short");
         fs::last_write_time(t.dir.File("src/f.txt"), time);
       },
       1},
      // Read-only: the one change of mode that Windows keeps too.
      {"mode",
       {},
       {},
       [](EntryReuseTest& t) {
         fs::permissions(t.dir.File("src/f.txt"), fs::perms::owner_write, fs::perm_options::remove);
       },
       1},
      {"name",
       {},
       {},
       [](EntryReuseTest& t) { fs::rename(t.dir.File("src/f.txt"), t.dir.File("src/h.txt")); },
       1},
      {"stored instead of deflated", {}, {"", caPkzipClassic, 0}, none, 0},
      {"a password where there was none", {}, {"one"}, none, 0},
      {"the same password", {"one"}, {"one"}, none, 2},
      {"another password", {"one"}, {"two"}, none, 0},
      {"the same password, AES in place of classic", {"one"}, {"one", caAES_256}, none, 0},
      {"the same password and AES", {"one", caAES_256}, {"one", caAES_256}, none, 2},
      {"no password where there was one", {"one"}, {}, none, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Windows neither overwrites nor deletes a read-only file.
    if (fs::exists(dir.File("src/f.txt")))
      fs::permissions(dir.File("src/f.txt"), fs::perms::owner_write, fs::perm_options::add);
    SetUp();
    fs::remove_all(dir.File("src"));
    SetUp();
    ASSERT_EQ(Backup("old.zip", c.before), 0);
    c.change(*this);
    EXPECT_EQ(Backup("new.zip", c.after, "old.zip"), c.reused);
    EXPECT_EQ(Backup("full.zip", c.after), 0);
    EXPECT_EQ(EntryFacts(dir.File("new.zip")), EntryFacts(dir.File("full.zip")));
    EXPECT_TRUE(SelfTestProblems(dir.File("new.zip"), c.after.Password).empty());
  }
}

// The local record of a copied entry is the earlier one byte for byte, at its new place.
TEST_F(EntryReuseTest, CopiedEntryKeepsItsLocalRecord) {
  Backup("old.zip", {});
  dir.Write("src/a.txt", "new file that comes first");
  ASSERT_EQ(Backup("new.zip", {}, "old.zip"), 2);
  const std::string before = ReadFile(dir.File("old.zip"));
  const std::string after = ReadFile(dir.File("new.zip"));
  TVZArchiver reader;
  reader.SetFileName(dir.WideFile("new.zip"));
  reader.OpenArchive(OpenModeReadOnly);
  const TVZDirArray& items = reader.DirManager()->Items;
  const TDirItem& f = items.ItemAt(items.FindName(u"f.txt"));
  const std::size_t length = 30 + 5 + f.Header.ExtraLength + f.CompressedSize();
  EXPECT_NE(before.find(after.substr(f.LocalHeaderOffset(), length)), std::string::npos);
  EXPECT_TRUE(SelfTestProblems(dir.File("new.zip")).empty());
}

// An earlier entry whose local header is not what its directory says is compressed anew.
TEST_F(EntryReuseTest, EntryWhoseLocalHeaderDisagreesIsCompressedAgain) {
  // The entry before the damaged one still waits in the range of copied bytes when the
  // damage shows.
  dir.Write("src/sub/h.txt", std::string(700, 'h'));
  dir.Write("src/sub/i.txt", std::string(900, 'i'));
  Backup("old.zip", {});
  std::uint64_t offset = 0;
  {
    // Neither the first nor the last, whose local headers reading checks.
    TVZArchiver reader;
    reader.SetFileName(dir.WideFile("old.zip"));
    reader.OpenArchive(OpenModeReadOnly);
    const TVZDirArray& items = reader.DirManager()->Items;
    for (std::int32_t i = items.Count() - 2; i > 0 && offset == 0; --i)
      if (!items.ItemAt(i).IsDirectory())
        offset = items.ItemAt(i).LocalHeaderOffset();
  }
  ASSERT_NE(offset, 0u);
  Backup("full.zip", {});
  const std::string sound = ReadFile(dir.File("old.zip"));
  // No signature; a local name other than the directory's.
  for (const std::size_t at : {offset, offset + 30}) {
    std::string bytes = sound;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    dir.Write("old.zip", bytes);
    EXPECT_EQ(Backup("new.zip", {}, "old.zip"), 3);
    EXPECT_TRUE(SelfTestProblems(dir.File("new.zip")).empty());
    EXPECT_EQ(EntryFacts(dir.File("new.zip")), EntryFacts(dir.File("full.zip")));
  }
}

// An entry that the earlier archive holds under another password than the rest is compressed
// anew, never copied: the check byte of its classic header tells.
TEST_F(EntryReuseTest, EntryUnderAnotherPasswordIsCompressedAgain) {
  // A wrong password passes the check byte one time in 256: the entry is written again until
  // the check refuses the archive's own password for it.
  do {
    Backup("old.zip", {"one"});
    TVZArchiver archiver;
    archiver.SetFileName(dir.WideFile("old.zip"));
    archiver.OpenArchive(OpenModeUpdate);
    archiver.SetPassword("two");
    archiver.SetBaseDir(dir.WideFile("src"));
    archiver.AddFiles(dir.WideFile("src/f.txt"), 10431, u"");
    archiver.CloseArchive();
  } while (!FirstCheckRefuses(dir.File("old.zip"), "one", u"f.txt"));
  ASSERT_FALSE(FirstCheckRefuses(dir.File("old.zip"), "two", u"f.txt"));
  ASSERT_FALSE(FirstCheckRefuses(dir.File("old.zip"), "one", u"sub/g.txt"));

  EXPECT_EQ(Backup("new.zip", {"one"}, "old.zip"), 1);
  EXPECT_TRUE(SelfTestProblems(dir.File("new.zip"), "one").empty());
  Backup("full.zip", {"one"});
  EXPECT_EQ(EntryFacts(dir.File("new.zip")), EntryFacts(dir.File("full.zip")));
}

// An earlier archive handed over open is copied from as it stands, never opened again: here
// the name beside it leads nowhere. It stays usable for a later batch, such as a run tried
// again.
TEST_F(EntryReuseTest, ArchiveHandedOverOpenIsNotOpenedAgain) {
  for (const TRun& run : {TRun{}, TRun{"one", caAES_256}}) {
    SCOPED_TRACE(run.Password);
    Backup("old.zip", run);
    const auto opened = std::make_shared<TVZReuseArchive>(dir.WideFile("old.zip"));
    ASSERT_TRUE(opened->CatalogueDamage().empty());
    EXPECT_EQ(Backup("new.zip", run, "gone.zip", opened), 2);
    EXPECT_EQ(Backup("again.zip", run, "gone.zip", opened), 2);
    Backup("full.zip", run);
    EXPECT_EQ(EntryFacts(dir.File("again.zip")), EntryFacts(dir.File("full.zip")));
    EXPECT_TRUE(SelfTestProblems(dir.File("new.zip"), run.Password).empty());
    EXPECT_TRUE(SelfTestProblems(dir.File("again.zip"), run.Password).empty());
  }
}

// The archive being written is never its own source.
TEST_F(EntryReuseTest, ArchiveIsNotReusedIntoItself) {
  Backup("old.zip", {});
  EXPECT_EQ(Backup("old.zip", {}, "old.zip"), 0);
  EXPECT_TRUE(SelfTestProblems(dir.File("old.zip")).empty());
}

} // namespace
} // namespace vorlune
