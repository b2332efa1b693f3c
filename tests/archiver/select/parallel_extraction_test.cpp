#include "archiver/archiver.h"
#include "archiver/select/entry_decompressor.h"
#include "platform/wide_string.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/extraction_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace vorlune {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

// Many small files in nested directories, an empty one, a file of several deflate chunks,
// stored noise of several pieces, a damaged stored entry and encrypted entries among plain
// ones, so that entries run ahead and entries handled in turn alternate.
std::string BuildMixedArchive(const TempDir& dir) {
  testing::FileList first{{"empty.txt", ""}, {"big.txt", testing::Text(6'000'000)}};
  for (int i = 0; i < 40; ++i)
    first.push_back({"a/f" + std::to_string(i) + ".txt", testing::Text(200 + 311 * i)});
  first.push_back({"a/deep/er/still/leaf.txt", "leaf"});
  testing::WriteTree(dir.File("first"), first);
  fs::create_directories(dir.File("first/hollow"));
  testing::WriteTree(dir.File("secret"), {{"a/locked.txt", testing::Text(5000)}});
  testing::FileList second{{"noise.bin", testing::Noise(200'000, 7)},
                           {"damaged.bin", testing::Noise(100'000, 9)}};
  for (int i = 0; i < 30; ++i)
    second.push_back({"b/g" + std::to_string(i) + ".txt", testing::Text(100 + 97 * i)});
  testing::WriteTree(dir.File("second"), second);

  TVZArchiver writer;
  writer.SetFileName(dir.WideFile("mixed.zip"));
  writer.OpenArchive(OpenModeCreate);
  testing::AddTree(writer, dir.File("first"));
  writer.SetPassword("secret");
  testing::AddTree(writer, dir.File("secret"));
  writer.SetPassword("");
  testing::AddTree(writer, dir.File("second"));
  writer.CloseArchive();

  // One byte of the damaged entry's stored data changed: its CRC-32 no longer fits.
  std::string bytes = ReadFile(dir.File("mixed.zip"));
  const std::string damaged = ReadFile(dir.File("second/damaged.bin"));
  const std::size_t at = bytes.find(damaged.substr(0, 64));
  EXPECT_NE(at, std::string::npos);
  bytes[at + 50'000] = static_cast<char>(bytes[at + 50'000] ^ 0x55);
  std::ofstream(dir.File("mixed.zip"), std::ios::binary | std::ios::trunc) << bytes;
  return dir.File("mixed.zip");
}

// What a caller sees of one run: every event with its values, in the order raised.
struct TRun {
  std::vector<std::string> Events;
  // Stops the run at the `cancelAt`-th progress event of big.txt (never when 0).
  int CancelAt = 0;
};

std::string Percent(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

void Watch(TVZArchiver& reader, TRun& run) {
  int bigEvents = 0;
  reader.OnFileProgress = [&run, bigEvents](TVZBaseArchiver*, const WideString& name,
                                            double progress, TVZProcessOperation,
                                            TVZProgressPhase phase, bool& cancel) mutable {
    run.Events.push_back("file " + platform::WideToUtf8(name) + " " + Percent(progress) + " " +
                         std::to_string(phase));
    if (name == u"big.txt" && phase == ppProcess && ++bigEvents == run.CancelAt)
      cancel = true;
  };
  reader.OnOverallProgress = [&run](TVZBaseArchiver*, double progress, TVZProcessOperation,
                                    TVZProgressPhase phase, bool&) {
    run.Events.push_back("overall " + Percent(progress) + " " + std::to_string(phase));
  };
  reader.OnProcessFileFailure = [&run](TVZBaseArchiver*, const WideString& name,
                                       TVZProcessOperation, std::int32_t native, std::int32_t code,
                                       const WideString& message, TVZAction& action) {
    run.Events.push_back("failure " + platform::WideToUtf8(name) + " " + std::to_string(native) +
                         " " + std::to_string(code) + " " + platform::WideToUtf8(message));
    action = fxaIgnore;
  };
  reader.OnPassword = [&run](TVZBaseArchiver*, const WideString& name, std::string& password,
                             bool&) {
    run.Events.push_back("password " + platform::WideToUtf8(name));
    password = "secret";
  };
  reader.Options().OverwriteMode = omPrompt;
  reader.OnConfirmOverwrite = [&run](TVZBaseArchiver*, const WideString& source, WideString&,
                                     bool& confirm) {
    run.Events.push_back("overwrite " + platform::WideToUtf8(source));
    confirm = source.ends_with(u"f3.txt");
  };
}

// Every path below `root` with its kind, size, permissions, time and content.
std::vector<std::string> Snapshot(const std::string& root) {
  std::vector<std::string> lines;
  for (const std::string& path : testing::TreeOf(root)) {
    const fs::path full = root + "/" + path;
    const auto status = fs::symlink_status(full);
    std::string line = path + " " + std::to_string(static_cast<int>(status.permissions()));
    if (fs::is_regular_file(status))
      line += " " +
              std::to_string(fs::last_write_time(full).time_since_epoch().count() / 1'000'000'000) +
              " " + ReadFile(full.string());
    lines.push_back(line);
  }
  return lines;
}

// Extracts (or tests) the archive with `threads` workers into out-<threads>, where two of
// the files are already present, one to be replaced and one kept.
TRun RunWith(const TempDir& dir, const std::string& archive, int threads, bool test, int cancelAt) {
  const std::string out = dir.File("out-" + std::to_string(threads));
  testing::RemoveTree(out);
  testing::WriteTree(out, {{"a/f3.txt", "older"}, {"a/f7.txt", "kept"}});
  // The same time in every run, a day before the archive was made.
  for (const char* name : {"a/f3.txt", "a/f7.txt"})
    fs::last_write_time(out + "/" + name, fs::last_write_time(archive) - std::chrono::hours(24));
  TRun run;
  run.CancelAt = cancelAt;
  TVZArchiver reader;
  reader.SetThreads(threads);
  reader.SetFileName(platform::Utf8ToWide(archive));
  reader.OpenArchive(OpenModeReadOnly);
  reader.SetBaseDir(platform::Utf8ToWide(out));
  Watch(reader, run);
  if (test)
    reader.TestFiles(u"*.*", testing::AllAttributes, u"");
  else
    reader.ExtractFiles(u"*.*", testing::AllAttributes, u"");
  return run;
}

// The same events, files and failures at any thread count: extraction and test, whole, and
// cancelled in the middle of the large entry.
TEST(ParallelExtraction, ResultsDoNotDependOnTheThreadCount) {
  const TempDir dir;
  const std::string archive = BuildMixedArchive(dir);
  for (const bool test : {false, true})
    for (const int cancelAt : {0, 3}) {
      SCOPED_TRACE(std::string(test ? "test" : "extraction") +
                   (cancelAt ? ", cancelled" : ", whole"));
      const TRun one = RunWith(dir, archive, 1, test, cancelAt);
      const std::vector<std::string> tree = Snapshot(dir.File("out-1"));
      for (const int threads : {2, 8}) {
        const TRun many = RunWith(dir, archive, threads, test, cancelAt);
        EXPECT_EQ(many.Events, one.Events) << threads << " threads";
        EXPECT_EQ(Snapshot(dir.File("out-" + std::to_string(threads))), tree)
            << threads << " threads";
      }
      const auto failures =
          std::count_if(one.Events.begin(), one.Events.end(),
                        [](const std::string& e) { return e.starts_with("failure"); });
      EXPECT_EQ(failures, cancelAt ? 0 : 1) << "the damaged entry, when reached";
      if (!test && !cancelAt) {
        EXPECT_EQ(ReadFile(dir.File("out-1/a/f7.txt")), "kept");
        EXPECT_EQ(ReadFile(dir.File("out-1/b/g29.txt")), ReadFile(dir.File("second/b/g29.txt")));
        EXPECT_EQ(ReadFile(dir.File("out-1/a/locked.txt")),
                  ReadFile(dir.File("secret/a/locked.txt")));
        EXPECT_FALSE(fs::exists(dir.File("out-1/damaged.bin")));
        EXPECT_TRUE(fs::is_directory(dir.File("out-1/hollow")));
      }
    }
}

// A cancelled run leaves no hidden file behind, however far the workers got: every entry
// after the one cancelled stays unwritten.
// The files that `archive` holds after `entry`.
std::vector<std::string> LaterFiles(const std::string& archive, const std::string& entry) {
  TVZArchiver reader;
  reader.SetFileName(platform::Utf8ToWide(archive));
  reader.OpenArchive(OpenModeReadOnly);
  const TVZDirArray& items = testing::PartsView(reader).Catalogue().Items;
  std::vector<std::string> names;
  bool after = false;
  for (std::int32_t i = 0; i < items.Count(); ++i) {
    const std::string name = platform::WideToUtf8(items.ItemAt(i).Name);
    if (after && !items.ItemAt(i).IsDirectory())
      names.push_back(name);
    after = after || name == entry;
  }
  EXPECT_TRUE(after) << entry;
  return names;
}

TEST(ParallelExtraction, CancelRemovesEveryHiddenFile) {
  const TempDir dir;
  const std::string archive = BuildMixedArchive(dir);
  for (const int threads : {2, 8}) {
    RunWith(dir, archive, threads, false, 1);
    const std::string out = dir.File("out-" + std::to_string(threads));
    for (const std::string& path : testing::TreeOf(out))
      EXPECT_EQ(fs::path(path).filename().string().rfind(".vz", 0), std::string::npos) << path;
    EXPECT_FALSE(fs::exists(out + "/big.txt"));
    EXPECT_FALSE(fs::exists(out + "/b")) << "nothing after the cancelled entry";
    EXPECT_EQ(ReadFile(out + "/a/f7.txt"), "kept");
    EXPECT_EQ(ReadFile(out + "/a/f3.txt"), "older");
    // Also none of the later files that workers wrote and named in folders that exist.
    for (const std::string& name : LaterFiles(archive, "big.txt"))
      if (name != "a/f3.txt" && name != "a/f7.txt") {
        EXPECT_FALSE(fs::exists(out + "/" + name)) << name;
      }
  }
}

// Extracts every entry of `archive` with `threads` workers into a fresh `out`; the failures
// reported, as "name NativeError".
std::vector<std::string> ExtractAll(const std::string& archive, const std::string& out,
                                    int threads) {
  testing::RemoveTree(out);
  fs::create_directories(out);
  std::vector<std::string> failures;
  TVZArchiver reader;
  reader.SetThreads(threads);
  reader.SetFileName(platform::Utf8ToWide(archive));
  reader.OpenArchive(OpenModeReadOnly);
  reader.SetBaseDir(platform::Utf8ToWide(out));
  reader.OnProcessFileFailure = [&failures](TVZBaseArchiver*, const WideString& name,
                                            TVZProcessOperation, std::int32_t native, std::int32_t,
                                            const WideString&, TVZAction& action) {
    failures.push_back(platform::WideToUtf8(name) + " " + std::to_string(native));
    action = fxaIgnore;
  };
  reader.ExtractFiles(u"*.*", testing::AllAttributes, u"");
  return failures;
}

// Changes one byte in the middle of the deflate data of entry `name`.
void DamageEntry(const std::string& archive, const std::string& name) {
  TVZArchiver reader;
  reader.SetFileName(platform::Utf8ToWide(archive));
  reader.OpenArchive(OpenModeReadOnly);
  const TVZDirArray& items = testing::PartsView(reader).Catalogue().Items;
  std::uint64_t at = 0;
  for (std::int32_t i = 0; i < items.Count(); ++i)
    if (items.ItemAt(i).Name == platform::Utf8ToWide(name)) {
      const std::uint64_t header = items.ItemAt(i).LocalHeaderOffset();
      std::string bytes(4, '\0');
      std::ifstream file(archive, std::ios::binary);
      file.seekg(static_cast<std::streamoff>(header + 26));
      file.read(bytes.data(), 4);
      const auto length = [&](int k) {
        return static_cast<unsigned char>(bytes[k]) | static_cast<unsigned char>(bytes[k + 1]) << 8;
      };
      at = header + 30 + length(0) + length(2) + items.ItemAt(i).CompressedSize() / 2;
    }
  reader.CloseArchive();
  ASSERT_NE(at, 0u) << name;
  std::fstream file(archive, std::ios::binary | std::ios::in | std::ios::out);
  file.seekg(static_cast<std::streamoff>(at));
  const char byte = static_cast<char>(file.get() ^ 0x5a);
  file.seekp(static_cast<std::streamoff>(at));
  file.put(byte);
}

// An entry at the bound of the entries inflated whole (64 MiB) and one a byte beyond it,
// which zlib streams, among small ones: each comes out byte for byte at 1 and 8 threads, and
// damaged, each fails as damaged data and leaves no file, while the small ones come out.
TEST(ParallelExtraction, EntriesAtTheWholeInflationBoundComeOutIdentically) {
  const TempDir dir;
  const std::size_t bound = 64u << 20;
  testing::FileList files{{"under.txt", testing::Text(bound)},
                          {"over.txt", testing::Text(bound + 1)}};
  for (int i = 0; i < 12; ++i)
    files.push_back({"small/s" + std::to_string(i) + ".txt", testing::Text(1000 + 4001 * i)});
  testing::WriteTree(dir.File("tree"), files);
  testing::BuildArchive(dir.File("tree"), dir.File("large.zip"), {.CompressionMode = 1});
  fs::copy_file(dir.File("large.zip"), dir.File("damaged.zip"));
  DamageEntry(dir.File("damaged.zip"), "under.txt");
  DamageEntry(dir.File("damaged.zip"), "over.txt");

  for (const int threads : {1, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const std::string out = dir.File("out");
    EXPECT_EQ(ExtractAll(dir.File("large.zip"), out, threads), std::vector<std::string>());
    for (const auto& [name, content] : files)
      EXPECT_TRUE(ReadFile(out + "/" + name) == content) << name;

    std::vector<std::string> failures = ExtractAll(dir.File("damaged.zip"), out, threads);
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(failures, (std::vector<std::string>{"over.txt 8", "under.txt 8"}));
    EXPECT_FALSE(fs::exists(out + "/under.txt"));
    EXPECT_FALSE(fs::exists(out + "/over.txt"));
    EXPECT_EQ(ReadFile(out + "/small/s11.txt"), files.back().second);
    EXPECT_EQ(testing::TreeOf(out).size(), 13u) << "no hidden file is left";
  }
}

// With several threads the entries are inflated by more than one worker and none by the
// caller's thread; with one, by the caller's thread alone. Both for extraction and test.
TEST(ParallelExtraction, WorkersShareTheEntries) {
  const TempDir dir;
  testing::FileList files;
  for (int i = 0; i < 300; ++i)
    files.push_back({"d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt",
                     testing::Text(64'000 + i)});
  testing::WriteTree(dir.File("tree"), files);
  testing::BuildArchive(dir.File("tree"), dir.File("many.zip"), {});
  for (const bool test : {false, true}) {
    SCOPED_TRACE(test ? "test" : "extraction");
    for (const int threads : {1, 4}) {
      TakeDecompressingThreads();
      TVZArchiver reader;
      reader.SetThreads(threads);
      reader.SetFileName(platform::Utf8ToWide(dir.File("many.zip")));
      reader.OpenArchive(OpenModeReadOnly);
      // Present beforehand: workers that find no destination leave their entries to the caller.
      const std::string out = dir.File("out-" + std::to_string(threads));
      fs::create_directories(out);
      reader.SetBaseDir(platform::Utf8ToWide(out));
      if (test)
        reader.TestFiles(u"*.*", testing::AllAttributes, u"");
      else
        reader.ExtractFiles(u"*.*", testing::AllAttributes, u"");
      const std::set<std::thread::id> workers = TakeDecompressingThreads();
      if (threads == 1) {
        EXPECT_EQ(workers, std::set<std::thread::id>{std::this_thread::get_id()});
      } else {
        EXPECT_GT(workers.size(), 1u);
        EXPECT_FALSE(workers.contains(std::this_thread::get_id()));
      }
    }
  }
}

// A name that a handler gives an entry may be that of a later entry, which a worker found
// free before: the later entry still meets the overwrite rules, as it does with one thread.
TEST(ParallelExtraction, NamesChosenByHandlersMeetTheOverwriteRules) {
  const TempDir dir;
  testing::FileList files;
  for (int i = 0; i < 60; ++i)
    files.push_back({"d/f" + std::to_string(i) + ".txt", testing::Text(100 + 37 * i)});
  testing::WriteTree(dir.File("tree"), files);
  testing::BuildArchive(dir.File("tree"), dir.File("names.zip"), {});
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const std::string out = dir.File("out-" + std::to_string(threads));
    // Present beforehand, so that workers write each file where it belongs.
    fs::create_directories(out + "/d");
    std::vector<std::string> prompts;
    TVZArchiver reader;
    reader.SetThreads(threads);
    reader.SetFileName(platform::Utf8ToWide(dir.File("names.zip")));
    reader.OpenArchive(OpenModeReadOnly);
    reader.SetBaseDir(platform::Utf8ToWide(out));
    // The first file is written under the name of the last one.
    const TVZDirArray& items = testing::PartsView(reader).Catalogue().Items;
    WideString first;
    WideString last;
    for (std::int32_t i = 0; i < items.Count(); ++i)
      if (!items.ItemAt(i).IsDirectory()) {
        first = first.empty() ? items.ItemAt(i).Name : first;
        last = items.ItemAt(i).Name;
      }
    // With workers, not before the last file has its name: the worker that found it free
    // gives it that name itself.
    reader.OnExtractFile = [&](TVZBaseArchiver*, WideString& name, std::uint32_t&,
                               const std::string&) {
      if (name != first)
        return;
      name = last;
      const fs::path named = out + "/" + platform::WideToUtf8(last);
      for (int spin = 0; threads > 1 && spin < 1'000'000 && !fs::exists(named); ++spin)
        std::this_thread::yield();
    };
    reader.Options().OverwriteMode = omPrompt;
    reader.OnConfirmOverwrite = [&prompts](TVZBaseArchiver*, const WideString& source, WideString&,
                                           bool& confirm) {
      prompts.push_back(platform::WideToUtf8(source));
      confirm = false;
    };
    reader.ExtractFiles(u"*.*", testing::AllAttributes, u"");
    EXPECT_EQ(prompts, std::vector<std::string>{platform::WideToUtf8(last)});
    EXPECT_TRUE(ReadFile(out + "/" + platform::WideToUtf8(last)) ==
                ReadFile(dir.File("tree/" + platform::WideToUtf8(first))))
        << "the handler's file is kept";
    EXPECT_FALSE(fs::exists(out + "/" + platform::WideToUtf8(first)));
    EXPECT_EQ(testing::TreeOf(out).size(), 60u) << "no hidden file is left";
  }
}

} // namespace
} // namespace vorlune
