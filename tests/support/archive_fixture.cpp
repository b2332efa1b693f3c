#include "tests/support/archive_fixture.h"

#include "platform/filesystem.h"

#include <gtest/gtest.h>

namespace vorlune::testing {

std::vector<std::string> CatalogueNames(const TVZBaseArchiver& archiver) {
  std::vector<std::string> names;
  const TVZDirArray& items = archiver.DirManager()->Items;
  for (std::int32_t i = 0; i < items.Count(); ++i)
    names.push_back(platform::WideToUtf8(items.ItemAt(i).Name));
  return names;
}

std::vector<std::string> ArchiveNames(const std::string& path) {
  TVZArchiver reader;
  reader.SetFileName(platform::Utf8ToWide(path));
  reader.OpenArchive(OpenModeReadOnly);
  return CatalogueNames(reader);
}

void AddTree(TVZBaseArchiver& archiver, const std::string& dir, std::int32_t attributes) {
  const platform::WideString path = platform::Utf8ToWide(dir);
  if (platform::DirectoryExists(path)) {
    archiver.SetBaseDir(path);
    archiver.AddFiles(path + u"/*.*", attributes, u"");
  } else {
    archiver.SetBaseDir(platform::Utf8ToWide(dir.substr(0, dir.rfind('/'))));
    archiver.AddFiles(path, attributes, u"");
  }
}

void BuildArchive(const std::string& tree, const std::string& archive,
                  const ArchiveOptions& options) {
  TVZArchiver archiver;
  archiver.SetFileName(platform::Utf8ToWide(archive));
  archiver.SetCompressionMode(options.CompressionMode);
  archiver.SetZip64Mode(options.Zip64);
  archiver.SetNoCompressionMasks(options.NoCompressionMasks);
  archiver.OnProcessFileFailure = [](TVZBaseArchiver*, const WideString& name, TVZProcessOperation,
                                     std::int32_t, std::int32_t, const WideString& message,
                                     TVZAction& action) {
    ADD_FAILURE() << "cannot add " << platform::WideToUtf8(name) << ": "
                  << platform::WideToUtf8(message);
    action = fxaAbort;
  };
  archiver.OpenArchive(OpenModeCreate);
  AddTree(archiver, tree, archiver.Options().SearchAttr);
  archiver.CloseArchive();
}

} // namespace vorlune::testing
