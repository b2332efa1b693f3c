// A small tree and the component's archives of it under a password, for the tests of entry
// encryption.
#pragma once

#include "archiver/archiver.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace vorlune::testing {

class EncryptionFixture : public ::testing::Test {
protected:
  void SetUp() override {
    dir.Write("src/text.txt", std::string(3000, 't') + "end");
    dir.Write("src/empty", "");
    dir.Write("src/sub/data.bin", std::string(100000, '\x5A'));
  }

  std::string MakeArchive(const std::string& name, const std::string& password,
                          TVZCryptoAlgorithm method = caPkzipClassic, std::uint8_t mode = 6) {
    TVZArchiver writer;
    writer.SetFileName(dir.WideFile(name));
    writer.SetCompressionMode(mode);
    writer.SetPassword(password);
    writer.SetEncryptionMethod(method);
    writer.OpenArchive(OpenModeCreate);
    AddTree(writer, dir.File("src"));
    writer.CloseArchive();
    return dir.File(name);
  }

  void ExpectExtracts(const std::string& archive, const std::string& password) {
    TVZArchiver reader;
    reader.SetFileName(platform::Utf8ToWide(archive));
    reader.SetPassword(password);
    reader.OpenArchive(OpenModeReadOnly);
    reader.SetBaseDir(dir.WideFile("out"));
    reader.ExtractFiles(u"*.*", 10431, u"");
    EXPECT_EQ(ReadFile(dir.File("out/text.txt")), ReadFile(dir.File("src/text.txt")));
    EXPECT_EQ(ReadFile(dir.File("out/sub/data.bin")), ReadFile(dir.File("src/sub/data.bin")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("out/empty")));
    std::filesystem::remove_all(dir.File("out"));
  }

  TempDir dir;
};

} // namespace vorlune::testing
