#include "cli/progress_line.h"

#include <gtest/gtest.h>
#include <sstream>

namespace vorlune::cli {
namespace {

TEST(ProgressLineTest, DrawsPercentFileAndThroughputInPlaceThenClears) {
  double now = 10;
  std::ostringstream out;
  {
    TProgressLine line(
        out, [](const WideString&) { return std::int64_t{2 * 1024 * 1024}; }, 60,
        [&] { return now; });
    line.OverallProgress(0, ppStart);
    line.FileProgress(u"dir/big.bin", 0, ppStart);
    now = 10.5;
    line.FileProgress(u"dir/big.bin", 50, ppProcess);
    now = 11;
    line.OverallProgress(50, ppProcess);
    EXPECT_EQ(line.Text(), " 50%  dir/big.bin  1.0 MB/s");
    line.OverallProgress(100, ppEnd);
  }
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("\r\x1b[K"), text.size() - 4) << text;
  EXPECT_NE(text.find("\r 50%  dir/big.bin  1.0 MB/s\x1b[K"), std::string::npos) << text;
}

TEST(ProgressLineTest, RedrawsAtMostTenTimesASecondAndCutsLongNames) {
  double now = 0;
  std::ostringstream out;
  TProgressLine line(out, {}, 30, [&] { return now; });
  line.FileProgress(u"a/very/long/path/to/some/file.txt", 1, ppProcess);
  line.FileProgress(u"a/very/long/path/to/some/file.txt", 2, ppProcess);
  EXPECT_EQ(out.str().find('\r', 1), std::string::npos);
  EXPECT_LE(line.Text().size(), 29u);
  EXPECT_EQ(line.Text(), "  0%  ...me/file.txt  0.0 B/s");
  now = 0.2;
  line.FileProgress(u"x", 3, ppProcess);
  EXPECT_NE(out.str().find('\r', 1), std::string::npos);
}

TEST(ProgressLineTest, ThroughputUnits) {
  EXPECT_EQ(FormatThroughput(512, 1), "512.0 B/s");
  EXPECT_EQ(FormatThroughput(3 * 1024 * 1024, 2), "1.5 MB/s");
  EXPECT_EQ(FormatThroughput(100, 0), "0.0 B/s");
}

} // namespace
} // namespace vorlune::cli
