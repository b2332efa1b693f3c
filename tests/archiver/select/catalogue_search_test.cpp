#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/select/catalogue_search.h"
#include "platform/filesystem.h"
#include "tests/support/archive_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vorlune {
namespace {

using platform::faArchive;
using platform::faDirectory;
using platform::faHidden;
using platform::Utf8ToWide;
using platform::WideToUtf8;
using Names = std::vector<std::string>;

constexpr std::uint32_t AllAttributes = 10431;
constexpr std::uint32_t NoDirectories = 0x27;

TEST(MatchesItemNameTest, Cases) {
  struct Case {
    const char* name;
    const char* mask;
    bool expected;
  } cases[] = {
      {"README", "*.", true},       {"notes.", "*.", true},        {"a.txt", "*.", false},
      {"sub.d/README", "*.", true}, // the dot of a directory is no extension
      {"a.txt", "", false},         {"README", "*.*", true},       {"a.b.c", "*.*.", false},
      {"A.TXT", "*.txt", true},     {"a.txt.bak", "*.txt", false}, {"notes.", "notes", true},
      {"sub/a.txt", "*.txt", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesItemName(Utf8ToWide(c.name), Utf8ToWide(c.mask)), c.expected)
        << c.name << " / " << c.mask;
}

// An in-memory archive whose catalogue the tests fill directly.
class CatalogueSearchTest : public ::testing::Test {
protected:
  void SetUp() override {
    archiver.SetInMemory(true);
    archiver.OpenArchive();
  }

  // Appends an item; the reference holds until the next Add.
  TDirItem& Add(const std::string& name, std::uint32_t attributes = faArchive) {
    TVZDirArray& items = vorlune::testing::PartsView(archiver).Catalogue().Items;
    std::int32_t i = items.Count();
    items.SetCount(i + 1);
    items.ItemAt(i).Name = u""; // a reused slot may keep an old name
    items.RenameItem(i, Utf8ToWide(name));
    items.ItemAt(i).Header.ExternalAttributes = attributes;
    return items.ItemAt(i);
  }

  Names Find(const std::string& mask, std::uint32_t attributes = AllAttributes,
             const std::string& exclusion = "") {
    Names names;
    TVZArchiveItem found;
    for (bool more =
             FindFirstItem(archiver, Utf8ToWide(mask), found, attributes, Utf8ToWide(exclusion));
         more; more = FindNextItem(archiver, found))
      names.push_back(
          WideToUtf8(archiver.DirManager()->Items.ItemAt(found.SearchState.ItemIndex).Name));
    return names;
  }

  TVZArchiver archiver;
};

TEST_F(CatalogueSearchTest, MasksFiltersAndRecursion) {
  Add("README");
  Add("notes.");
  Add("a.txt");
  Add("a.bak");
  Add(".hidden", faArchive | faHidden);
  Add("sub/", faDirectory);
  Add("sub/b.txt");
  Add("sub/b.bak");
  Add("sub/deep/c.txt");
  // A directory that a Unix tool marked by its mode alone.
  TDirItem& unixDir = Add("unix/", 040755u << 16);
  unixDir.Header.VersionMadeBy = 3 << 8;

  struct Case {
    const char* mask;
    std::uint32_t attributes;
    const char* exclusion;
    bool recurse;
    Names expected;
  } cases[] = {
      {"*.", NoDirectories, "", true, {"README", "notes."}},
      {"", AllAttributes, "", true, {}},
      {"*.*",
       NoDirectories,
       "*.bak",
       true,
       {"README", "notes.", "a.txt", ".hidden", "sub/b.txt", "sub/deep/c.txt"}},
      {"*.txt", AllAttributes, "", true, {"a.txt", "sub/b.txt", "sub/deep/c.txt"}},
      {"*.txt", AllAttributes, "", false, {"a.txt"}},
      {"*",
       AllAttributes,
       "",
       false,
       {"README", "notes.", "a.txt", "a.bak", ".hidden", "sub/", "unix/"}},
      {"sub", AllAttributes, "", true, {"sub/"}},
      {"sub", faDirectory, "", true, {"sub/"}},
      {"sub", NoDirectories, "", true, {}},
      {"unix", NoDirectories, "", true, {}},
      {"unix", faDirectory, "", true, {"unix/"}},
      {".hidden", faArchive, "", true, {}},
      {".hidden", faHidden, "", true, {".hidden"}},
      {"sub/*", AllAttributes, "", true, {"sub/b.txt", "sub/b.bak", "sub/deep/c.txt"}},
      {"sub/*", AllAttributes, "", false, {"sub/b.txt", "sub/b.bak"}},
      {"SUB/*.TXT", AllAttributes, "", false, {"sub/b.txt"}},
  };
  for (const Case& c : cases) {
    archiver.Options().Recurse = c.recurse;
    EXPECT_EQ(Find(c.mask, c.attributes, c.exclusion), c.expected)
        << c.mask << " recurse " << c.recurse;
  }
}

// The leading '/' of an absolute mask plays the part of a drive.
TEST_F(CatalogueSearchTest, AbsoluteMaskLosesItsLeadingSeparatorUnlessTheDriveIsStored) {
  Add("data/a.txt");
  Add("/data/b.txt");
  struct Case {
    const char* mask;
    TVZStorePathMode storePath;
    Names expected;
  } cases[] = {
      {"/data/*.txt", spFullPath, {"data/a.txt"}},
      {"//data/*.txt", spRelativePath, {"data/a.txt"}},
      {"/data/*.txt", spFullPathWithDrive, {"/data/b.txt"}},
  };
  for (const Case& c : cases) {
    archiver.Options().StorePath = c.storePath;
    EXPECT_EQ(Find(c.mask), c.expected) << c.mask << " mode " << c.storePath;
  }
}

TEST_F(CatalogueSearchTest, AMaskBeyond259CharactersIsCut) {
  Add(std::string(259, 'a'));
  TVZArchiveItem found;
  ASSERT_TRUE(FindFirstItem(archiver, WideString(300, u'a'), found, AllAttributes, u""));
  EXPECT_EQ(found.SearchState.SearchMask, WideString(259, u'a'));
}

TEST_F(CatalogueSearchTest, Ratio) {
  struct Case {
    std::uint32_t unpacked;
    std::uint32_t packed;
    double expected;
  } cases[] = {{200, 50, 75}, {0, 0, 100}, {50, 200, 0}, {100, 100, 0}};
  for (const Case& c : cases) {
    vorlune::testing::PartsView(archiver).Catalogue().Items.ClearItems();
    TDirItem& item = Add("x");
    item.Header.UncompressedSize = c.unpacked;
    item.Header.CompressedSize = c.packed;
    TVZArchiveItem found;
    ASSERT_TRUE(FindFirstItem(archiver, u"x", found, AllAttributes, u""));
    EXPECT_DOUBLE_EQ(found.Ratio, c.expected) << c.packed << " in " << c.unpacked;
  }
}

TEST_F(CatalogueSearchTest, RecordIsFilledFromTheItem) {
  TDirItem& item = Add("sub/big.bin", faArchive | faHidden);
  item.Header.UncompressedSize = Marker32;
  item.Header.CompressedSize = Marker32;
  item.Zip64UncompressedSize = 6'000'000'000;
  item.Zip64CompressedSize = 1'500'000'000;
  item.Header.Flag = FlagEncrypted;
  item.Header.Date = 0x5A21;
  item.Header.Time = 0x6B3C;
  item.Header.Crc32 = 0xCAFEF00D;
  item.Comment = "note";
  Add("sub/", faDirectory);

  TVZArchiveItem found;
  ASSERT_TRUE(FindFirstItem(archiver, u"*", found, AllAttributes, u""));
  EXPECT_EQ(found.ItemName, u"big.bin");
  EXPECT_EQ(found.ItemPath, u"sub/");
  EXPECT_EQ(found.PackedSize, 1'500'000'000);
  EXPECT_EQ(found.UnpackedSize, 6'000'000'000);
  EXPECT_DOUBLE_EQ(found.Ratio, 75);
  EXPECT_TRUE(found.IsEncrypted);
  EXPECT_EQ(found.DosDate, 0x5A21);
  EXPECT_EQ(found.DosTime, 0x6B3C);
  EXPECT_EQ(found.Crc, 0xCAFEF00Du);
  EXPECT_EQ(found.Attributes, faArchive | faHidden);
  EXPECT_EQ(found.ItemComment, "note");

  // A directory entry is named without its trailing separator and sits in its parent.
  ASSERT_TRUE(FindNextItem(archiver, found));
  EXPECT_EQ(found.ItemName, u"sub");
  EXPECT_EQ(found.ItemPath, u"");
  EXPECT_FALSE(found.IsEncrypted);
}

TEST_F(CatalogueSearchTest, NextContinuesAfterTheMatchAndLeavesTheRecordAtTheEnd) {
  Add("a.txt");
  Add("b.bin");
  Add("c.txt");
  TVZArchiveItem found;
  ASSERT_TRUE(FindFirstItem(archiver, u"*.txt", found, AllAttributes, u""));
  EXPECT_EQ(found.SearchState.ItemIndex, 0);
  ASSERT_TRUE(FindNextItem(archiver, found));
  EXPECT_EQ(found.SearchState.ItemIndex, 2);
  EXPECT_EQ(found.ItemName, u"c.txt");

  EXPECT_FALSE(FindNextItem(archiver, found));
  EXPECT_EQ(found.SearchState.ItemIndex, 2);
  EXPECT_EQ(found.ItemName, u"c.txt");
  EXPECT_EQ(found.SearchState.SearchMask, u"*.txt");
}

TEST_F(CatalogueSearchTest, AClosedArchiveHasNothingToFind) {
  archiver.CloseArchive();
  TVZArchiveItem found;
  EXPECT_FALSE(FindFirstItem(archiver, u"*", found, AllAttributes, u""));
}

} // namespace
} // namespace vorlune
