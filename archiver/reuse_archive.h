// An earlier archive open for reading whose entries a batch copies as they are.
#pragma once

#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/write/entry_reuse.h"

#include <string>
#include <vector>

namespace vorlune {

// Opened once, it may be looked at by its owner (is it whole?) and then handed to the
// archiver through TVZOptions::ReuseArchive, which copies from it without reading its
// catalogue again.
class TVZReuseArchive final : public TReuseOrigin {
public:
  // Opens `fileName` read-only; raises as TVZBaseArchiver::OpenArchive does. `onNotice`
  // hears what opening it tells (such as an interrupted update rolled back).
  explicit TVZReuseArchive(const WideString& fileName, TVZNoticeEvent onNotice = nullptr);

  const WideString& FileName() const { return archiver_.FileName(); }
  // What reading its catalogue found wrong, as TVZBaseArchiver::CatalogueDamage tells it.
  std::vector<std::string> CatalogueDamage() const { return archiver_.CatalogueDamage(); }
  // One file whose directory was read as written: a rebuilt catalogue guesses, and the
  // entries of a volume set lie in other files.
  bool Whole() const;
  // Whether `password` opens `entry`: it is decompressed and checked against its CRC-32 or
  // authentication code, so that a password that only passes the quick check is not taken.
  bool Opens(const TDirItem& entry, const std::string& password);

  platform::TStream& Stream() override { return *archiver_.ArchiveStream(); }
  const TVZDirArray& Items() const override { return archiver_.DirManager()->Items; }

private:
  TVZArchiver archiver_;
};

} // namespace vorlune
