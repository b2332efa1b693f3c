// A small tree archived by the component, and a reader of that archive ready to extract
// into "out", for the tests of extraction.
#pragma once

#include "archiver/archiver.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vorlune::testing {

constexpr std::int32_t AllAttributes = 10431;

// Every path below `root`, relative, directories ending in '/', sorted.
inline std::vector<std::string> TreeOf(const std::string& root) {
  std::vector<std::string> paths;
  if (!std::filesystem::exists(root))
    return paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    paths.push_back(std::filesystem::relative(entry.path(), root).generic_string() +
                    (entry.is_directory() ? "/" : ""));
  std::sort(paths.begin(), paths.end());
  return paths;
}

class ExtractionFixture : public ::testing::Test {
protected:
  void SetUp() override {
    dir.Write("src/a.txt", "alpha");
    dir.Write("src/sub/b.txt", std::string(5000, 'b'));
    std::filesystem::last_write_time(dir.File("src/a.txt"),
                                     std::filesystem::last_write_time(dir.File("src/a.txt")) -
                                         std::chrono::hours(72));
    std::filesystem::permissions(dir.File("src/sub/b.txt"), std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::group_read);
    TVZArchiver writer;
    writer.SetFileName(dir.WideFile("a.zip"));
    writer.OpenArchive(OpenModeCreate);
    AddTree(writer, dir.File("src"));
    writer.CloseArchive();
    Open(dir.File("a.zip"));
  }

  void Open(const std::string& archive) {
    reader.CloseArchive();
    reader.SetFileName(platform::Utf8ToWide(archive));
    reader.OpenArchive(OpenModeReadOnly);
    reader.SetBaseDir(dir.WideFile("out"));
  }

  void Extract(const char* mask = "*.*") {
    reader.ExtractFiles(platform::Utf8ToWide(mask), AllAttributes, u"");
  }

  // Failures reported by the run, as "NativeError name".
  std::vector<std::string> CollectFailures() {
    failures.clear();
    reader.OnProcessFileFailure = [this](TVZBaseArchiver*, const WideString& name,
                                         TVZProcessOperation, std::int32_t native, std::int32_t,
                                         const WideString&, TVZAction& action) {
      failures.push_back(std::to_string(native) + " " + platform::WideToUtf8(name));
      action = fxaIgnore;
    };
    return failures;
  }

  TempDir dir;
  TVZArchiver reader;
  std::vector<std::string> failures;
};

} // namespace vorlune::testing
