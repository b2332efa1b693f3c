#include "archiver/container/entry_names.h"

#include "archiver/container/zip_records.h"

#include <algorithm>

namespace vorlune {

using platform::CodePage;

namespace {

bool IsAscii(const WideString& name) {
  return std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x80; });
}

} // namespace

TEncodedName EncodeEntryName(const WideString& name, bool oemFileNames, bool codePageNames) {
  if (IsAscii(name))
    return {platform::WideToUtf8(name), false, false};
  if (codePageNames) {
    bool held = true;
    std::string bytes =
        platform::WideToCodePage(name, oemFileNames ? CodePage::Oem : CodePage::Ansi, &held);
    if (held)
      return {std::move(bytes), false, true};
  }
  return {platform::WideToUtf8(name), true, false};
}

WideString DecodeEntryName(std::span<const std::uint8_t> bytes, bool oemFileNames,
                           std::uint16_t flag, std::uint16_t versionMadeBy) {
  std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if ((flag & FlagUtf8) || (versionMadeBy >> 8 == HostUnix && platform::IsValidUtf8(raw)))
    return platform::Utf8ToWide(raw);
  return platform::CodePageToWide(raw, oemFileNames ? CodePage::Oem : CodePage::Ansi);
}

} // namespace vorlune
