#include "archiver/archiver.h"

#include <clocale>
#include <gtest/gtest.h>
#include <thread>

namespace vorlune {
namespace {

TEST(ArchiverTest, ConstructorDefaults) {
  TVZArchiver a;
  EXPECT_FALSE(a.ExtractCorruptedFiles());
  EXPECT_EQ(a.CompressionLevel(), clFastest);
  EXPECT_EQ(a.CompressionMode(), 1);
  EXPECT_EQ(a.CompressionMethod(), 8);
  EXPECT_EQ(a.CurrentVersion(), u"5.01 ");
  EXPECT_TRUE(a.Password().empty());
  EXPECT_TRUE(a.FileName().empty());
  EXPECT_TRUE(a.BaseDir().empty());
  EXPECT_TRUE(a.TempDir().empty());
  EXPECT_EQ(a.SpanningMode(), smNone);
  EXPECT_TRUE(a.SFXStub().empty());
  EXPECT_FALSE(a.InMemory());
  EXPECT_EQ(a.Zip64Mode(), zmDisabled);
  EXPECT_TRUE(a.UnicodeFilenames());
  EXPECT_EQ(a.EncryptionMethod(), caPkzipClassic);
  EXPECT_FALSE(a.Active());
  EXPECT_EQ(a.UpdateCount(), 0);
  EXPECT_TRUE(a.EffectiveBaseDir().empty());
  EXPECT_EQ(a.VolumeInfo().Kind, TVZVolumeNumberInfo::Unset);

  const TVZOptions& o = a.Options();
  EXPECT_EQ(o.StorePath, spRelativePath);
  EXPECT_TRUE(o.Recurse);
  EXPECT_EQ(o.ShareMode, smShareDenyNone);
  EXPECT_EQ(o.OverwriteMode, omAlways);
  EXPECT_TRUE(o.CreateDirs);
  EXPECT_TRUE(o.ReplaceReadOnly);
  EXPECT_TRUE(o.SetAttributes);
  EXPECT_EQ(o.SearchAttr, 0x28BF);
  EXPECT_TRUE(o.FlushBuffers);
  EXPECT_TRUE(o.OEMFileNames);

  const TVZSpanningOptions& s = a.SpanningOptions();
  EXPECT_FALSE(s.AdvancedNaming);
  EXPECT_EQ(s.FirstVolumeSize, 0);
  EXPECT_EQ(s.VolumeSize, vsAutoDetect);
  EXPECT_EQ(s.CustomVolumeSize(), 0);
}

TEST(ArchiverTest, BaseClassHasNoMethodAndAutomaticZip64) {
  TVZBaseArchiver base;
  EXPECT_EQ(base.CompressionMethod(), 0xFFFF);
  EXPECT_EQ(base.Zip64Mode(), zmAuto);
}

TEST(ArchiverTest, OrdinalsFollowDeclarationOrder) {
  EXPECT_EQ(poMakeSFX, 9);
  EXPECT_EQ(ppEnd, 2);
  EXPECT_EQ(fxaAbort, 2);
  EXPECT_EQ(clMax, 3);
  EXPECT_EQ(spFullPathWithDrive, 3);
  EXPECT_EQ(omIfOlder, 4);
  EXPECT_EQ(smShareDenyNone, 4);
  EXPECT_EQ(ShareModeBits(smShareDenyNone), 0x40);
  EXPECT_EQ(ShareModeBits(smShareDenyWrite), 0x20);
  EXPECT_EQ(smSplitting, 2);
  EXPECT_EQ(vs4700MB, 9);
  EXPECT_EQ(zmAlways, 2);
  EXPECT_EQ(caAES_256, 3);
}

TEST(ArchiverTest, CompressionLevelAndModeFollowEachOther) {
  struct Case {
    int mode;
    TVZCompressionLevel level;
    int method;
  } byMode[] = {{0, clNone, 0},   {1, clFastest, 8}, {3, clFastest, 8}, {4, clNormal, 8},
                {5, clNormal, 8}, {6, clNormal, 8},  {7, clMax, 8},     {9, clMax, 8}};
  for (const Case& c : byMode) {
    TVZArchiver a;
    a.SetCompressionMode(c.mode);
    EXPECT_EQ(a.CompressionLevel(), c.level) << c.mode;
    EXPECT_EQ(a.CompressionMethod(), c.method) << c.mode;
  }
  struct LevelCase {
    TVZCompressionLevel level;
    int mode;
    int method;
  } byLevel[] = {{clNone, 0, 0}, {clFastest, 1, 8}, {clNormal, 6, 8}, {clMax, 9, 8}};
  for (const LevelCase& c : byLevel) {
    TVZArchiver a;
    a.SetCompressionLevel(c.level);
    EXPECT_EQ(a.CompressionMode(), c.mode);
    EXPECT_EQ(a.CompressionMethod(), c.method);
  }
}

TEST(ArchiverTest, ModeAboveNineRaisesAndChangesNothing) {
  TVZArchiver a;
  a.SetName("Archiver");
  a.SetCompressionMode(5);
  try {
    a.SetCompressionMode(10);
    FAIL() << "no exception";
  } catch (const EVZException& e) {
    EXPECT_EQ(e.NativeError(), neCompressionMode);
    EXPECT_EQ(e.ErrorCode(), 2);
    EXPECT_EQ(std::string(e.what()).rfind("Archiver: ", 0), 0u);
  }
  EXPECT_EQ(a.CompressionMode(), 5);
  EXPECT_EQ(a.CompressionLevel(), clNormal);
}

TEST(ArchiverTest, CurrentVersionIgnoresAssignment) {
  TVZArchiver a;
  a.SetCurrentVersion(u"9.99");
  EXPECT_EQ(a.CurrentVersion(), u"5.01 ");
}

TEST(ArchiverTest, CurrentVersionIgnoresADecimalComma) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
    GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";
  EXPECT_EQ(TVZArchiver().CurrentVersion(), u"5.01 ");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ArchiverTest, FirstPasswordResetsTheEncryptionMethod) {
  TVZArchiver a;
  a.SetEncryptionMethod(caAES_256);
  a.SetPassword("secret");
  EXPECT_EQ(a.EncryptionMethod(), caPkzipClassic);
  EXPECT_EQ(a.Password(), "secret");

  a.SetEncryptionMethod(caAES_256);
  a.SetPassword("other");
  EXPECT_EQ(a.EncryptionMethod(), caAES_256) << "a non-empty password keeps the method";
}

TEST(ArchiverTest, CustomVolumeSizeHasAFloor) {
  TVZArchiver a;
  for (auto [given, stored] : {std::pair<std::int64_t, std::int64_t>{1000, 65536},
                               {-5, 65536},
                               {65536, 65536},
                               {65537, 65537},
                               {5000000000, 5000000000}}) {
    a.SpanningOptions().SetCustomVolumeSize(given);
    EXPECT_EQ(a.SpanningOptions().CustomVolumeSize(), stored) << given;
  }
}

TEST(ArchiverTest, MaskListsAreCopied) {
  TVZArchiver a;
  TWideStrings masks = {u"*.jpg", u"*.zip"};
  a.SetNoCompressionMasks(masks);
  a.SetFileMasks(masks);
  a.SetExclusionMasks(masks);
  masks.push_back(u"*.png");
  EXPECT_EQ(a.NoCompressionMasks().size(), 2u);
  EXPECT_EQ(a.FileMasks().size(), 2u);
  EXPECT_EQ(a.ExclusionMasks()[1], u"*.zip");
}

TEST(ArchiverTest, SpanningModeCanChangeWhileClosed) {
  TVZArchiver a;
  a.SetSpanningMode(smSplitting);
  EXPECT_EQ(a.SpanningMode(), smSplitting);
}

TEST(ArchiverTest, SearchLockIsOneLockForTheProcess) {
  std::recursive_mutex* seen = nullptr;
  std::thread([&] { seen = &SearchLock(); }).join();
  EXPECT_EQ(seen, &SearchLock());
  std::lock_guard outer(SearchLock());
  std::lock_guard inner(SearchLock()); // a handler on the same thread may search again
}

} // namespace
} // namespace vorlune

namespace vorlune {
namespace {

// An archiver that claims an open archive, for the guards that refuse changes then.
class OpenArchiver : public TVZArchiver {
public:
  OpenArchiver() { active_ = true; }
};

TEST(ArchiverTest, SpanningModeIsRefusedWhileOpen) {
  OpenArchiver a;
  try {
    a.SetSpanningMode(smSpanning);
    FAIL() << "no exception";
  } catch (const EVZException&) {
    FAIL() << "the guard raises the platform's general exception";
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot set spanning mode on open archive");
  }
  EXPECT_EQ(a.SpanningMode(), smNone);
}

} // namespace
} // namespace vorlune
