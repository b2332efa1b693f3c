#include "platform/format.h"

#include <gtest/gtest.h>

namespace vorlune::platform {
namespace {

TEST(FormatTest, Markers) {
  struct Case {
    const char* pattern;
    std::vector<FormatArg> args;
    const char* expected;
  } cases[] = {
      {"%5d", {std::int64_t{12}}, "   12"},
      {"%5d", {std::int64_t{123456}}, "123456"},
      {"%-4d|", {std::int64_t{7}}, "7   |"},
      {"%.3u", {std::int64_t{7}}, "007"},
      {"%.2d", {std::int64_t{100}}, "100"},
      {"%d", {std::int64_t{-42}}, "-42"},
      {"%d bytes", {std::int64_t{4928307200}}, "4928307200 bytes"},
      {"%x", {std::int64_t{255}}, "FF"},
      {"File \"%s\" not found", {std::string("a.zip")}, "File \"a.zip\" not found"},
      {"%s", {WideString(u"\u00e9")}, "\xc3\xa9"},
      {"%s-%s", {std::string("a"), WideString(u"b")}, "a-b"},
      {"%.2s", {std::string("abc")}, "ab"},
      {"100%%", {}, "100%"},
      {"%s and %d", {std::string("x")}, "x and %d"},    // missing argument
      {"%d", {std::string("x")}, "%d"},                 // mismatched type
      {"%s", {std::string("a"), std::int64_t{1}}, "a"}, // surplus argument
      {"end %", {}, "end %"},
      {"%q", {std::int64_t{1}}, "%q"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Format(c.pattern, c.args.data(), c.args.size()), c.expected) << c.pattern;
}

} // namespace
} // namespace vorlune::platform
