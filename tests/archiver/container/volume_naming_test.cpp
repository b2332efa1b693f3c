#include "archiver/container/volume_naming.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vorlune {
namespace {

TEST(VolumeNamingTest, NamesByModeAndNumber) {
  struct Case {
    TVZSpanningMode mode;
    bool advanced;
    bool stub;
    const char16_t* name;
    int number;
    const char16_t* expected;
  } cases[] = {
      {smNone, false, false, u"/b/data.zip", 3, u"/b/data.zip"},
      {smSplitting, false, false, u"/b/data.zip", 0, u"/b/data.z01"},
      {smSplitting, false, false, u"/b/data.zip", 1, u"/b/data.z02"},
      {smSplitting, false, false, u"/b/data.zip", 99, u"/b/data.z100"},
      {smSplitting, false, false, u"/b/data.zip", -1, u"/b/data.zip"},
      {smSplitting, true, false, u"/b/data.zip", 0, u"/b/data_001.zip"},
      {smSplitting, true, false, u"/b/data.zip", 1000, u"/b/data_1001.zip"},
      {smSplitting, true, false, u"/b/data.zip", -1, u"/b/data.zip"},
      {smSplitting, false, true, u"/b/data.exe", 0, u"/b/data.exe"},
      {smSplitting, false, true, u"/b/data.exe", 1, u"/b/data.z02"},
      {smSplitting, false, true, u"/b/data.exe", -1, u"/b/data.zip"},
      {smSpanning, false, false, u"/b/data.zip", 5, u"/b/data.zip"},
      {smSpanning, false, true, u"/b/data.zip", 5, u"/b/data.exe"},
      {smSpanning, true, false, u"/b/data.zip", 1, u"/b/data_002.zip"},
      {smSpanning, true, false, u"/b/data.zip", -1, u"/b/data.zip"},
      {smSpanning, true, true, u"/b/data.zip", 0, u"/b/data_001.exe"},
      {smSplitting, false, false, u"/b.d/data", 0, u"/b.d/data.z01"},
  };
  for (const Case& c : cases) {
    TVolumeNaming naming{c.mode, c.advanced, c.stub};
    EXPECT_EQ(VolumeFileName(c.name, c.number, false, naming), c.expected)
        << platform::WideToUtf8(c.expected);
  }
}

TEST(VolumeNamingTest, CheckFallsBackToTheOtherNamingWhenSpanning) {
  testing::TempDir dir;
  dir.Write("data_002.zip", "x");
  TVolumeNaming spanning{smSpanning, false, false};
  EXPECT_EQ(VolumeFileName(dir.WideFile("data.zip"), 1, true, spanning),
            dir.WideFile("data_002.zip"));
  EXPECT_EQ(VolumeFileName(dir.WideFile("data.zip"), 2, true, spanning), dir.WideFile("data.zip"))
      << "neither exists: the name of the naming in force";
  TVolumeNaming splitting{smSplitting, false, false};
  EXPECT_EQ(VolumeFileName(dir.WideFile("data.zip"), 1, true, splitting), dir.WideFile("data.z02"));
}

TEST(VolumeNamingTest, SizeLimits) {
  TVZSpanningOptions options;
  TVZVolumeNumberInfo first, second;
  first.SetFirst();
  second.SetNumber(1);
  EXPECT_EQ(VolumeSizeLimit(first, options), -1);
  options.VolumeSize = vs650MB;
  EXPECT_EQ(VolumeSizeLimit(second, options), 681574400);
  options.VolumeSize = vs4700MB;
  EXPECT_EQ(VolumeSizeLimit(second, options), 4928307200);
  options.FirstVolumeSize = 100000;
  EXPECT_EQ(VolumeSizeLimit(first, options), 100000);
  EXPECT_EQ(VolumeSizeLimit(second, options), 4928307200);
  options.VolumeSize = vsCustom;
  options.SetCustomVolumeSize(10);
  EXPECT_EQ(VolumeSizeLimit(second, options), 65536);
}

TEST(VolumeNumberInfoTest, States) {
  TVZVolumeNumberInfo v;
  EXPECT_EQ(v.Number, -1);
  EXPECT_FALSE(v.IsFirst());
  EXPECT_FALSE(v.IsLast());
  v.Kind = TVZVolumeNumberInfo::Last;
  EXPECT_TRUE(v.IsLast()) << "the last volume is known by its kind while its number is not";
  v.LastNumber = 4;
  v.SetNumber(3);
  EXPECT_FALSE(v.IsLast());
  v.SetLast();
  EXPECT_EQ(v.Number, 4);
  EXPECT_TRUE(v.IsLast());

  TVZVolumeNumberInfo first, other;
  first.SetFirst();
  other.SetNumber(0);
  EXPECT_TRUE(first.SameVolume(other));
  other.SetNumber(2);
  EXPECT_FALSE(first.SameVolume(other));
  TVZVolumeNumberInfo unset1, unset2;
  EXPECT_TRUE(unset1.SameVolume(unset2));
  v.Reset();
  EXPECT_EQ(v.Kind, TVZVolumeNumberInfo::Unset);
  EXPECT_EQ(v.LastNumber, -1);
}

} // namespace
} // namespace vorlune
