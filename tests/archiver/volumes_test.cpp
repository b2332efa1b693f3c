// Split and spanned archives: how the bytes fall into volumes, the volume requests, and every
// set read back and extracted. Spanning runs on simulated removable disks: one directory per
// disk, with the platform's free space and floppy answers replaced, as no such disk exists
// here.
#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/container/zip_records.h"
#include "platform/filesystem.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace vorlune {
namespace {

namespace fs = std::filesystem;
using testing::FileList;
using testing::ListTree;
using testing::Noise;
using testing::TempDir;
using testing::WriteTree;

constexpr std::int32_t AllAttributes = 10431;

WideString Wide(const std::string& text) {
  return platform::Utf8ToWide(text);
}

void FailOnEntryErrors(TVZBaseArchiver& archiver) {
  archiver.OnProcessFileFailure = [](TVZBaseArchiver*, const WideString& name, TVZProcessOperation,
                                     std::int32_t, std::int32_t, const WideString& message,
                                     TVZAction& action) {
    ADD_FAILURE() << platform::WideToUtf8(name) << ": " << platform::WideToUtf8(message);
    action = fxaAbort;
  };
}

// Files of incompressible bytes, stored as they are, so that their sizes are the entries'.
FileList NoiseFiles(int count, std::size_t size) {
  FileList files;
  for (int i = 0; i < count; ++i)
    files.push_back({"f" + std::to_string(i) + ".bin", Noise(size)});
  return files;
}

// The end record at the end of a volume without a comment.
TEndRecord EndRecordOf(const std::string& path) {
  const std::string bytes = testing::ReadFile(path);
  EXPECT_GE(bytes.size(), EndRecordSize);
  Bytes tail(bytes.end() - EndRecordSize, bytes.end());
  return TEndRecord::Decode(tail);
}

// The names of the files directly in `dir`, by name.
std::map<std::string, std::uintmax_t> FilesIn(const std::string& dir) {
  std::map<std::string, std::uintmax_t> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file())
      files[entry.path().filename().string()] = entry.file_size();
  return files;
}

class VolumesTest : public ::testing::Test {
protected:
  ~VolumesTest() override { platform::SetFloppyDriveProbe({}); }

  // A split archive of the tree, in `dir`/set.
  void WriteSplit(TVZArchiver& archiver, const FileList& files) {
    WriteTree(tree, files);
    fs::create_directories(set);
    FailOnEntryErrors(archiver);
    archiver.SetCompressionMode(0);
    ArchiveTree(archiver, set + "/data.zip", smSplitting);
  }

  // Writes the whole tree into a new `archive` in `mode`.
  void ArchiveTree(TVZArchiver& archiver, const std::string& archive, TVZSpanningMode mode) {
    archiver.SetSpanningMode(mode);
    archiver.SetFileName(Wide(archive));
    archiver.OpenArchive(OpenModeCreate);
    archiver.SetBaseDir(Wide(tree));
    archiver.AddFiles(Wide(tree + "/*.*"), AllAttributes, u"");
    archiver.CloseArchive();
  }

  // Opens `archive` afresh, extracts it and compares the result with the tree.
  void ExpectReadsBack(TVZArchiver& reader, const std::string& archive,
                       TVZSpanningMode expectedMode) {
    const std::string out = dir.File("out" + std::to_string(++extractions));
    FailOnEntryErrors(reader);
    reader.SetFileName(Wide(archive));
    reader.OpenArchive(OpenModeReadOnly);
    EXPECT_EQ(reader.SpanningMode(), expectedMode);
    reader.SetBaseDir(Wide(out));
    reader.ExtractFiles(u"*.*", AllAttributes, u"");
    reader.CloseArchive();
    testing::ExpectSameTree("vorlune", ListTree(tree), ListTree(out));
  }

  void ExpectReadsBack(const std::string& archive, TVZSpanningMode expectedMode) {
    TVZArchiver reader;
    ExpectReadsBack(reader, archive, expectedMode);
  }

  TempDir dir;
  const std::string tree = dir.File("tree");
  const std::string set = dir.File("set");
  int extractions = 0;
};

// Where the data of the second entry of the first volume starts; npos when none is there.
std::size_t SecondEntryDataStart(const std::string& volume) {
  const std::string bytes = testing::ReadFile(volume);
  const std::size_t header = bytes.find("PK\x03\x04", 4);
  if (header == std::string::npos || header + 30 > bytes.size())
    return std::string::npos;
  auto u16 = [&](std::size_t at) {
    return std::size_t(std::uint8_t(bytes[at])) | std::size_t(std::uint8_t(bytes[at + 1])) << 8;
  };
  return header + 30 + u16(header + 26) + u16(header + 28);
}

TEST_F(VolumesTest, AnEncryptionHeaderAcrossTwoVolumesIsRead) {
  bool straddles = false;
  for (std::size_t size = 65536 - 200; size < 65536 && !straddles; ++size) {
    fs::remove_all(set);
    fs::remove_all(tree);
    TVZArchiver archiver;
    archiver.SetPassword("secret");
    archiver.SpanningOptions().VolumeSize = vsCustom;
    archiver.SpanningOptions().SetCustomVolumeSize(65536);
    WriteSplit(archiver, {{"a.bin", Noise(size)}, {"b.bin", Noise(1000)}});
    const std::size_t start = SecondEntryDataStart(set + "/data.z01");
    const auto volumeSize = fs::file_size(set + "/data.z01");
    straddles = start < volumeSize && start + 12 > volumeSize;
  }
  ASSERT_TRUE(straddles) << "no size put the encryption header across the volumes";
  // A wrong password first, so that the header is read a second time; one the check refuses.
  std::string wrong = "wrong";
  for (int i = 0; !testing::FirstCheckRefuses(set + "/data.zip", wrong, u"b.bin"); ++i)
    wrong = "wrong" + std::to_string(i);
  TVZArchiver reader;
  reader.SetPassword(wrong);
  int asked = 0;
  reader.OnPassword = [&](TVZBaseArchiver*, const WideString&, std::string& password, bool&) {
    ++asked;
    password = "secret";
  };
  FailOnEntryErrors(reader);
  reader.SetFileName(Wide(set + "/data.zip"));
  reader.OpenArchive(OpenModeReadOnly);
  reader.SetBaseDir(Wide(dir.File("out")));
  reader.ExtractFiles(u"b.bin", AllAttributes, u"");
  reader.CloseArchive();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(testing::ReadFile(dir.File("out/b.bin")), testing::ReadFile(tree + "/b.bin"));
}

TEST_F(VolumesTest, SplitSetsByNaming) {
  struct Case {
    bool advanced;
    std::vector<std::string> volumes; // the last one carries the end record
  } cases[] = {{false, {"data.z01", "data.z02", "data.z03", "data.zip"}},
               {true, {"data_001.zip", "data_002.zip", "data_003.zip", "data.zip"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volumes.front());
    fs::remove_all(set);
    fs::remove_all(tree);
    TVZArchiver archiver;
    archiver.SpanningOptions().AdvancedNaming = c.advanced;
    archiver.SpanningOptions().VolumeSize = vsCustom;
    archiver.SpanningOptions().SetCustomVolumeSize(65536);
    WriteSplit(archiver, NoiseFiles(4, 50000));

    const auto files = FilesIn(set);
    ASSERT_EQ(files.size(), c.volumes.size());
    for (const std::string& volume : c.volumes) {
      ASSERT_TRUE(files.contains(volume)) << volume;
      EXPECT_LE(files.at(volume), 65536u) << volume;
    }
    EXPECT_EQ(EndRecordOf(set + "/data.zip").DiskNumber, 3);
    ExpectReadsBack(set + "/data.zip", smSplitting);
  }
  // Parts named by a system that ignores letter case are found all the same.
  fs::rename(set + "/data_001.zip", set + "/DATA_001.ZIP");
  fs::rename(set + "/data_002.zip", set + "/Data_002.zip");
  ExpectReadsBack(set + "/data.zip", smSplitting);
}

TEST_F(VolumesTest, CentralHeaderThatWouldNotFitStartsOnTheNextVolume) {
  // The entry's local header is 66 bytes (30, the name a.bin, the 9-byte extended timestamp
  // and the 22-byte Unicode name field): it ends 10 bytes before the first volume's limit,
  // where no central header fits.
  TVZArchiver archiver;
  archiver.SpanningOptions().VolumeSize = vsCustom;
  archiver.SpanningOptions().SetCustomVolumeSize(65536);
  WriteTree(tree, {{"a.bin", Noise(65536 - 10 - 66)}});
  WriteSplit(archiver, {});

  EXPECT_EQ(fs::file_size(set + "/data.z01"), 65526u);
  const TEndRecord end = EndRecordOf(set + "/data.zip");
  EXPECT_EQ(end.DiskNumber, 1);
  EXPECT_EQ(end.CentralDirDisk, 1);
  EXPECT_EQ(end.CentralDirOffset, 0u);
  ExpectReadsBack(set + "/data.zip", smSplitting);
}

TEST_F(VolumesTest, FirstVolumeHasItsOwnLimit) {
  TVZArchiver archiver;
  archiver.SpanningOptions().FirstVolumeSize = 100000;
  archiver.SpanningOptions().VolumeSize = vs1_44MB;
  WriteSplit(archiver, NoiseFiles(1, 1700000));

  EXPECT_EQ(fs::file_size(set + "/data.z01"), 100000u);
  EXPECT_EQ(fs::file_size(set + "/data.z02"), 1457664u);
  EXPECT_EQ(EndRecordOf(set + "/data.zip").DiskNumber, 2);
  ExpectReadsBack(set + "/data.zip", smSplitting);
}

TEST_F(VolumesTest, SplitSetWhoseFirstPartIsASelfExtractor) {
  const std::string stub = dir.Write("stub.bin", "MZ" + std::string(998, 's'));
  TVZArchiver archiver;
  archiver.SetSFXStub(Wide(stub));
  archiver.SpanningOptions().VolumeSize = vsCustom;
  archiver.SpanningOptions().SetCustomVolumeSize(65536);
  WriteSplit(archiver, NoiseFiles(3, 50000));

  const auto files = FilesIn(set);
  EXPECT_EQ(files, (std::map<std::string, std::uintmax_t>{{"data.exe", files.at("data.exe")},
                                                          {"data.z02", files.at("data.z02")},
                                                          {"data.zip", files.at("data.zip")}}));
  EXPECT_EQ(testing::ReadFile(set + "/data.exe").substr(0, 1000), testing::ReadFile(stub));
  // The program is opened, and the set found from it.
  ExpectReadsBack(set + "/data.exe", smSplitting);
}

TEST_F(VolumesTest, OneBatchPerOpening) {
  TVZArchiver archiver;
  archiver.SpanningOptions().VolumeSize = vsCustom;
  archiver.SpanningOptions().SetCustomVolumeSize(65536);
  WriteTree(tree, {{"a.txt", "a"}});
  archiver.SetSpanningMode(smSplitting);
  archiver.SetFileName(Wide(set + "/data.zip"));
  fs::create_directories(set);
  archiver.OpenArchive(OpenModeCreate);
  archiver.SetBaseDir(Wide(tree));
  archiver.AddFiles(Wide(tree + "/*.*"), AllAttributes, u"");
  try {
    archiver.BeginUpdate();
    FAIL() << "a second batch was accepted";
  } catch (const EVZException& e) {
    EXPECT_EQ(e.NativeError(), neMultipleBatches);
  }
  try {
    archiver.AddFiles(Wide(tree + "/*.*"), AllAttributes, u"");
    FAIL() << "adding outside a batch was accepted";
  } catch (const EVZException& e) {
    EXPECT_EQ(e.NativeError(), neMultiVolumeOutsideBatch);
  }
  archiver.CloseArchive();
  ExpectReadsBack(set + "/data.zip", smNone);
}

TEST_F(VolumesTest, DamagedSetCannotBeRebuilt) {
  TVZArchiver archiver;
  archiver.SpanningOptions().VolumeSize = vsCustom;
  archiver.SpanningOptions().SetCustomVolumeSize(65536);
  WriteSplit(archiver, NoiseFiles(2, 50000));
  const TEndRecord end = EndRecordOf(set + "/data.zip");
  ASSERT_EQ(end.CentralDirDisk, end.DiskNumber);
  {
    std::fstream last(set + "/data.zip", std::ios::in | std::ios::out | std::ios::binary);
    // The first central header's name runs past the end of the volume.
    last.seekp(end.CentralDirOffset + 28);
    last.write("\xFF\xFF", 2);
  }
  TVZArchiver reader;
  reader.SetFileName(Wide(set + "/data.zip"));
  try {
    reader.OpenArchive(OpenModeReadOnly);
    FAIL() << "a damaged set opened";
  } catch (const EVZException& e) {
    EXPECT_EQ(e.NativeError(), neVolumeSetDamaged);
  }
}

TEST_F(VolumesTest, CancelledBlankVolumeRaises45) {
  for (TVZSpanningMode mode : {smSplitting, smSpanning}) {
    TVZArchiver archiver;
    archiver.SetSpanningMode(mode);
    archiver.SetFileName(dir.WideFile("data.zip"));
    archiver.OnRequestBlankVolume = [](TVZBaseArchiver*, std::int32_t, WideString&, bool& cancel) {
      cancel = true;
    };
    try {
      archiver.OpenArchive(OpenModeCreate);
      FAIL() << "a cancelled volume was created";
    } catch (const EVZException& e) {
      EXPECT_EQ(e.NativeError(), neVolumeCancelled) << mode;
    }
    EXPECT_FALSE(fs::exists(dir.File("data.zip")));
  }
}

TEST_F(VolumesTest, CancelledCopyLeavesTheArchiveEmpty) {
  TVZArchiver archiver;
  std::vector<TVZProgressPhase> phases;
  archiver.OnCopyTempFileProgress = [&](TVZBaseArchiver*, double, TVZProgressPhase phase,
                                        bool& cancel) {
    phases.push_back(phase);
    cancel = phase == ppProcess;
  };
  WriteSplit(archiver, {{"a.txt", "a"}});
  EXPECT_EQ(phases, (std::vector<TVZProgressPhase>{ppStart, ppProcess}));
  TVZArchiver reader;
  reader.SetFileName(Wide(set + "/data.zip"));
  reader.OpenArchive(OpenModeReadOnly);
  EXPECT_EQ(reader.DirManager()->Items.Count(), 0);
}

// Removable disks of one capacity, each a directory of its own; the last volume ends up
// under the archive's name (the drive), as a disk changer would leave it.
class SimulatedDisks {
public:
  SimulatedDisks(const TempDir& dir, std::int64_t capacity) : dir_(dir), capacity_(capacity) {
    fs::create_directories(dir.File("drive"));
    platform::SetDiskFreeProbe([this](const WideString& path) { return Free(path); });
  }
  ~SimulatedDisks() { platform::SetDiskFreeProbe({}); }
  SimulatedDisks(const SimulatedDisks&) = delete;
  SimulatedDisks& operator=(const SimulatedDisks&) = delete;

  std::string Archive() const { return dir_.File("drive/data.zip"); }
  std::string Disk(int number) const { return dir_.File("disk" + std::to_string(number)); }
  std::string Volume(int number) const { return Disk(number) + "/data.zip"; }

  // Disks for the volumes being written; `free` gives some of them less room than their
  // capacity. The handler of `archiver` numbers its requests from 1.
  void Give(TVZBaseArchiver& archiver) {
    archiver.OnRequestBlankVolume = [this](TVZBaseArchiver*, std::int32_t, WideString& name,
                                           bool&) {
      const int disk = ++inserted_;
      fs::create_directories(Disk(disk));
      name = Wide(Volume(disk));
    };
  }

  // The disks of a set written before, as the reader asks for them.
  void Hand(TVZBaseArchiver& archiver) {
    archiver.OnRequestFirstVolume = [this](TVZBaseArchiver*, WideString& name, bool&) {
      name = Wide(Volume(1));
    };
    archiver.OnRequestMiddleVolume = [this](TVZBaseArchiver*, std::int32_t number, WideString& name,
                                            bool&) {
      middleRequests.insert(number);
      name = Wide(Volume(number));
    };
    archiver.OnRequestLastVolume = [this](TVZBaseArchiver*, WideString& name, bool&) {
      name = Wide(Archive());
    };
  }

  std::map<std::string, std::int64_t> full; // disks with less room than the capacity
  std::set<int> middleRequests;

private:
  std::int64_t Free(const WideString& path) const {
    const fs::path disk = fs::path(platform::WideToUtf8(path)).parent_path();
    if (full.contains(disk.string()))
      return full.at(disk.string());
    std::int64_t used = 0;
    for (const auto& entry : fs::directory_iterator(disk))
      used += static_cast<std::int64_t>(entry.file_size());
    return capacity_ - used;
  }

  const TempDir& dir_;
  std::int64_t capacity_;
  int inserted_ = 0;
};

TEST_F(VolumesTest, SpannedSetOverDisksAndFloppies) {
  for (bool floppy : {false, true}) {
    SCOPED_TRACE(floppy ? "floppy" : "removable disk");
    fs::remove_all(tree);
    for (const char* name : {"drive", "disk1", "disk2", "disk3", "disk4"})
      fs::remove_all(dir.File(name));
    platform::SetFloppyDriveProbe([floppy](const WideString&) { return floppy; });
    SimulatedDisks disks(dir, 70000);
    WriteTree(tree, NoiseFiles(3, 50000));

    TVZArchiver archiver;
    FailOnEntryErrors(archiver);
    disks.Give(archiver);
    archiver.SetCompressionMode(0);
    ArchiveTree(archiver, disks.Archive(), smSpanning);

    for (int disk : {1, 2})
      EXPECT_EQ(fs::file_size(disks.Volume(disk)), 70000u) << disk;
    EXPECT_FALSE(fs::exists(disks.Volume(3))) << "the last volume takes the archive's name";
    EXPECT_EQ(EndRecordOf(disks.Archive()).DiskNumber, 2);

    TVZArchiver reader;
    disks.Hand(reader);
    ExpectReadsBack(reader, disks.Archive(), smSpanning);
    EXPECT_EQ(disks.middleRequests, std::set<int>{2}) << "handlers count volumes from 1";
  }
}

TEST_F(VolumesTest, DiskWithTooLittleRoomIsReportedFull) {
  SimulatedDisks disks(dir, 10000000);
  disks.full[disks.Disk(1)] = 65536;
  WriteTree(tree, {{"a.txt", "a"}});
  TVZArchiver archiver;
  FailOnEntryErrors(archiver);
  disks.Give(archiver);
  std::vector<std::pair<int, std::string>> reports;
  archiver.OnDiskFull = [&](TVZBaseArchiver*, std::int32_t number, const WideString& name, bool&) {
    reports.push_back({number, platform::WideToUtf8(name)});
  };
  ArchiveTree(archiver, disks.Archive(), smSpanning);

  EXPECT_EQ(reports, (std::vector<std::pair<int, std::string>>{{1, disks.Volume(1)}}));
  EXPECT_FALSE(fs::exists(disks.Volume(1)));
  ExpectReadsBack(disks.Archive(), smNone);
}

} // namespace
} // namespace vorlune
