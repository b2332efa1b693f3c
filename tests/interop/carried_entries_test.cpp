// Archives of other tools, updated by `vzip a`, `vzip d` and `vzip rn`: every entry the update
// does not change keeps its bytes, whatever order the directory lists the data in and whatever
// names repeat, and every peer reads the result.
#include "tests/support/file_tree.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace vorlune::testing {
namespace {

const std::string Vzip = ShellQuote(VZIP_PATH);

struct TRecord {
  std::string name, record, content; // digests of the local record and of the content
  bool operator==(const TRecord&) const = default;
};

void PrintTo(const TRecord& r, std::ostream* out) {
  *out << r.name << " record " << r.record << " content " << r.content;
}

// The entries in directory order, as local_records.py reads them.
std::vector<TRecord> Records(const std::string& archive) {
  std::string output;
  EXPECT_EQ(RunCommand("python3 " + InteropScript("local_records.py") + " " + ShellQuote(archive),
                       &output),
            0)
      << archive;
  std::vector<TRecord> records;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    TRecord record;
    std::istringstream fields(line);
    std::getline(fields, record.name, '\t');
    std::getline(fields, record.record, '\t');
    std::getline(fields, record.content, '\t');
    records.push_back(record);
  }
  return records;
}

std::uint32_t LoadLE(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width; i-- > 0;)
    value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// The archive with its first two central directory records swapped: the directory then lists
// the entries in another order than their data.
std::string SwapFirstTwoDirectoryRecords(const std::string& bytes) {
  const std::size_t end = bytes.rfind("PK\x05\x06");
  const std::size_t first = LoadLE(bytes, end + 16, 4);
  auto length = [&](std::size_t at) {
    return 46 + LoadLE(bytes, at + 28, 2) + LoadLE(bytes, at + 30, 2) + LoadLE(bytes, at + 32, 2);
  };
  const std::size_t second = first + length(first);
  const std::size_t after = second + length(second);
  return bytes.substr(0, first) + bytes.substr(second, after - second) +
         bytes.substr(first, second - first) + bytes.substr(after);
}

class CarriedEntriesTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_.Write("src/a.txt", Text(5000));
    dir_.Write("src/b.bin", Noise(40000, 3));
    dir_.Write("src/c.txt", "the third file\n");
  }

  // The archive that `maker` makes of the files in src/: "zip" (Info-ZIP), "zip into a pipe"
  // and "python Zip64 into a pipe" (data descriptors, of 32 and of 64 bits), "7zz", "jar"
  // (Java's, with its manifest), "python
  // append" (Python; a second a.txt added in append mode), "data order B, A" (Python writes
  // b.bin, then a.txt; the directory lists a.txt first).
  std::string Make(const std::string& maker) {
    const std::string out = dir_.File("made.zip");
    std::string command;
    if (maker == "zip")
      command = "zip -q " + ShellQuote(out) + " a.txt b.bin c.txt";
    else if (maker == "zip into a pipe")
      command = "zip -q - a.txt b.bin c.txt | cat >" + ShellQuote(out);
    else if (maker == "python Zip64 into a pipe")
      command = PythonZip64IntoAPipe(out);
    else if (maker == "jar")
      command = "jar cf " + ShellQuote(out) + " a.txt b.bin c.txt";
    else if (maker == "7zz")
      command = "7zz a -tzip -bd -bso0 " + ShellQuote(out) + " a.txt b.bin c.txt";
    else if (maker == "python append")
      command = "python3 -W ignore -c 'import zipfile, sys\n"
                "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                "  for n in (\"a.txt\", \"b.bin\", \"c.txt\"): z.write(n)\n"
                "with zipfile.ZipFile(sys.argv[1], \"a\", zipfile.ZIP_DEFLATED) as z:\n"
                "  z.writestr(\"a.txt\", \"the second a.txt, added later\\n\")' " +
                ShellQuote(out);
    else
      command = "python3 -c 'import zipfile, sys\n"
                "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                "  for n in (\"b.bin\", \"a.txt\", \"c.txt\"): z.write(n)' " +
                ShellQuote(out);
    std::filesystem::remove(out);
    EXPECT_EQ(RunCommand("cd " + ShellQuote(dir_.File("src")) + " && " + command), 0) << maker;
    std::string bytes = ReadFile(out);
    return maker == "data order B, A" ? SwapFirstTwoDirectoryRecords(bytes) : bytes;
  }

  // Every peer tests or lists the archive without a complaint.
  void ExpectPeersRead(const std::string& archive) {
    const std::string quoted = ShellQuote(archive);
    for (const std::string& peer :
         {"unzip -tqq " + quoted, "7zz t -bd -bso0 -bse0 " + quoted,
          "python3 " + InteropScript("zipentries.py") + " " + quoted + " >/dev/null",
          "bsdtar -tf " + quoted + " >/dev/null", Vzip + " t -q " + quoted + " >/dev/null"}) {
      std::string output;
      EXPECT_EQ(RunCommand(peer + " 2>&1", &output), 0) << peer << "\n" << output;
    }
  }

  TempDir dir_;
};

TEST_F(CarriedEntriesTest, UnchangedEntriesKeepTheirBytesInEveryPeersArchive) {
  const char* makers[] = {"zip", "zip into a pipe", "python Zip64 into a pipe",
                          "7zz", "python append",   "data order B, A"};
  enum class Update { Replace, Append, Nothing };
  const std::string replaced = "b.bin: a new and longer version of it\n";
  for (const char* maker : makers) {
    for (const Update update : {Update::Replace, Update::Append, Update::Nothing}) {
      SCOPED_TRACE(std::string(maker) + ", update " + std::to_string(static_cast<int>(update)));
      dir_.Write("src/b.bin", Noise(40000, 3));
      const std::string original = Make(maker);
      const std::string archive = dir_.Write("updated.zip", original);
      const std::vector<TRecord> before = Records(archive);
      ASSERT_GE(before.size(), 3u);

      std::string args = "a -q " + ShellQuote(archive);
      if (update == Update::Replace) {
        dir_.Write("src/b.bin", replaced);
        args += " b.bin";
      } else if (update == Update::Append) {
        dir_.Write("src/new.txt", "appended\n");
        args += " new.txt";
      } else {
        args += " --overwrite never a.txt";
      }
      std::string output;
      const int status = RunCommand(
          "cd " + ShellQuote(dir_.File("src")) + " && " + Vzip + " " + args + " 2>&1", &output);
      EXPECT_EQ(status, 0) << output;
      if (status != 0)
        continue;

      ExpectPeersRead(archive);
      if (update == Update::Replace) {
        std::string content;
        EXPECT_EQ(RunCommand("unzip -p " + ShellQuote(archive) + " b.bin", &content), 0);
        EXPECT_EQ(content, replaced);
      }
      const std::vector<TRecord> after = Records(archive);
      if (update == Update::Nothing) {
        EXPECT_EQ(ReadFile(archive), original) << "a batch without a change leaves every byte";
        continue;
      }
      // The directory keeps its order and names; new entries go behind.
      ASSERT_EQ(after.size(), before.size() + (update == Update::Append ? 1 : 0));
      for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].name, before[i].name) << i;
        if (update != Update::Replace || before[i].name != "b.bin") {
          EXPECT_EQ(after[i], before[i]) << before[i].name << ", entry " << i << ", unchanged";
        }
      }
    }
  }
}

// `vzip d` and `vzip rn` leave every other entry's record as it was; the renamed entry keeps
// its content under the new name, and the peers, Java among them, read the result.
TEST_F(CarriedEntriesTest, DeletedAndRenamedEntriesLeaveTheOthersAsTheyWere) {
  const char* makers[] = {"zip", "zip into a pipe", "python Zip64 into a pipe", "7zz",
                          "jar", "python append",   "data order B, A"};
  struct TChange {
    const char* args;
    const char* gone;    // the name that is no longer there
    const char* renamed; // the name it has now; null when deleted
  };
  const TChange changes[] = {{"d", "b.bin", nullptr}, {"rn", "c.txt", "moved/c.txt"}};
  for (const char* maker : makers) {
    for (const TChange& change : changes) {
      SCOPED_TRACE(std::string(maker) + ", " + change.args);
      const std::string archive = dir_.Write("changed.zip", Make(maker));
      const std::vector<TRecord> before = Records(archive);
      ASSERT_GE(before.size(), 3u);
      std::string args = std::string(change.args) + " -q " + ShellQuote(archive) + " " +
                         change.gone + (change.renamed ? std::string(" ") + change.renamed : "");
      std::string output;
      ASSERT_EQ(RunCommand(Vzip + " " + args + " 2>&1", &output), 0) << output;

      ExpectPeersRead(archive);
      EXPECT_EQ(RunCommand("jar tf " + ShellQuote(archive) + " >/dev/null 2>&1"), 0);
      std::vector<TRecord> expected;
      TRecord moved;
      for (const TRecord& record : before) {
        if (record.name != change.gone)
          expected.push_back(record);
        else if (change.renamed)
          moved = record;
      }
      std::vector<TRecord> after = Records(archive);
      if (change.renamed) {
        const auto it = std::find_if(after.begin(), after.end(), [&](const TRecord& record) {
          return record.name == change.renamed;
        });
        ASSERT_NE(it, after.end());
        EXPECT_EQ(it->content, moved.content);
        after.erase(it);
      }
      EXPECT_EQ(after, expected);
    }
  }
}

} // namespace
} // namespace vorlune::testing
