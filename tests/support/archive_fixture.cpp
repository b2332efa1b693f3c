#include "tests/support/archive_fixture.h"

#include "platform/filesystem.h"

#include <gtest/gtest.h>
#include <optional>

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

bool FirstCheckRefuses(const std::string& path, const std::string& password,
                       const platform::WideString& mask) {
  TVZArchiver reader;
  reader.SetFileName(platform::Utf8ToWide(path));
  reader.OpenArchive(OpenModeReadOnly);
  reader.SetPassword(password);
  std::optional<bool> refused;
  reader.OnPassword = [&](TVZBaseArchiver*, const platform::WideString&, std::string&, bool& skip) {
    refused = refused.value_or(true);
    skip = true;
  };
  reader.OnProcessFileFailure = [&](TVZBaseArchiver*, const platform::WideString&,
                                    TVZProcessOperation, std::int32_t, std::int32_t,
                                    const platform::WideString&, TVZAction& action) {
    refused = refused.value_or(false);
    action = fxaIgnore;
  };
  reader.TestFiles(mask, 10431, u"");
  return refused.value_or(false);
}

std::vector<std::string> SelfTestProblems(const std::string& path, const std::string& password) {
  TVZArchiver reader;
  reader.SetFileName(platform::Utf8ToWide(path));
  try {
    reader.OpenArchive(OpenModeReadOnly);
  } catch (const std::exception& error) {
    return {error.what()};
  }
  std::vector<std::string> problems = reader.CatalogueDamage();
  reader.SetPassword(password);
  reader.OnPassword = [&](TVZBaseArchiver*, const platform::WideString& name, std::string&,
                          bool& skip) {
    problems.push_back(platform::WideToUtf8(name) + ": the password does not fit");
    skip = true;
  };
  reader.OnProcessFileFailure = [&](TVZBaseArchiver*, const platform::WideString& name,
                                    TVZProcessOperation, std::int32_t, std::int32_t,
                                    const platform::WideString& message, TVZAction& action) {
    problems.push_back(platform::WideToUtf8(name) + ": " + platform::WideToUtf8(message));
    action = fxaIgnore;
  };
  reader.TestFiles(u"*.*", 10431, u"");
  return problems;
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
