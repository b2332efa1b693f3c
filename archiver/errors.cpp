#include "archiver/errors.h"

#include <algorithm>

namespace vorlune {

const std::array<std::pair<std::int32_t, std::int32_t>, 69> NativeErrorMap = {{
    {0, 0},   {1, 1},   {2, 1},   {3, 1},   {4, 1},   {5, 2},   {6, 3},   {7, 1},   {8, 4},
    {9, 5},   {10, 5},  {11, 6},  {12, 6},  {13, 7},  {14, 7},  {15, 6},  {16, 1},  {17, 8},
    {18, 6},  {19, 9},  {20, 10}, {21, 1},  {22, 11}, {23, 9},  {24, 1},  {25, 11}, {26, 13},
    {27, 14}, {28, 15}, {29, 5},  {30, 6},  {31, 6},  {32, 16}, {33, 12}, {34, 17}, {35, 18},
    {36, 19}, {37, 20}, {38, 6},  {39, 21}, {40, 22}, {41, 23}, {42, 6},  {43, 23}, {44, 24},
    {45, 24}, {46, 25}, {47, 26}, {48, 27}, {49, 28}, {50, 29}, {51, 30}, {52, 31}, {53, 6},
    {54, 6},  {55, 32}, {56, 33}, {57, 27}, {58, 34}, {59, 34}, {60, 35}, {61, 36}, {62, 37},
    {63, 38}, {64, 39}, {65, 40}, {66, 41}, {67, 42}, {68, 43},
}};

const std::array<const char*, 44> ErrorMessages = {
    "Unknown error",
    "Index out of bounds",
    "Invalid compression mode. Mode must be in [0-9] range",
    "Unexpected nil pointer",
    "Invalid size or check sum of file or unsupported compression format",
    "File name is blank. Specify appropriate file name",
    "File \"%s\" not found",
    "Archive is not open",
    "SFXStub property is not specified",
    "Cannot create file \"%s\"",
    "Cannot create directory \"%s\"",
    "Internal error. Update is not started",
    "Cannot open file \"%s\"",
    "Cannot proceed when update is not ended. Preceding EndUpdate call is required.",
    "Cannot delete file \"%s\"",
    "In-memory archive can be created only",
    "File is open in read-only mode",
    "Invalid compressed size, rfs.size = %d, count = %d",
    "Invalid archive file.",
    "Cannot create output file. Probably file is locked by another process. FileName = '%s'.",
    "Archive is open. You should close it beore performing this operation.",
    "Unable to create directory",
    "Cannot find Zip64 directory end record",
    "Cannot compress file '%s'. Zip64 mode is not enabled",
    "Cannot open archive file. Opening aborted or invalid file",
    "Write to stream error",
    "Cannot place SFX stub on volume. Volume size limit is too small",
    "Archive is damaged. Open failed",
    "MakeSFX is not allowed for splitted or spanned archives. Set SFXStub before archive "
    "creation instead of MakeSFX",
    "Archive already has SFX stub",
    "Multi-volume archive is not allowed for custom stream",
    "Multi-spanned archive is not allowed for modification. Use BeginUpdate/EndUpdate methods "
    "to add files several times",
    "Deflate64 compression method is not supported",
    "MakeSFX error",
    "Hashed list of file names is invalid",
    "Cannot delete folder \"%s\"",
    "File name is too long: \r\n\"%s\"",
    "Multiple transactions are not supported for multi-volume archives",
    "Archive \"%s\" is in the middle of an update: %s",
    "Strong encryption is not supported",
    "Files \"%s\" and \"%s\" would both be stored as \"%s\"",
    "Entry \"%s\" not found",
    "Entry \"%s\" exists already",
    "\"%s\" cannot be the name of an entry",
};

namespace {

std::string ComposeMessage(std::int32_t nativeError, const std::string& text,
                           const platform::TComponent* archiver, const TVZFailureReason& reason) {
  std::string message = text;
  if (archiver && !archiver->Name().empty())
    message = archiver->Name() + ": " + message;
  std::string number = platform::Format("%5d", {std::int64_t{nativeError}});
  std::replace(number.begin(), number.end(), ' ', '0');
  message += " - Native error: " + number;
  if (reason.Text.empty())
    return message;
  // A path that the text names already, in its quotes, is not said twice.
  const bool named = reason.Path.empty() ||
                     text.find('"' + reason.Path + '"') != std::string::npos ||
                     text.find('\'' + reason.Path + '\'') != std::string::npos;
  return message + ": " + (named ? "" : reason.Path + ": ") + reason.Text;
}

} // namespace

std::int32_t ErrorCodeOf(std::int32_t nativeError) {
  for (const auto& [native, code] : NativeErrorMap)
    if (native == nativeError)
      return code;
  return 0;
}

TVZFailureReason TVZFailureReason::System(int errorNumber, const WideString& path) {
  return {errorNumber, platform::SystemMessage(errorNumber), platform::WideToUtf8(path)};
}

TVZFailureReason TVZFailureReason::Of(const std::exception& failure) {
  if (const auto* system = dynamic_cast<const platform::EOSError*>(&failure))
    return {system->ErrorNumber(), system->SystemText(), system->Path()};
  if (const auto* archive = dynamic_cast<const EVZException*>(&failure))
    return {archive->SystemError(), archive->Reason(), archive->Path()};
  return {0, failure.what(), {}};
}

TVZFailureReason TVZFailureReason::Refusal(std::string text, const WideString& path) {
  return {0, std::move(text), platform::WideToUtf8(path)};
}

EVZException::EVZException(TVZNativeError nativeError, const platform::TComponent* archiver,
                           TVZFailureReason reason)
    : EVZException(nativeError, ErrorMessages[ErrorCodeOf(nativeError)], archiver,
                   std::move(reason)) {}

EVZException EVZException::CreateFmt(TVZNativeError nativeError,
                                     std::initializer_list<platform::FormatArg> args,
                                     const platform::TComponent* archiver,
                                     TVZFailureReason reason) {
  return EVZException(nativeError, platform::Format(ErrorMessages[ErrorCodeOf(nativeError)], args),
                      archiver, std::move(reason));
}

EVZException EVZException::WithReason(TVZNativeError nativeError, const std::string& reason,
                                      const platform::TComponent* archiver) {
  return EVZException(nativeError, archiver, TVZFailureReason::Refusal(reason));
}

EVZException::EVZException(TVZNativeError nativeError, const std::string& text,
                           const platform::TComponent* archiver, TVZFailureReason reason)
    : platform::Exception(ComposeMessage(nativeError, text, archiver, reason)),
      errorCode_(ErrorCodeOf(nativeError)), nativeError_(nativeError), reason_(std::move(reason)) {}

} // namespace vorlune
