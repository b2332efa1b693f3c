#include "platform/exceptions.h"
#include "platform/memory_stream.h"

#include <gtest/gtest.h>
#include <string>

namespace vorlune::platform {
namespace {

std::string Content(const TMemoryStream& stream) {
  return {stream.Bytes().begin(), stream.Bytes().end()};
}

TEST(MemoryStreamTest, WritesPastTheEndFillWithZeros) {
  TMemoryStream stream;
  stream.WriteBuffer("ab", 2);
  EXPECT_EQ(stream.Seek(2, TSeekOrigin::soCurrent), 4);
  EXPECT_EQ(stream.Size(), 2);
  stream.WriteBuffer("c", 1);
  EXPECT_EQ(Content(stream), std::string("ab\0\0c", 5));
  EXPECT_EQ(stream.Seek(-1, TSeekOrigin::soEnd), 4);
}

TEST(MemoryStreamTest, ReadsUpToTheEnd) {
  TMemoryStream stream;
  stream.WriteBuffer("abcdef", 6);
  stream.SetPosition(4);
  char buffer[8] = {};
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);
  stream.SetPosition(10);
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);
  stream.SetPosition(0);
  EXPECT_THROW(stream.ReadBuffer(buffer, 7), EStreamError);
}

TEST(MemoryStreamTest, SetSizeTruncatesExtendsAndClampsPosition) {
  TMemoryStream stream;
  stream.WriteBuffer("abcdef", 6);
  stream.SetSize(3);
  EXPECT_EQ(stream.Position(), 3);
  stream.SetPosition(1);
  stream.SetSize(5);
  EXPECT_EQ(stream.Position(), 1);
  EXPECT_EQ(Content(stream), std::string("abc\0\0", 5));
}

TEST(MemoryStreamTest, NegativePositionsRaise) {
  TMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  EXPECT_THROW(stream.Seek(-4, TSeekOrigin::soEnd), EStreamError);
  EXPECT_EQ(stream.Position(), 3);
}

TEST(MemoryStreamTest, BaseSizeSeeksToTheEndAndBack) {
  TMemoryStream stream;
  stream.WriteBuffer("0123456789", 10);
  stream.SetPosition(3);
  EXPECT_EQ(stream.TStream::Size(), 10);
  EXPECT_EQ(stream.Position(), 3);
}

} // namespace
} // namespace vorlune::platform
