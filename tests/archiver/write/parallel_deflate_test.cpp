#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/write/chunk_deflater.h"
#include "archiver/write/entry_compressor.h"
#include "platform/wide_string.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <zlib.h>

namespace vorlune {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Small files, more of them than the read-ahead budget holds at once, one of exactly one
// chunk at level 9 and files of several chunks, text and noise, so that every path of the
// pipeline runs.
void WriteMixedTree(const TempDir& dir) {
  testing::FileList files{{"small.txt", "small"},
                          {"empty.txt", ""},
                          {"one-chunk.txt", testing::Text(ChunkSize(9))},
                          {"text.txt", testing::Text(5 * ChunkSize(1) + 123)},
                          {"noise.bin", testing::Noise(3 * ChunkSize(9) + 7)}};
  for (int i = 0; i < 12; ++i)
    files.push_back({"many-" + std::to_string(i) + ".txt", testing::Text(100'000 + 997 * i)});
  testing::WriteTree(dir.File("src"), files);
}

std::string BuildWith(const TempDir& dir, int threads, int mode, const std::string& name,
                      TVZFileShareMode shareMode = smShareDenyNone) {
  TVZArchiver archiver;
  archiver.Options().ShareMode = shareMode;
  archiver.SetThreads(threads);
  archiver.SetCompressionMode(mode);
  archiver.SetFileName(dir.WideFile(name));
  archiver.OpenArchive(0xFFFF);
  testing::AddTree(archiver, dir.File("src"));
  archiver.CloseArchive();
  return ReadFile(dir.File(name));
}

// Builds src/ at `mode` with one thread, then with 2 and 8, which must give the same bytes;
// the name of the first archive, which must test sound.
std::string BuiltAlikeByAnyThreadCount(const TempDir& dir, int mode) {
  const std::string name = "m" + std::to_string(mode) + ".zip";
  const std::string one = BuildWith(dir, 1, mode, name);
  for (int threads : {2, 8})
    EXPECT_EQ(BuildWith(dir, threads, mode, "t.zip"), one)
        << "level " << mode << ", " << threads << " threads";
  EXPECT_TRUE(testing::SelfTestProblems(dir.File(name)).empty()) << name;
  return name;
}

TEST(ParallelDeflate, ArchiveBytesDoNotDependOnTheThreadCount) {
  const TempDir dir;
  WriteMixedTree(dir);
  for (int mode : {1, 6, 9})
    BuiltAlikeByAnyThreadCount(dir, mode);
}

// Deflate makes 8 bytes into 10 and noise into more than it was: such entries are stored, the
// small ones deflated once, the large ones written again after their chunks, by any number of
// threads alike.
TEST(ParallelDeflate, EntriesThatDeflateDoesNotShrinkAreStored) {
  const TempDir dir;
  testing::WriteTree(dir.File("src"), {{"eight.txt", "abcdefgh"},
                                       {"noise.bin", testing::Noise(1'500'000)},
                                       {"small-noise.bin", testing::Noise(5000)},
                                       {"text.txt", testing::Text(3 * ChunkSize(9))}});
  for (int mode : {1, 9}) {
    const std::string name = BuiltAlikeByAnyThreadCount(dir, mode);

    TVZArchiver reader;
    reader.SetFileName(dir.WideFile(name));
    reader.OpenArchive(OpenModeReadOnly);
    const TVZDirArray& items = reader.DirManager()->Items;
    for (const auto& [entry, method] :
         {std::pair{u"eight.txt", MethodStored}, std::pair{u"noise.bin", MethodStored},
          std::pair{u"small-noise.bin", MethodStored}, std::pair{u"text.txt", MethodDeflate}}) {
      const TDirItem& item = items.ItemAt(items.FindName(entry));
      EXPECT_EQ(item.Header.Method, method) << platform::WideToUtf8(entry);
      if (method == MethodStored) {
        EXPECT_EQ(item.CompressedSize(), item.UncompressedSize()) << platform::WideToUtf8(entry);
      }
    }
    EXPECT_EQ(std::filesystem::file_size(dir.File(name)),
              std::filesystem::file_size(dir.File("t.zip")));
  }
}

// A source read ahead is let go before the pass opens it, so a lock that admits one reader
// never turns the second opening into a failure.
TEST(ParallelDeflate, EveryShareModeReadsSourcesAheadWithoutConflict) {
  const TempDir dir;
  WriteMixedTree(dir);
  const std::string one = BuildWith(dir, 1, 9, "one.zip");
  for (TVZFileShareMode mode : {smShareExclusive, smShareDenyRead, smShareDenyWrite})
    EXPECT_EQ(BuildWith(dir, 8, 9, "t.zip", mode), one) << "share mode " << mode;
}

TEST(ParallelDeflate, ChunksPrimedWithTheirPredecessorFormOneStream) {
  const std::string text = testing::Text(300000);
  Bytes all(text.begin(), text.end());
  Bytes joined;
  Bytes dictionary;
  std::uint32_t crc = 0;
  for (std::size_t at = 0; at < all.size(); at += 100000) {
    const Bytes piece(all.begin() + at, all.begin() + at + 100000);
    const TDeflatedChunk chunk = DeflateChunk(9, dictionary, piece, at + 100000 == all.size());
    joined.insert(joined.end(), chunk.data.begin(), chunk.data.end());
    crc = crc32_combine(crc, chunk.crc, chunk.inputSize);
    dictionary.assign(piece.end() - 32768, piece.end());
    if (at + 100000 < all.size()) {
      EXPECT_EQ(Bytes(chunk.data.end() - 4, chunk.data.end()), (Bytes{0, 0, 0xFF, 0xFF}))
          << "a sync point ends every chunk but the last";
    }
  }
  EXPECT_EQ(crc, crc32(0, all.data(), static_cast<uInt>(all.size())));

  z_stream stream{};
  ASSERT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
  Bytes out(all.size() + 1);
  stream.next_in = joined.data();
  stream.avail_in = static_cast<uInt>(joined.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  EXPECT_EQ(out, all);
  EXPECT_LT(joined.size(), all.size() / 4) << "the dictionary keeps the ratio";
}

TEST(ParallelDeflate, CancelWithWorkersBusyRollsBackByteForByte) {
  const TempDir dir;
  WriteMixedTree(dir);
  const std::string before = BuildWith(dir, 1, 9, "out.zip");
  testing::WriteTree(dir.File("src"), {{"more.bin", testing::Noise(6 * ChunkSize(9))}});

  TVZArchiver archiver;
  archiver.SetThreads(2);
  archiver.SetCompressionMode(9);
  archiver.SetFileName(dir.WideFile("out.zip"));
  archiver.OpenArchive();
  int chunks = 0;
  archiver.OnFileProgress = [&](TVZBaseArchiver*, const WideString& name, double,
                                TVZProcessOperation, TVZProgressPhase phase, bool& cancel) {
    if (phase == ppProcess && name.ends_with(u"more.bin") && ++chunks == 3)
      cancel = true;
  };
  testing::AddTree(archiver, dir.File("src"));
  archiver.CloseArchive();
  EXPECT_EQ(chunks, 3);
  EXPECT_EQ(ReadFile(dir.File("out.zip")), before);
}

// Many small files, which the pass deflates ahead on the workers.
void WriteSmallFiles(const TempDir& dir, int count) {
  testing::FileList files;
  for (int i = 0; i < count; ++i)
    files.push_back({"f" + std::to_string(100 + i) + ".txt", testing::Text(3000 + i * 97)});
  testing::WriteTree(dir.File("src"), files);
}

// Every progress event of adding the tree, as text, in order.
std::vector<std::string> ProgressEvents(const TempDir& dir, int threads) {
  std::filesystem::remove(dir.File("events.zip"));
  TVZArchiver archiver;
  archiver.SetThreads(threads);
  archiver.SetCompressionMode(9);
  archiver.SetFileName(dir.WideFile("events.zip"));
  archiver.OpenArchive(0xFFFF);
  std::vector<std::string> events;
  archiver.OnFileProgress = [&](TVZBaseArchiver*, const WideString& name, double progress,
                                TVZProcessOperation, TVZProgressPhase phase, bool&) {
    events.push_back("file " + platform::WideToUtf8(name) + " " + std::to_string(progress) + " " +
                     std::to_string(phase));
  };
  archiver.OnOverallProgress = [&](TVZBaseArchiver*, double progress, TVZProcessOperation,
                                   TVZProgressPhase phase, bool&) {
    events.push_back("overall " + std::to_string(progress) + " " + std::to_string(phase));
  };
  testing::AddTree(archiver, dir.File("src"));
  archiver.CloseArchive();
  return events;
}

TEST(ParallelDeflate, ProgressEventsComeAsWithOneThread) {
  const TempDir dir;
  WriteMixedTree(dir);
  WriteSmallFiles(dir, 20);
  const std::vector<std::string> one = ProgressEvents(dir, 1);
  EXPECT_GT(one.size(), 50u);
  EXPECT_EQ(ProgressEvents(dir, 4), one);
}

TEST(ParallelDeflate, AFailingSourceAmongSmallFilesIsReportedForItself) {
  for (TVZAction answer : {fxaIgnore, fxaAbort}) {
    const TempDir dir;
    WriteSmallFiles(dir, 40);
    TVZArchiver archiver;
    archiver.SetThreads(4);
    archiver.SetCompressionMode(9);
    archiver.SetFileName(dir.WideFile("out.zip"));
    archiver.OpenArchive(0xFFFF);
    // After five entries, a file still to come goes: the workers may have read it ahead,
    // the pass has not opened it yet.
    std::set<std::string> seen;
    std::string removed;
    archiver.OnFileProgress = [&](TVZBaseArchiver*, const WideString& name, double,
                                  TVZProcessOperation, TVZProgressPhase phase, bool&) {
      seen.insert(platform::WideToUtf8(name));
      if (phase != ppEnd || seen.size() != 5 || !removed.empty())
        return;
      // On Windows a file that a worker holds open cannot go: the next one does.
      for (int i = 0; i < 40 && removed.empty(); ++i) {
        const std::string file = dir.File("src/f" + std::to_string(100 + i) + ".txt");
        std::error_code held;
        if (!seen.contains(file) && std::filesystem::remove(file, held))
          removed = file;
      }
    };
    std::vector<std::string> failed;
    archiver.OnProcessFileFailure = [&](TVZBaseArchiver*, const WideString& name,
                                        TVZProcessOperation, std::int32_t, std::int32_t,
                                        const WideString&, TVZAction& action) {
      failed.push_back(platform::WideToUtf8(name));
      action = answer;
    };
    testing::AddTree(archiver, dir.File("src"));
    archiver.CloseArchive();
    ASSERT_FALSE(removed.empty());
    ASSERT_EQ(failed, std::vector<std::string>{removed});
    const std::vector<std::string> names = testing::ArchiveNames(dir.File("out.zip"));
    EXPECT_EQ(names.size(), answer == fxaIgnore ? 39u : 0u);
    EXPECT_TRUE(testing::SelfTestProblems(dir.File("out.zip")).empty())
        << "an aborted new archive is left empty and whole";
  }
}

} // namespace
} // namespace vorlune
