// The archiver's one exception type, its error numbers and message texts.
//
// `NativeError` names the place that raised (0-65), `ErrorCode` the message text (0-40);
// several places share one text. The message reads
//   [<component name>: ]<text> - Native error: <NativeError in five digits>[: <reason>]
// where the reason says why: the system's text for its error, or the archiver's own reason
// for a refusal, after the path it concerns when the text before does not name it already.
#pragma once

#include "platform/component.h"
#include "platform/exceptions.h"
#include "platform/format.h"
#include "platform/wide_string.h"

#include <array>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <utility>

namespace vorlune {

using platform::WideString;

// The places that raise, by their NativeError number. The numbers are part of the archiver's
// interface: handlers of OnProcessFileFailure and callers tell the failures apart by them.
enum TVZNativeError : std::int32_t {
  neUnknown = 0,
  nePutItemIndex = 1,      // PutItem with an index outside the catalogue
  neGetItemIndex = 2,      // GetItem likewise
  neItemAtIndex = 3,       // the item at an index outside the catalogue
  neDeleteItemIndex = 4,   // DeleteItem likewise
  neCompressionMode = 5,   // a compression mode above 9
  neNilStream = 6,         // an entry without a stream where one is needed
  neNoPreviousVersion = 7, // an entry to copy that the archive did not hold
  neEntryDataInvalid = 8,  // an entry whose size or CRC does not match, or an unknown method
  neNoFileNameToOpen = 9,  // the argument-less open without a file name
  neNoFileName = 10,       // an open without a file name
  neArchiveNotFound = 12,  // an archive to open that does not exist
  neArchiveNotOpen = 13,
  neEntryIndex = 16,            // an entry to extract outside the catalogue
  neCannotCreateFile = 19,      // an extracted file, or a name that would leave the destination
  neCannotCreateDirectory = 20, // a directory of an extracted entry
  neUpdatePending = 26,         // extraction during a batch
  neCannotDeleteFile = 27,      // a moved source that cannot be deleted
  neOnlyNewInMemory = 28,       // an in-memory archive opened in another mode than create
  neNoFileNameToSave = 29,      // an in-memory archive saved without a file name
  neReadOnly = 32,              // a batch on an archive open read-only
  neCannotOpenSource = 33,      // a file to add that cannot be opened
  neCompressedSizeMismatch = 34,
  neInvalidArchive = 35,          // nothing in the file can be read as an archive
  neZip64EndRecordMissing = 40,   // a Zip64 locator without its end record
  neZip64Disabled = 41,           // an entry that needs Zip64 while it is disabled
  neZip64DisabledForEntry = 43,   // likewise, found before the entry is written
  neVolumeSetDamaged = 44,        // a volume set whose directory would need a rebuild
  neVolumeCancelled = 45,         // a volume request answered Cancel
  neWriteError = 46,              // a short write of the catalogue or a volume
  neStubTooLarge = 47,            // a stub that does not fit the first volume
  neOverlappingEntries = 48,      // an update of an archive whose entries share bytes
  neMultiVolumeOutsideBatch = 52, // an addition to a multi-volume archive outside a batch
  neDeflate64 = 55,
  nePutItemName = 58,    // the name index of PutItem out of step with the catalogue
  neRenameItemName = 59, // likewise when an item is renamed
  neCannotDeleteFolder = 60,
  neNameTooLong = 61,      // a path longer than the platform allows
  neMultipleBatches = 62,  // a second batch on a multi-volume archive
  neUnfinishedUpdate = 63, // an archive whose update is running or cannot be rolled back now
  neStrongEncryption = 64, // an entry under PKWARE's strong encryption (flag bit 6)
  neDuplicateName = 65,    // a second file of one batch under a name already taken in it
  neEntryNotFound = 66,    // an entry to rename that the archive does not hold
  neEntryExists = 67,      // a new name that an entry of the archive has already
  neInvalidEntryName = 68, // a new name that no entry can have
};

// (NativeError, ErrorCode) in ascending NativeError order.
extern const std::array<std::pair<std::int32_t, std::int32_t>, 69> NativeErrorMap;
// Message templates indexed by ErrorCode.
extern const std::array<const char*, 44> ErrorMessages;

// The ErrorCode of a place; 0 ("Unknown error") for a number missing from the map.
std::int32_t ErrorCodeOf(std::int32_t nativeError);

// Why a failure happened: the system's error where the system refused, or the archiver's
// own reason for a refusal, and the file it concerns.
struct TVZFailureReason {
  int SystemError = 0; // the errno value; 0 when the archiver refused by itself
  std::string Text;    // the system's text for SystemError, or the archiver's reason
  std::string Path;    // UTF-8; empty when no one file is concerned

  // The system's error `errorNumber` on `path`.
  static TVZFailureReason System(int errorNumber, const WideString& path);
  // The reason a failure of the platform carries: the system's error and path of an
  // EOSError, the message of any other exception.
  static TVZFailureReason Of(const std::exception& failure);
  // The archiver's own reason for refusing `path`.
  static TVZFailureReason Refusal(std::string text, const WideString& path = {});
};

class EVZException : public platform::Exception {
public:
  // The message from the template as it stands; `archiver` may be null.
  EVZException(TVZNativeError nativeError, const platform::TComponent* archiver,
               TVZFailureReason reason = {});
  // The template formatted with `args` first.
  static EVZException CreateFmt(TVZNativeError nativeError,
                                std::initializer_list<platform::FormatArg> args,
                                const platform::TComponent* archiver, TVZFailureReason reason = {});
  // The template as it stands, with the archiver's own `reason`.
  static EVZException WithReason(TVZNativeError nativeError, const std::string& reason,
                                 const platform::TComponent* archiver);

  std::int32_t ErrorCode() const { return errorCode_; }
  std::int32_t NativeError() const { return nativeError_; }
  // The errno value of the system's refusal; 0 when there was none.
  int SystemError() const { return reason_.SystemError; }
  // Why, in the system's or the archiver's words; empty when the message says all.
  const std::string& Reason() const { return reason_.Text; }
  // The file the failure concerns (UTF-8); empty when not known.
  const std::string& Path() const { return reason_.Path; }
  // The stored name of the entry being processed; empty outside an entry.
  const WideString& Entry() const { return entry_; }
  // Names the entry, where the place that raised did not know it.
  void SetEntry(const WideString& entry) { entry_ = entry; }

private:
  EVZException(TVZNativeError nativeError, const std::string& text,
               const platform::TComponent* archiver, TVZFailureReason reason);

  std::int32_t errorCode_;
  std::int32_t nativeError_;
  TVZFailureReason reason_;
  WideString entry_;
};

} // namespace vorlune
