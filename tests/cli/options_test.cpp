#include "cli/options.h"

#include <gtest/gtest.h>

namespace vorlune::cli {
namespace {

TEST(OptionsTest, ReadsEveryAddOption) {
  const TCommandLine line =
      ParseCommandLine({"a",         "-b",     "base",         "-mx",     "9",
                        "--threads", "3",      "--no-recurse", "-x",      "*.tmp",
                        "-n",        "*.jpg",  "-n",           "*.png",   "--store-path=full",
                        "--zip64",   "always", "--overwrite",  "never",   "--sfx",
                        "stub",      "-y",     "-q",           "out.zip", "dir",
                        "file"});
  EXPECT_EQ(line.Command, TCommand::Add);
  EXPECT_EQ(line.Archive, "out.zip");
  EXPECT_EQ(line.Operands, (std::vector<std::string>{"dir", "file"}));
  EXPECT_EQ(line.BaseDir, "base");
  EXPECT_EQ(line.CompressionMode, 9);
  EXPECT_EQ(line.Threads, 3);
  EXPECT_FALSE(line.Recurse);
  EXPECT_EQ(line.ExclusionMasks, std::vector<std::string>{"*.tmp"});
  EXPECT_EQ(line.NoCompressionMasks, (std::vector<std::string>{"*.jpg", "*.png"}));
  EXPECT_EQ(line.StorePath, spFullPath);
  EXPECT_EQ(line.Zip64, zmAlways);
  EXPECT_EQ(line.Overwrite, omNever);
  EXPECT_EQ(line.SfxStub, "stub");
  EXPECT_TRUE(line.AssumeYes);
  EXPECT_TRUE(line.Quiet);
}

TEST(OptionsTest, ReadsExtractOptionsAndDefaultsTheRest) {
  const TCommandLine line =
      ParseCommandLine({"x", "--no-dirs", "--keep-broken", "-o", "dest", "in.zip", "*.txt"});
  EXPECT_EQ(line.Command, TCommand::Extract);
  EXPECT_EQ(line.Destination, "dest");
  EXPECT_FALSE(line.CreateDirs);
  EXPECT_TRUE(line.KeepBroken);
  EXPECT_EQ(line.Operands, (std::vector<std::string>{"*.txt"}));
  EXPECT_FALSE(line.Overwrite);
  EXPECT_EQ(line.CompressionMode, 6);
}

TEST(OptionsTest, AttachedCompressionModeAndEndOfOptions) {
  const TCommandLine line = ParseCommandLine({"a", "-mx0", "--", "-odd.zip", "-file"});
  EXPECT_EQ(line.CompressionMode, 0);
  EXPECT_EQ(line.Archive, "-odd.zip");
  EXPECT_EQ(line.Operands, (std::vector<std::string>{"-file"}));
}

TEST(OptionsTest, VolumeSizesTakeBinarySuffixes) {
  const struct {
    const char* value;
    std::int64_t bytes;
  } cases[] = {{"65536", 65536}, {"64k", 65536}, {"1M", 1048576}, {"2g", 2147483648}};
  for (const auto& c : cases) {
    const TCommandLine line =
        ParseCommandLine({"a", "-v", c.value, "--first-volume=" + std::string(c.value),
                          "--advanced-naming", "a.zip", "f"});
    EXPECT_EQ(line.VolumeSize, c.bytes) << c.value;
    EXPECT_EQ(line.FirstVolumeSize, c.bytes) << c.value;
    EXPECT_TRUE(line.AdvancedNaming);
  }
  EXPECT_EQ(ParseCommandLine({"a", "a.zip", "f"}).VolumeSize, 0) << "one file by default";
}

TEST(OptionsTest, HelpAndVersion) {
  EXPECT_EQ(ParseCommandLine({"--help"}).Command, TCommand::Help);
  EXPECT_FALSE(ParseCommandLine({"--help"}).HelpTopic);
  const TCommandLine help = ParseCommandLine({"x", "--help"});
  EXPECT_EQ(help.Command, TCommand::Help);
  EXPECT_EQ(help.HelpTopic, TCommand::Extract);
  EXPECT_EQ(ParseCommandLine({"--version"}).Command, TCommand::Version);
  EXPECT_NE(HelpText(TCommand::Add).find("--store-path"), std::string::npos);
}

TEST(OptionsTest, WrongUsageRaises) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"z", "a.zip"},
      {"a", "a.zip"},
      {"a"},
      {"x"},
      {"l", "a.zip", "extra"},
      {"a", "-mx", "10", "a.zip", "f"},
      {"a", "-mx", "a.zip", "f"},
      {"a", "--threads", "0", "a.zip", "f"},
      {"l", "--threads", "2", "a.zip"},
      {"a", "--store-path", "sideways", "a.zip", "f"},
      {"a", "--zip64", "sometimes", "a.zip", "f"},
      {"x", "--overwrite", "maybe", "a.zip"},
      {"x", "-mx", "5", "a.zip"},
      {"l", "--no-dirs", "a.zip"},
      {"t", "--bogus", "a.zip"},
      {"x", "-o"},
      {"l", "--json=yes", "a.zip"},
      {"a", "-v", "63k", "a.zip", "f"},
      {"a", "-v", "64x", "a.zip", "f"},
      {"a", "-v", "99999999999g", "a.zip", "f"},
      {"a", "--first-volume", "100k", "a.zip", "f"},
      {"a", "--advanced-naming", "a.zip", "f"},
      {"x", "-v", "64k", "a.zip"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& arg : args)
      joined += arg + " ";
    EXPECT_THROW(ParseCommandLine(args), UsageError) << joined;
  }
}

} // namespace
} // namespace vorlune::cli
