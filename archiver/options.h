// The two option objects of the archiver.
#pragma once

#include "archiver/types.h"

#include <cstdint>
#include <memory>

namespace vorlune {

class TVZReuseArchive;

// The search filter that takes every kind of file and entry, hidden ones and directories
// included.
constexpr std::int32_t AnyEntryAttributes = 10431;

struct TVZOptions {
  TVZStorePathMode StorePath = spRelativePath;
  bool Recurse = true;
  TVZFileShareMode ShareMode = smShareDenyNone;
  TVZOverwriteMode OverwriteMode = omAlways;
  bool CreateDirs = true;
  bool ReplaceReadOnly = true;
  bool SetAttributes = true;
  std::int32_t SearchAttr =
      AnyEntryAttributes; // kept; the operations take their filter as an argument
  bool FlushBuffers = true;
  bool OEMFileNames = true;
  // Names beyond ASCII that the OEM code page (ANSI when not OEMFileNames) holds are written
  // in it, with Info-ZIP's Unicode path field beside them, for readers that know no UTF-8
  // flag; otherwise every name beyond ASCII goes in UTF-8 with flag bit 11, as Java, Go and
  // most readers need.
  bool CodePageNames = false;
  // A symbolic link found on disk is archived as the file it leads to (a link to a directory
  // or to nothing is then left out); otherwise as the link itself (its target as the entry's
  // data), whatever it leads to.
  bool FollowLinks = false;
  // With the archiver's UnicodeFilenames on, the Unicode name field goes only with names
  // beyond ASCII: an ASCII name's field would repeat the name field exactly.
  bool UnicodeFieldWhenNeeded = false;
  // An earlier archive whose entries AddFiles copies as they are for the files that did not
  // change since (same name, size, time, mode, method and encryption); empty for none.
  WideString ReuseFrom;
  // The earlier archive opened already by a caller that looked at it first: AddFiles copies
  // from it in place of opening ReuseFrom, so that its catalogue is read once.
  std::shared_ptr<TVZReuseArchive> ReuseArchive;
};

// Smallest custom volume.
constexpr std::int64_t MinCustomVolumeSize = 65536;

class TVZSpanningOptions {
public:
  bool AdvancedNaming = false;
  std::int64_t FirstVolumeSize = 0; // used only when greater than 0
  TVZVolumeSize VolumeSize = vsAutoDetect;

  std::int64_t CustomVolumeSize() const { return customVolumeSize_; }
  // Stores at least MinCustomVolumeSize.
  void SetCustomVolumeSize(std::int64_t size) {
    customVolumeSize_ = size < MinCustomVolumeSize ? MinCustomVolumeSize : size;
  }

private:
  std::int64_t customVolumeSize_ = 0;
};

} // namespace vorlune
