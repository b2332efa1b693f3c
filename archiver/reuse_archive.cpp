#include "archiver/reuse_archive.h"

#include <utility>

namespace vorlune {

TVZReuseArchive::TVZReuseArchive(const WideString& fileName, TVZNoticeEvent onNotice) {
  archiver_.OnNotice = std::move(onNotice);
  archiver_.SetFileName(fileName);
  archiver_.OpenArchive(OpenModeReadOnly);
  archiver_.OnNotice = nullptr;
}

bool TVZReuseArchive::Whole() const {
  const TVZDirManager& manager = *archiver_.DirManager();
  return !manager.Rebuilt && manager.EndRecord.DiskNumber == 0;
}

bool TVZReuseArchive::Opens(const TDirItem& entry, const std::string& password) {
  bool failed = false;
  archiver_.SetPassword(password);
  archiver_.OnPassword = [&failed](TVZBaseArchiver*, const WideString&, std::string&, bool& skip) {
    skip = true;
    failed = true;
  };
  archiver_.OnProcessFileFailure = [&failed](TVZBaseArchiver*, const WideString&,
                                             TVZProcessOperation, std::int32_t, std::int32_t,
                                             const WideString&, TVZAction& action) {
    failed = true;
    action = fxaIgnore;
  };
  archiver_.TestFiles(entry.Name, AnyEntryAttributes, WideString());
  archiver_.OnPassword = nullptr;
  archiver_.OnProcessFileFailure = nullptr;
  return !failed;
}

} // namespace vorlune
