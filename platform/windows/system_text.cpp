// Code pages through MultiByteToWideChar, case through LCMapStringEx.
#include "platform/system_text.h"

#include "platform/windows/win32.h"

#include <cctype>
#include <cstdlib>

namespace vorlune::platform::native {

namespace {

// "CP1252", "cp437", "1252" name Windows code pages by number; 0 for anything else.
UINT CodePageNumber(const std::string& name) {
  std::string digits = name;
  if (digits.size() > 2 && std::toupper(static_cast<unsigned char>(digits[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(digits[1])) == 'P')
    digits = digits.substr(2);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return static_cast<UINT>(std::strtoul(digits.c_str(), nullptr, 10));
}

char16_t MapCase(char16_t c, DWORD flags) {
  wchar_t in = static_cast<wchar_t>(c);
  wchar_t out = in;
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, flags, &in, 1, &out, 1, nullptr, nullptr, 0) != 1)
    return c;
  return static_cast<char16_t>(out);
}

} // namespace

std::optional<std::array<char32_t, 256>> CodePageBytes(const std::string& name) {
  const UINT page = CodePageNumber(name);
  if (page == 0 || !IsValidCodePage(page))
    return std::nullopt;
  std::array<char32_t, 256> table;
  for (int b = 0; b < 256; ++b) {
    table[b] = static_cast<char32_t>(b);
    const char in = static_cast<char>(b);
    wchar_t out[2];
    if (MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, &in, 1, out, 2) == 1)
      table[b] = static_cast<char32_t>(out[0]);
  }
  return table;
}

char16_t UpperOf(char16_t c) {
  return MapCase(c, LCMAP_UPPERCASE);
}

char16_t LowerOf(char16_t c) {
  return MapCase(c, LCMAP_LOWERCASE);
}

} // namespace vorlune::platform::native
