// Archives whose entries share bytes, made byte by byte in the test: zip bombs that let a few
// kilobytes stand for gigabytes, and an archive where one entry's data is listed twice. vzip
// reports them as damage, refuses the overlapping entries and gives out the others.
#include "archiver/archiver.h"
#include "tests/support/file_tree.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>
#include <zlib.h>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;

const std::string Vzip = ShellQuote(VZIP_PATH);
constexpr int BombEntries = 200;
constexpr std::size_t BombCore = 10 << 20; // zeros, deflated to about 10 KB

void PutLE(std::string& bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes += static_cast<char>(value >> (8 * i));
}

std::uint32_t LoadLE(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width; i-- > 0;)
    value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

struct TEntry {
  std::string name;
  std::uint32_t crc;
  std::uint32_t compressed, size;
  std::uint32_t offset = 0;
};

std::string LocalHeader(const TEntry& e) {
  std::string h = "PK\x03\x04";
  PutLE(h, 20, 2), PutLE(h, 0, 2), PutLE(h, 8, 2), PutLE(h, 0, 4);
  PutLE(h, e.crc, 4), PutLE(h, e.compressed, 4), PutLE(h, e.size, 4);
  PutLE(h, e.name.size(), 2), PutLE(h, 0, 2);
  return h + e.name;
}

std::string DirectoryAndEnd(const std::vector<TEntry>& entries, std::size_t directoryAt) {
  std::string d;
  for (const TEntry& e : entries) {
    d += "PK\x01\x02";
    PutLE(d, 20, 2), PutLE(d, 20, 2), PutLE(d, 0, 2), PutLE(d, 8, 2), PutLE(d, 0, 4);
    PutLE(d, e.crc, 4), PutLE(d, e.compressed, 4), PutLE(d, e.size, 4);
    PutLE(d, e.name.size(), 2), PutLE(d, 0, 2), PutLE(d, 0, 2), PutLE(d, 0, 2), PutLE(d, 0, 2);
    PutLE(d, 0, 4), PutLE(d, e.offset, 4);
    d += e.name;
  }
  std::string end = "PK\x05\x06";
  PutLE(end, 0, 4), PutLE(end, entries.size(), 2), PutLE(end, entries.size(), 2);
  PutLE(end, d.size(), 4), PutLE(end, directoryAt, 4), PutLE(end, 0, 2);
  return d + end;
}

// BombCore zeros as raw deflate data, and their CRC-32.
std::string Core(std::uint32_t& crc) {
  const std::string zeros(BombCore, '\0');
  crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size())));
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, zeros.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string EntryName(int i) {
  return std::string(1, static_cast<char>('a' + i / 100 % 26)) + std::to_string(i % 100 / 10) +
         std::to_string(i % 10);
}

// Every directory entry points at one local header and its data; the first and the last bear
// its name.
std::string FullOverlapBomb() {
  TEntry core{EntryName(0), 0, 0, static_cast<std::uint32_t>(BombCore)};
  const std::string data = Core(core.crc);
  core.compressed = static_cast<std::uint32_t>(data.size());
  const std::string local = LocalHeader(core) + data;
  std::vector<TEntry> entries;
  for (int i = 0; i < BombEntries; ++i) {
    entries.push_back(core);
    entries.back().name = EntryName(i < BombEntries - 1 ? i : 0);
  }
  return local + DirectoryAndEnd(entries, local.size());
}

// Each entry's data begins with a stored deflate block that quotes the next entry's local
// header, then goes on as that entry's data; the last holds the deflated core.
std::string QuotedOverlapBomb() {
  std::uint32_t coreCrc;
  const std::string core = Core(coreCrc);
  std::vector<TEntry> entries(BombEntries);
  std::vector<std::string> headers(BombEntries);
  // From the last entry back: each one's sizes and CRC-32 take in the next one's header.
  for (int i = BombEntries - 1; i >= 0; --i) {
    TEntry& e = entries[i];
    e.name = EntryName(i);
    if (i == BombEntries - 1) {
      e.crc = coreCrc, e.compressed = static_cast<std::uint32_t>(core.size());
      e.size = static_cast<std::uint32_t>(BombCore);
    } else {
      const std::string& next = headers[i + 1];
      const TEntry& n = entries[i + 1];
      const auto quoted =
          crc32(0, reinterpret_cast<const Bytef*>(next.data()), static_cast<uInt>(next.size()));
      e.crc = static_cast<std::uint32_t>(crc32_combine(quoted, n.crc, n.size));
      e.compressed = static_cast<std::uint32_t>(5 + next.size() + n.compressed);
      e.size = static_cast<std::uint32_t>(next.size() + n.size);
    }
    headers[i] = LocalHeader(e);
  }
  std::string bytes;
  for (int i = 0; i < BombEntries; ++i) {
    entries[i].offset = static_cast<std::uint32_t>(bytes.size());
    bytes += headers[i];
    if (i + 1 < BombEntries) {
      const std::size_t length = headers[i + 1].size();
      bytes += '\0'; // a stored block, not the last
      PutLE(bytes, length, 2);
      PutLE(bytes, ~length & 0xFFFF, 2);
    }
  }
  bytes += core;
  return bytes + DirectoryAndEnd(entries, bytes.size());
}

// A sound archive of a.txt, b.bin and c.txt whose directory lists b.bin's data once more,
// under the name d.bin, behind b.bin.
std::string SharedData(const TempDir& dir) {
  dir.Write("src/a.txt", Text(3000));
  dir.Write("src/b.bin", Noise(20000, 5));
  dir.Write("src/c.txt", "the third file\n");
  EXPECT_EQ(RunCommand("cd " + ShellQuote(dir.File("src")) + " && " + Vzip +
                       " a -q ../shared.zip a.txt b.bin c.txt"),
            0);
  std::string bytes = ReadFile(dir.File("shared.zip"));
  const std::size_t end = bytes.rfind("PK\x05\x06");
  auto length = [&](std::size_t at) {
    return 46 + LoadLE(bytes, at + 28, 2) + LoadLE(bytes, at + 30, 2) + LoadLE(bytes, at + 32, 2);
  };
  const std::size_t b = LoadLE(bytes, end + 16, 4) + length(LoadLE(bytes, end + 16, 4));
  std::string copy = bytes.substr(b, length(b));
  copy.replace(46, 5, "d.bin");
  bytes.insert(b + length(b), copy);
  const std::size_t record = end + copy.size();
  bytes[record + 8] = bytes[record + 10] = 4;
  const std::uint32_t size =
      LoadLE(bytes, record + 12, 4) + static_cast<std::uint32_t>(copy.size());
  for (int i = 0; i < 4; ++i)
    bytes[record + 12 + i] = static_cast<char>(size >> (8 * i));
  return bytes;
}

struct TResult {
  int status;
  std::string out, err;
};

TResult RunVzip(const TempDir& dir, const std::string& args) {
  TResult result;
  result.status = RunCommand("cd " + ShellQuote(dir.Path()) + " && " + Vzip + " " + args +
                                 " </dev/null 2>" + ShellQuote(dir.File("stderr")),
                             &result.out);
  result.err = ReadFile(dir.File("stderr"));
  return result;
}

std::set<std::string> FilesIn(const std::string& directory) {
  std::set<std::string> names;
  if (fs::exists(directory))
    for (const auto& entry : fs::recursive_directory_iterator(directory))
      names.insert(fs::relative(entry.path(), directory).string());
  return names;
}

TEST(OverlappingEntriesTest, ZipBombsAreDamageAndNothingOfThemIsInflated) {
  struct Case {
    const char* label;
    std::string bytes;
  };
  const Case cases[] = {{"full overlap", FullOverlapBomb()},
                        {"quoted overlap", QuotedOverlapBomb()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TempDir dir;
    EXPECT_LT(c.bytes.size(), 40000u);
    const std::string bomb = dir.Write("bomb.zip", c.bytes);
    EXPECT_NE(RunCommand("unzip -tqq " + ShellQuote(bomb) + " >/dev/null 2>&1"), 0)
        << "made as a peer refuses it";

    const TResult test = RunVzip(dir, "t bomb.zip");
    EXPECT_EQ(test.status, 1) << test.err;
    EXPECT_NE(test.err.find("200 entries overlap other entries' data"), std::string::npos)
        << test.err;
    EXPECT_NE(test.out.find("Tested 200 entries: 0 OK, 200 failed"), std::string::npos) << test.out;

    const TResult extract = RunVzip(dir, "x -q -o out bomb.zip");
    EXPECT_EQ(extract.status, 1) << extract.err;
    EXPECT_EQ(FilesIn(dir.File("out")), std::set<std::string>{});
    EXPECT_NE(extract.err.find("a00: "), std::string::npos) << extract.err;

    const TResult list = RunVzip(dir, "l bomb.zip");
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.err.find("overlap"), std::string::npos) << list.err;
    EXPECT_NE(list.out.find("a00"), std::string::npos) << "still listed";
  }
}

TEST(OverlappingEntriesTest, EntriesThatShareDataAreRefusedAndTheOthersComeOut) {
  const TempDir dir;
  const std::string bytes = SharedData(dir);
  dir.Write("shared.zip", bytes);

  const TResult test = RunVzip(dir, "t shared.zip");
  EXPECT_EQ(test.status, 1);
  EXPECT_NE(test.err.find("2 entries overlap"), std::string::npos) << test.err;
  EXPECT_NE(test.out.find("Tested 4 entries: 2 OK, 2 failed"), std::string::npos) << test.out;

  const TResult extract = RunVzip(dir, "x -q -o out shared.zip");
  EXPECT_EQ(extract.status, 1);
  EXPECT_EQ(FilesIn(dir.File("out")), (std::set<std::string>{"a.txt", "c.txt"}));
  EXPECT_NE(extract.err.find("b.bin: "), std::string::npos) << extract.err;
  EXPECT_NE(extract.err.find("d.bin: "), std::string::npos) << extract.err;
  EXPECT_EQ(ReadFile(dir.File("out/a.txt")), ReadFile(dir.File("src/a.txt")));

  // An update would carry the shared bytes over as two entries, or cut them: it is refused,
  // and the archive stays as it was.
  dir.Write("new.txt", "new");
  const TResult add = RunVzip(dir, "a -q shared.zip new.txt");
  EXPECT_EQ(add.status, 2);
  EXPECT_NE(add.err.find("overlap"), std::string::npos) << add.err;
  EXPECT_EQ(ReadFile(dir.File("shared.zip")), bytes);
  // The engine refuses too, for every program that updates through it.
  TVZArchiver archiver;
  archiver.SetFileName(dir.WideFile("shared.zip"));
  archiver.SetBaseDir(dir.WideFile(""));
  archiver.OpenArchive();
  try {
    archiver.AddFiles(dir.WideFile("new.txt"), 10431, u"");
    ADD_FAILURE() << "not refused";
  } catch (const EVZException& e) {
    EXPECT_EQ(e.NativeError(), neOverlappingEntries);
    EXPECT_NE(std::string(e.what()).find("entry \"d.bin\" overlaps entry \"b.bin\""),
              std::string::npos)
        << e.what();
  }
  archiver.CloseArchive();
  EXPECT_EQ(ReadFile(dir.File("shared.zip")), bytes);
}

} // namespace
} // namespace vorlune::testing
