// UTF-16 strings, their conversions to UTF-8 and to the ANSI and OEM code pages,
// and simple Unicode case mapping. All text conversions of the project live here.
#pragma once

#include <string>
#include <string_view>

namespace vorlune::platform {

using WideString = std::u16string;

// Invalid input sequences become U+FFFD; unpaired surrogates likewise.
WideString Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);
// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or cut sequences).
bool IsValidUtf8(std::string_view text);

// The two 8-bit code pages of archive names: ANSI (CP1252 unless the environment variable
// VORLUNE_ANSI_CODEPAGE names another) and OEM (CP437, or VORLUNE_OEM_CODEPAGE).
enum class CodePage { Ansi, Oem };

// The iconv name of the code page in force, and the environment variable that names it.
std::string CodePageName(CodePage page);
std::string CodePageVariable(CodePage page);
// Raises platform::Exception, naming the page and its variable, when the system does not know
// either page in force. Every conversion with such a page raises the same.
void CheckCodePages();

// Encodes `text` in the code page; a character the page cannot hold becomes '?'. Both
// conversions raise for a page that the system does not know.
// `exact`, when given, tells whether every character was held.
std::string WideToCodePage(std::u16string_view text, CodePage page, bool* exact = nullptr);
// Decodes bytes of the code page; a byte the page does not define becomes the code point
// of the same number, as on Windows.
WideString CodePageToWide(std::string_view bytes, CodePage page);

// Simple (one to one) case mapping of UTF-16 code units; surrogates stay as they are.
char16_t UpperChar(char16_t c);
char16_t LowerChar(char16_t c);
WideString WideUpperCase(std::u16string_view text);
WideString WideLowerCase(std::u16string_view text);
// Equal without regard to letter case.
bool SameTextWide(std::u16string_view a, std::u16string_view b);

// Replaces every `from` by `to`.
WideString ReplaceChar(std::u16string_view text, char16_t from, char16_t to);

} // namespace vorlune::platform
