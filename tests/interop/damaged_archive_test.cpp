// Damaged archives, each made in the test from a good one, against what vzip's t and x say
// and give: damage is always reported, and every good entry still comes out.
#include "tests/support/file_tree.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;

using TMutation = std::function<void(std::string&)>;

// The position of the `nth` (from 0) occurrence of `pattern`.
std::size_t Nth(const std::string& bytes, const std::string& pattern, int nth) {
  std::size_t at = bytes.find(pattern);
  for (int i = 0; i < nth && at != std::string::npos; ++i)
    at = bytes.find(pattern, at + 1);
  EXPECT_NE(at, std::string::npos) << "no " << nth << ". " << pattern.substr(2);
  return at == std::string::npos ? 0 : at;
}

void PutLE(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes[at + i] = static_cast<char>(value >> (8 * i));
}

const std::string Local = "PK\x03\x04", Central = "PK\x01\x02", End = "PK\x05\x06";

class DamagedArchiveTableTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string text;
    for (int i = 0; i < 600; ++i)
      text += "line " + std::to_string(i) + " of the first file\n";
    files_ = {{"a.txt", text}, {"b.bin", Noise(30000, 7)}, {"c.txt", "the third file\n"}};
    for (const auto& [name, content] : files_)
      dir_.Write("src/" + name, content);
  }

  // The files in src/ archived by `maker`: "vzip", "zip64" (Info-ZIP zip with Zip64 records),
  // "streamed" (Info-ZIP zip into a pipe: data descriptors), "streamed64" (Python into a
  // pipe: Zip64 data descriptors), "nameless" (Python, b.bin's data under an empty name),
  // "locator" (Python, with the last entry's comment looking like a Zip64 locator).
  std::string Make(const std::string& maker) {
    const std::string out = dir_.File(maker + ".zip");
    const std::string src = ShellQuote(dir_.File("src"));
    std::string command;
    if (maker == "vzip")
      command = ShellQuote(VZIP_PATH) + " a -q " + ShellQuote(out) + " a.txt b.bin c.txt";
    else if (maker == "zip64")
      command = "zip -q -fz " + ShellQuote(out) + " a.txt b.bin c.txt";
    else if (maker == "streamed")
      command = "zip -q - a.txt b.bin c.txt | cat >" + ShellQuote(out);
    else if (maker == "streamed64")
      command = PythonZip64IntoAPipe(out);
    else if (maker == "nameless")
      command = "python3 -c 'import zipfile, sys\n"
                "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
                "  z.write(\"a.txt\")\n"
                "  z.writestr(zipfile.ZipInfo(\"\"), open(\"b.bin\", \"rb\").read())\n"
                "  z.write(\"c.txt\")' " +
                ShellQuote(out);
    else
      command = "python3 -c 'import zipfile, sys\n"
                "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                "  for n in (\"a.txt\", \"b.bin\", \"c.txt\"): z.write(n)\n"
                "  z.infolist()[-1].comment = b\"PK\\x06\\x07\" + bytes(16)' " +
                ShellQuote(out);
    EXPECT_EQ(RunCommand("cd " + src + " && " + command), 0) << maker;
    return ReadFile(out);
  }

  struct TResult {
    int status;
    std::string out, err;
  };
  TResult Vzip(const std::string& args) {
    const std::string errFile = dir_.File("stderr");
    TResult result;
    result.status = RunCommand("cd " + ShellQuote(dir_.Path()) + " && " + ShellQuote(VZIP_PATH) +
                                   " " + args + " </dev/null 2>" + ShellQuote(errFile),
                               &result.out);
    result.err = ReadFile(errFile);
    return result;
  }

  // The files that came out whole, by name.
  std::set<std::string> WholeFilesIn(const std::string& directory) {
    std::set<std::string> whole;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
      const std::string name = fs::relative(entry.path(), directory).string();
      EXPECT_TRUE(files_.contains(name) && ReadFile(entry.path().string()) == files_.at(name))
          << name << " came out, but not as it went in";
      whole.insert(name);
    }
    return whole;
  }

  TempDir dir_;
  std::map<std::string, std::string> files_;
};

TEST_F(DamagedArchiveTableTest, DamageIsReportedAndEveryGoodEntryComesOut) {
  const std::set<std::string> all = {"a.txt", "b.bin", "c.txt"};
  struct Case {
    const char* label;
    const char* maker;
    TMutation damage;
    int status;                                     // of t and of x alike
    const char* said;                               // part of what t says on its error stream
    std::optional<std::set<std::string>> extracted; // none: x is not tried
  };
  const Case cases[] = {
      {"cut in the central directory", "vzip",
       [](std::string& b) { b.resize(Nth(b, Central, 0) + 10); }, 1,
       "central directory missing: 3 entries recovered from local headers", all},
      {"cut in the last entry", "vzip", [](std::string& b) { b.resize(Nth(b, Local, 2) + 40); }, 1,
       "central directory missing: 3 entries", std::set<std::string>{"a.txt", "b.bin"}},
      {"cut in the first entry", "vzip", [](std::string& b) { b.resize(Nth(b, Local, 0) + 60); }, 1,
       "central directory missing: 0 entries", std::set<std::string>{}},
      {"junk appended", "vzip", [](std::string& b) { b += std::string(100, 'J'); }, 1,
       "100 bytes after the end of the archive", all},
      {"zeros appended, as bsdtar pads", "vzip",
       [](std::string& b) { b += std::string(4000, '\0'); }, 0, "", all},
      {"an empty archive appended", "vzip",
       [](std::string& b) { b += End + std::string(18, '\0'); }, 1,
       "22 bytes after the end of the archive", all},
      {"entry counts that leave one out", "vzip",
       [](std::string& b) {
         PutLE(b, Nth(b, End, 0) + 8, 2, 2);
         PutLE(b, Nth(b, End, 0) + 10, 2, 2);
       },
       1, "central directory missing: 3 entries", all},
      {"Zip64 data descriptors, the directory cut", "streamed64",
       [](std::string& b) { b.resize(Nth(b, Central, 0) + 10); }, 1,
       "central directory missing: 3 entries", all},
      {"junk prepended", "vzip", [](std::string& b) { b.insert(0, std::string(100, 'J')); }, 0, "",
       all},
      {"a comment length past the end, an entry hidden from the directory", "vzip",
       [](std::string& b) {
         const std::size_t central = Nth(b, Central, 0);
         const std::size_t third = Nth(b, Local, 2);
         b.insert(central, b.substr(third, central - third));
         PutLE(b, Nth(b, End, 0) + 20, 40, 2);
       },
       1, "archive comment cut short", all},
      {"a data descriptor whose CRC disagrees", "streamed",
       [](std::string& b) { b[Nth(b, "PK\x07\x08", 1) + 4] ^= 0x55; }, 1,
       "b.bin: ", std::set<std::string>{"a.txt", "c.txt"}},
      {"an unsupported method between two good entries", "vzip",
       [](std::string& b) {
         PutLE(b, Nth(b, Local, 1) + 8, 12, 2);
         PutLE(b, Nth(b, Central, 1) + 10, 12, 2);
       },
       1, "b.bin: ", std::set<std::string>{"a.txt", "c.txt"}},
      {"a damaged entry that claims version 0x4114", "vzip",
       [](std::string& b) {
         PutLE(b, Nth(b, Central, 1) + 6, 0x4114, 2);
         b[Nth(b, Local, 1) + 200] ^= 0x55;
       },
       1, "b.bin: ", std::set<std::string>{"a.txt", "c.txt"}},
      {"strong encryption", "vzip",
       [](std::string& b) {
         b[Nth(b, Local, 1) + 6] |= 0x41;
         b[Nth(b, Central, 1) + 8] |= 0x41;
       },
       1, "b.bin: Strong encryption is not supported", std::set<std::string>{"a.txt", "c.txt"}},
      {"an entry whose offset lies far past the end", "vzip",
       [](std::string& b) { PutLE(b, Nth(b, Central, 1) + 42, 0x7FFFFFF0, 4); }, 1,
       "b.bin: ", std::set<std::string>{"a.txt", "c.txt"}},
      {"a huge Zip64 directory size", "zip64",
       [](std::string& b) { PutLE(b, Nth(b, "PK\x06\x06", 0) + 40, 0x7FFFFFFFFFFFFFF0, 8); }, 1,
       "central directory missing: 3 entries", all},
      {"an entry with an empty name", "nameless", [](std::string&) {}, 1, ": Cannot create file",
       std::set<std::string>{"a.txt", "c.txt"}},
      {"a comment that looks like a Zip64 locator", "locator", [](std::string&) {}, 0, "", all},
      {"not an archive, but holding a local header", "vzip",
       [](std::string& b) {
         const std::size_t second = Nth(b, Local, 1);
         b = "not an archive" + b.substr(0, second) + std::string(500, '\0');
       },
       1, "central directory missing: 1 entries", std::set<std::string>{"a.txt"}},
      {"4 MB of headers that announce data descriptors", "vzip",
       [](std::string& b) {
         std::string header = Local + std::string(26, '\0') + "n";
         header[6] = 0x08;  // flag bit 3
         header[26] = 0x01; // name length
         b.clear();
         while (b.size() < (4u << 20))
           b += header;
       },
       1, "central directory missing: 135301 entries", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes = Make(c.maker);
    c.damage(bytes);
    std::ofstream(dir_.File("damaged.zip"), std::ios::binary | std::ios::trunc) << bytes;

    const TResult test = Vzip("t damaged.zip");
    EXPECT_EQ(test.status, c.status) << test.err;
    EXPECT_NE(test.err.find(c.said), std::string::npos) << test.err;
    if (c.status == 0) {
      EXPECT_EQ(test.err, "");
    }
    if (!c.extracted)
      continue;
    fs::remove_all(dir_.File("out"));
    const TResult extract = Vzip("x -q -o out damaged.zip");
    EXPECT_EQ(extract.status, c.status) << extract.err;
    EXPECT_EQ(WholeFilesIn(dir_.File("out")), *c.extracted) << extract.err;
  }
}

// A backup that stores an archive as its last entry, cut inside its own directory: the stored
// archive's end is no stand-in for the lost one.
TEST_F(DamagedArchiveTableTest, ACutArchiveIsNotTakenForTheArchiveStoredInIt) {
  dir_.Write("src/inner.zip", Make("vzip"));
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir_.File("src")) + " && " + ShellQuote(VZIP_PATH) +
                       " a -q -mx 0 ../outer.zip a.txt inner.zip"),
            0);
  std::string bytes = ReadFile(dir_.File("outer.zip"));
  bytes.resize(bytes.rfind(Central) + 10);
  std::ofstream(dir_.File("damaged.zip"), std::ios::binary | std::ios::trunc) << bytes;
  const TResult list = Vzip("l damaged.zip");
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.err.find("central directory missing"), std::string::npos) << list.err;
  EXPECT_NE(list.out.find("inner.zip"), std::string::npos) << list.out;
  // The stored archive's own local headers, found inside it, are refused; it comes out whole.
  const TResult extract = Vzip("x -q -o out damaged.zip");
  EXPECT_EQ(extract.status, 1);
  EXPECT_NE(extract.err.find("3 entries overlap other entries' data"), std::string::npos)
      << extract.err;
  EXPECT_EQ(ReadFile(dir_.File("out/inner.zip")), ReadFile(dir_.File("src/inner.zip")));
}

// An add rewrites the directory: on a damaged archive that would drop what it still holds
// beyond it, so vzip leaves the archive as it is.
TEST_F(DamagedArchiveTableTest, AnAddLeavesADamagedArchiveAsItIs) {
  const std::string bytes = Make("vzip") + "payload behind the archive";
  std::ofstream(dir_.File("damaged.zip"), std::ios::binary | std::ios::trunc) << bytes;
  dir_.Write("new.txt", "new");
  const TResult add = Vzip("a -q damaged.zip new.txt");
  EXPECT_EQ(add.status, 2);
  EXPECT_NE(add.err.find("26 bytes after the end of the archive"), std::string::npos) << add.err;
  EXPECT_EQ(ReadFile(dir_.File("damaged.zip")), bytes);
}

} // namespace
} // namespace vorlune::testing
