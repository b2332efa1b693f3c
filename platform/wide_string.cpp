#include "platform/wide_string.h"

#include "platform/exceptions.h"
#include "platform/system_text.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace vorlune::platform {

namespace {

constexpr char32_t ReplacementChar = 0xFFFD;

bool IsHighSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

void AppendUtf16(WideString& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
    return;
  }
  c -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at `pos` and advances past it; malformed input yields U+FFFD
// and consumes one byte.
char32_t DecodeUtf8(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  int length = lead < 0x80           ? 1
               : (lead >> 5) == 0x6  ? 2
               : (lead >> 4) == 0xE  ? 3
               : (lead >> 3) == 0x1E ? 4
                                     : 0;
  if (length == 1) {
    ++pos;
    return lead;
  }
  if (length == 0 || pos + length > text.size()) {
    ++pos;
    return ReplacementChar;
  }
  char32_t c = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return ReplacementChar;
    }
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < smallest[length] || c > 0x10FFFF || IsHighSurrogate(c) || IsLowSurrogate(c)) {
    ++pos;
    return ReplacementChar;
  }
  pos += length;
  return c;
}

// Decodes one UTF-16 code point at `pos`; an unpaired surrogate yields U+FFFD.
char32_t DecodeUtf16(std::u16string_view text, std::size_t& pos) {
  char32_t c = text[pos++];
  if (IsHighSurrogate(c) && pos < text.size() && IsLowSurrogate(text[pos]))
    return 0x10000 + ((c - 0xD800) << 10) + (text[pos++] - 0xDC00);
  if (IsHighSurrogate(c) || IsLowSurrogate(c))
    return ReplacementChar;
  return c;
}

std::string EnvironmentOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// Tables of the 256 bytes of a code page, built once per page through iconv.
struct CodePageTable {
  char32_t toUnicode[256];
  std::vector<std::pair<char32_t, unsigned char>> fromUnicode; // sorted by code point
};

CodePageTable BuildTable(CodePage page) {
  const std::string name = CodePageName(page);
  const auto bytes = native::CodePageBytes(name);
  if (!bytes)
    throw Exception("Unknown code page \"" + name + "\" in " + CodePageVariable(page));
  CodePageTable table;
  std::copy(bytes->begin(), bytes->end(), table.toUnicode);
  for (int b = 0; b < 256; ++b)
    table.fromUnicode.emplace_back(table.toUnicode[b], static_cast<unsigned char>(b));
  std::stable_sort(table.fromUnicode.begin(), table.fromUnicode.end(),
                   [](auto& a, auto& b) { return a.first < b.first; });
  return table;
}

// Each page is built on its first use; an unknown one raises at every use.
const CodePageTable& TableOf(CodePage page) {
  if (page == CodePage::Ansi) {
    static const CodePageTable ansi = BuildTable(CodePage::Ansi);
    return ansi;
  }
  static const CodePageTable oem = BuildTable(CodePage::Oem);
  return oem;
}

} // namespace

WideString Utf8ToWide(std::string_view text) {
  WideString out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();)
    AppendUtf16(out, DecodeUtf8(text, pos));
  return out;
}

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();)
    AppendUtf8(out, DecodeUtf16(text, pos));
  return out;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    if (DecodeUtf8(text, pos) == ReplacementChar &&
        text.substr(start, 3) != "\xEF\xBF\xBD") // an encoded U+FFFD is well-formed
      return false;
  }
  return true;
}

std::string CodePageVariable(CodePage page) {
  return page == CodePage::Ansi ? "VORLUNE_ANSI_CODEPAGE" : "VORLUNE_OEM_CODEPAGE";
}

std::string CodePageName(CodePage page) {
  return EnvironmentOr(CodePageVariable(page).c_str(), page == CodePage::Ansi ? "CP1252" : "CP437");
}

void CheckCodePages() {
  TableOf(CodePage::Ansi);
  TableOf(CodePage::Oem);
}

std::string WideToCodePage(std::u16string_view text, CodePage page, bool* exact) {
  const CodePageTable& table = TableOf(page);
  std::string out;
  out.reserve(text.size());
  bool held = true;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = DecodeUtf16(text, pos);
    auto found = std::lower_bound(table.fromUnicode.begin(), table.fromUnicode.end(), c,
                                  [](auto& entry, char32_t key) { return entry.first < key; });
    if (found != table.fromUnicode.end() && found->first == c) {
      out.push_back(static_cast<char>(found->second));
    } else {
      out.push_back('?');
      held = false;
    }
  }
  if (exact)
    *exact = held;
  return out;
}

WideString CodePageToWide(std::string_view bytes, CodePage page) {
  const CodePageTable& table = TableOf(page);
  WideString out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes)
    AppendUtf16(out, table.toUnicode[b]);
  return out;
}

char16_t UpperChar(char16_t c) {
  if (c < 0x80)
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
  if (IsHighSurrogate(c) || IsLowSurrogate(c))
    return c;
  return native::UpperOf(c);
}

char16_t LowerChar(char16_t c) {
  if (c < 0x80)
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  if (IsHighSurrogate(c) || IsLowSurrogate(c))
    return c;
  return native::LowerOf(c);
}

WideString WideUpperCase(std::u16string_view text) {
  WideString out(text);
  for (char16_t& c : out)
    c = UpperChar(c);
  return out;
}

WideString WideLowerCase(std::u16string_view text) {
  WideString out(text);
  for (char16_t& c : out)
    c = LowerChar(c);
  return out;
}

bool SameTextWide(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && UpperChar(a[i]) != UpperChar(b[i]))
      return false;
  return true;
}

WideString ReplaceChar(std::u16string_view text, char16_t from, char16_t to) {
  WideString out(text);
  for (char16_t& c : out)
    if (c == from)
      c = to;
  return out;
}

} // namespace vorlune::platform
