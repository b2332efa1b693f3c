// Code pages through iconv, case through the C library under a UTF-8 locale.
#include "platform/system_text.h"

#include <cwctype>
#include <iconv.h>
#include <locale.h>

namespace vorlune::platform::native {

namespace {

// One iconv descriptor, released with its owner.
class Converter {
public:
  Converter(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (Valid())
      iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts one character's bytes; false when the target cannot hold it.
  bool Convert(const char* in, std::size_t inLength, std::string& out) {
    char buffer[16];
    char* inPtr = const_cast<char*>(in);
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd_, &inPtr, &inLength, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
      return false;
    out.append(buffer, outPtr);
    return true;
  }

private:
  iconv_t cd_;
};

locale_t Utf8Locale() {
  static locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return l ? l : newlocale(LC_CTYPE_MASK, "C", nullptr);
  }();
  return locale;
}

} // namespace

std::optional<std::array<char32_t, 256>> CodePageBytes(const std::string& name) {
  Converter decoder("UTF-32LE", name);
  if (!decoder.Valid())
    return std::nullopt;
  std::array<char32_t, 256> table;
  for (int b = 0; b < 256; ++b) {
    table[b] = static_cast<char32_t>(b);
    const char in = static_cast<char>(b);
    std::string out;
    if (decoder.Convert(&in, 1, out) && out.size() == 4)
      table[b] = static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8 |
                 static_cast<unsigned char>(out[2]) << 16 |
                 static_cast<char32_t>(static_cast<unsigned char>(out[3])) << 24;
  }
  return table;
}

char16_t UpperOf(char16_t c) {
  const wint_t mapped = towupper_l(c, Utf8Locale());
  return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : c;
}

char16_t LowerOf(char16_t c) {
  const wint_t mapped = towlower_l(c, Utf8Locale());
  return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : c;
}

} // namespace vorlune::platform::native
