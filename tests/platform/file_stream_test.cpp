#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/memory_stream.h"
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <vector>

namespace vorlune::platform {
namespace {

using vorlune::testing::ReadFile;
using vorlune::testing::TempDir;

// The errno of opening `path` in `mode`, 0 when the open succeeds.
int OpenError(const WideString& path, std::uint16_t mode) {
  try {
    TFileStream stream(path, mode);
    return 0;
  } catch (const EOSError& error) {
    return error.ErrorNumber();
  }
}

TEST(FileStreamTest, OpenModesFollowSharingAndReadOnly) {
  struct Case {
    const char* name;
    mode_t permissions;
    std::vector<std::uint16_t> holders; // streams already open on the file
    std::uint16_t mode;
    int error;
  };
  const Case cases[] = {
      {"read, deny none", 0644, {}, fmOpenRead | fmShareDenyNone, 0},
      {"read-write on read-only file", 0444, {}, fmOpenReadWrite | fmShareDenyWrite, EACCES},
      {"write on read-only file", 0444, {}, fmOpenWrite | fmShareDenyNone, EACCES},
      {"create over read-only file", 0444, {}, fmCreate, EACCES},
      {"read on read-only file", 0444, {}, fmOpenRead | fmShareDenyWrite, 0},
      {"deny write against deny write",
       0644,
       {fmOpenReadWrite | fmShareDenyWrite},
       fmOpenReadWrite | fmShareDenyWrite,
       EWOULDBLOCK},
      {"deny none beside a writer",
       0644,
       {fmOpenReadWrite | fmShareDenyWrite},
       fmOpenRead | fmShareDenyNone,
       0},
      {"two deny-none writers",
       0644,
       {fmOpenReadWrite | fmShareDenyNone},
       fmOpenReadWrite | fmShareDenyNone,
       0},
      {"readers share", 0644, {fmOpenRead | fmShareDenyWrite}, fmOpenRead | fmShareDenyWrite, 0},
      {"writer after readers",
       0644,
       {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite},
       fmOpenReadWrite | fmShareDenyWrite,
       EWOULDBLOCK},
      {"create over a reader", 0644, {fmOpenRead | fmShareDenyWrite}, fmCreate, EWOULDBLOCK},
      {"reader after exclusive", 0644, {fmOpenRead | fmShareExclusive}, fmOpenRead, EWOULDBLOCK},
      {"invalid access", 0644, {}, 3 | fmShareDenyNone, EINVAL},
      {"invalid sharing", 0644, {}, fmOpenRead | 0x50, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.Write("file", "content");
    chmod(path.c_str(), c.permissions);
    std::vector<std::unique_ptr<TFileStream>> holders;
    for (std::uint16_t mode : c.holders)
      holders.push_back(std::make_unique<TFileStream>(Utf8ToWide(path), mode));

    EXPECT_EQ(OpenError(Utf8ToWide(path), c.mode), c.error);
    // Only our own processes heed the locks here; on Windows sharing binds every reader.
#ifdef _WIN32
    holders.clear();
#endif
    EXPECT_EQ(ReadFile(path), "content");
  }
}

TEST(FileStreamTest, CreateTruncatesOrMakesTheFile) {
  TempDir dir;
  std::string existing = dir.Write("existing", "old content");
  for (const std::string& path : {existing, dir.File("new")}) {
    SCOPED_TRACE(path);
    TFileStream stream(Utf8ToWide(path), fmCreate);
    EXPECT_EQ(stream.Size(), 0);
    stream.WriteBuffer("new", 3);
    EXPECT_EQ(stream.Mode(), fmCreate);
    EXPECT_EQ(stream.FileName(), Utf8ToWide(path));
  }
  EXPECT_EQ(ReadFile(existing), "new");
  EXPECT_EQ(ReadFile(dir.File("new")), "new");
}

TEST(FileStreamTest, OpenFailuresNameThePath) {
  TempDir dir;
  std::string missing = dir.File("missing.zip");
  try {
    TFileStream stream(Utf8ToWide(missing), fmOpenRead | fmShareDenyWrite);
    FAIL() << "opened a missing file";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorNumber(), ENOENT);
    EXPECT_EQ(error.Path(), missing);
    EXPECT_NE(std::string(error.what()).find(missing), std::string::npos);
  }
  EXPECT_EQ(OpenError(Utf8ToWide(dir.Path()), fmOpenRead | fmShareDenyNone), EISDIR);
  EXPECT_EQ(OpenError(Utf8ToWide(dir.Path()), fmCreate), EISDIR);
}

TEST(FileStreamTest, WritingToReadOnlyStreamRaises) {
  TempDir dir;
  TFileStream stream(Utf8ToWide(dir.Write("file", "content")), fmOpenRead | fmShareDenyNone);
  try {
    stream.Write("x", 1);
    FAIL() << "wrote through a read-only stream";
  } catch (const EOSError& error) {
#ifdef _WIN32
    EXPECT_EQ(error.ErrorNumber(), EACCES);
#else
    EXPECT_EQ(error.ErrorNumber(), EBADF);
#endif
  }
}

TEST(FileStreamTest, ReadsWritesSeeksAndResizes) {
  TempDir dir;
  TFileStream stream(dir.WideFile("file"), fmCreate);
  stream.WriteBuffer("hello world", 11);
  stream.Flush();
  EXPECT_EQ(stream.Size(), 11);
  EXPECT_EQ(stream.Seek(-5, TSeekOrigin::soEnd), 6);

  char buffer[16] = {};
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);
  EXPECT_THROW(stream.ReadBuffer(buffer, 1), EStreamError);
  EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EOSError);

  stream.SetSize(5);
  EXPECT_EQ(stream.Position(), 5);
  stream.SetPosition(2);
  stream.SetSize(8);
  EXPECT_EQ(stream.Position(), 2);
  stream.SetPosition(0);
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 8);
  EXPECT_EQ(std::string(buffer, 8), std::string("hello\0\0\0", 8));
}

// A file opened for reading is read through a buffer: every mix of small and large reads
// and seeks, inside the buffered bytes and outside them, must see the file as it is.
TEST(FileStreamTest, BufferedReadsAndSeeksSeeTheFileAsItIs) {
  TempDir dir;
  std::string content(200'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7 + i / 251);
  {
    TFileStream writer(dir.WideFile("file"), fmCreate);
    writer.WriteBuffer(content.data(), static_cast<std::int64_t>(content.size()));
  }
  TFileStream stream(dir.WideFile("file"), fmOpenRead);
  struct Step {
    std::int64_t seek; // -1: read on from where the last step ended
    std::int64_t count;
  };
  const Step steps[] = {{-1, 30},
                        {-1, 100},
                        {10, 20},
                        {-1, 70'000},
                        {65'530, 12},
                        {-1, 5},
                        {199'990, 50},
                        {3, 131'072},
                        {-1, 1},
                        {131'000, 40},
                        {130'990, 20},
                        // A large read past the buffer leaves no stale buffer behind it.
                        {0, 10},
                        {-1, 150'000},
                        {140'000, 10},
                        // The bytes behind a large read come with it, up to the end.
                        {1'000, 65'536},
                        {-1, 100},
                        {-1, 65'536},
                        {-1, 30},
                        {120'000, 79'990},
                        {-1, 20}};
  std::int64_t at = 0;
  for (const Step& step : steps) {
    if (step.seek >= 0)
      at = step.seek;
    EXPECT_EQ(stream.Seek(step.seek >= 0 ? step.seek : 0,
                          step.seek >= 0 ? TSeekOrigin::soBeginning : TSeekOrigin::soCurrent),
              at);
    std::string got(static_cast<std::size_t>(step.count), '\0');
    const std::int64_t expected =
        std::min<std::int64_t>(step.count, static_cast<std::int64_t>(content.size()) - at);
    ASSERT_EQ(stream.Read(got.data(), step.count), expected) << "at " << at;
    EXPECT_EQ(got.substr(0, static_cast<std::size_t>(expected)),
              content.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(expected)))
        << "at " << at;
    at += expected;
    EXPECT_EQ(stream.Position(), at);
  }
  char none = 0;
  EXPECT_EQ(stream.Read(&none, -1), 0);
  EXPECT_EQ(stream.Seek(-10, TSeekOrigin::soEnd), 199'990);
  EXPECT_EQ(stream.Seek(-5, TSeekOrigin::soCurrent), 199'985);
  EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EOSError);
}

TEST(FileStreamTest, FullMediumGivesShortWriteAndSaysWhy) {
  TFileStream stream(u"/dev/full", fmOpenWrite | fmShareDenyNone);
  EXPECT_EQ(stream.Write("abc", 3), 0);
  try {
    stream.WriteBuffer("abc", 3);
    ADD_FAILURE() << "a full medium took the bytes";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorNumber(), ENOSPC);
    EXPECT_STREQ(e.what(), "Cannot write file \"/dev/full\": No space left on device");
  }
}

TEST(FileStreamTest, CopiesFromAnotherStream) {
  TempDir dir;
  TMemoryStream source;
  source.WriteBuffer("0123456789", 10);

  TFileStream target(dir.WideFile("copy"), fmCreate);
  // A count of 0 copies the whole source, wherever its position stood.
  EXPECT_EQ(target.CopyFrom(source, 0), 10);
  source.SetPosition(4);
  EXPECT_EQ(target.CopyFrom(source, 3), 3);
  EXPECT_EQ(source.Position(), 7);
  EXPECT_THROW(target.CopyFrom(source, 4), EStreamError);
  char copied[13];
  target.SetPosition(0);
  ASSERT_EQ(target.Read(copied, sizeof copied), 13);
  EXPECT_EQ(std::string(copied, sizeof copied), "0123456789456");
}

#ifndef _WIN32
// Files made or opened by their name alone: nothing that has the name already is followed,
// replaced or waited on, and the permissions are set on the new file itself.
TEST(FileStreamTest, NewAndRegularFilesAreTakenByTheirNameAlone) {
  TempDir dir;
  {
    auto made = CreateNewFile(Utf8ToWide(dir.File("made")), 0640);
    made->WriteBuffer("x", 1);
    struct stat status;
    ASSERT_EQ(stat(dir.File("made").c_str(), &status), 0);
    const TFileIdentity identity = made->Identity();
    EXPECT_EQ(identity.Device, static_cast<std::uint64_t>(status.st_dev));
    EXPECT_EQ(identity.Number, static_cast<std::uint64_t>(status.st_ino));
    EXPECT_EQ(identity.Owner, status.st_uid);
    EXPECT_EQ(status.st_mode & 07777, 0640u) << "whatever the umask";
  }
  ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("dangling").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("made").c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
  const int writer = open(dir.File("fifo").c_str(), O_RDWR);

  struct Case {
    const char* name;
    int created;   // the errno of CreateNewFile
    int opened;    // of OpenRegularFile, 0 when it opens
    int recreated; // of a TFileStream in fmCreate, which replaces a file of its own
  };
  const Case cases[] = {
      {"dangling", EEXIST, ELOOP, ELOOP},
      {"link", EEXIST, ELOOP, ELOOP},
      {"fifo", EEXIST, ENXIO, 0},
      {"", EISDIR, EISDIR, EISDIR},
      {"made", EEXIST, 0, 0},
  };
  auto errorOf = [](const std::function<void()>& open) {
    try {
      open();
      return 0;
    } catch (const EOSError& error) {
      return error.ErrorNumber();
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WideString path = Utf8ToWide(dir.File(c.name));
    EXPECT_EQ(errorOf([&] { CreateNewFile(path, 0600); }), c.created);
    EXPECT_EQ(errorOf([&] { OpenRegularFile(path, fmOpenRead | fmShareDenyNone); }), c.opened);
    if (c.name != std::string("made")) {
      EXPECT_EQ(errorOf([&] { TFileStream(path, fmCreate); }), c.recreated);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("target"))) << "nothing made through a link";
  EXPECT_EQ(ReadFile(dir.File("made")), "x") << "nothing emptied through a link";
  close(writer);
}
#endif

} // namespace
} // namespace vorlune::platform
