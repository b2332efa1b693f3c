#include "archiver/container/entry_names.h"

#include "archiver/container/zip_records.h"

namespace vorlune {

using platform::CodePage;

std::string EncodeEntryName(const WideString& name, bool oemFileNames, bool* exact) {
  bool held = true;
  std::string bytes = platform::WideToCodePage(name, CodePage::Ansi, &held);
  if (oemFileNames) {
    bool heldInOem = true;
    bytes = platform::WideToCodePage(platform::CodePageToWide(bytes, CodePage::Ansi), CodePage::Oem,
                                     &heldInOem);
    held = held && heldInOem;
  }
  if (exact)
    *exact = held;
  return bytes;
}

namespace {

constexpr std::uint8_t HostUnix = 3;

} // namespace

WideString DecodeEntryName(std::span<const std::uint8_t> bytes, bool oemFileNames,
                           std::uint16_t flag, std::uint16_t versionMadeBy) {
  std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if ((flag & FlagUtf8) || (versionMadeBy >> 8 == HostUnix && platform::IsValidUtf8(raw)))
    return platform::Utf8ToWide(raw);
  if (!oemFileNames)
    return platform::CodePageToWide(raw, CodePage::Ansi);
  std::string ansi =
      platform::WideToCodePage(platform::CodePageToWide(raw, CodePage::Oem), CodePage::Ansi);
  return platform::CodePageToWide(ansi, CodePage::Ansi);
}

} // namespace vorlune
