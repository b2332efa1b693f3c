// What the system knows of text: the characters of a code page and the case of a character.
// Each system has its own source file.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace vorlune::platform::native {

// The code point of each byte of the code page named `name` ("CP1252", "CP437"); a byte the
// page does not define keeps the code point of its own number, as on Windows. Nothing for a
// page that the system does not know.
std::optional<std::array<char32_t, 256>> CodePageBytes(const std::string& name);
// The simple upper or lower case of `c`, a character beyond ASCII that is no surrogate; `c`
// itself when it has none.
char16_t UpperOf(char16_t c);
char16_t LowerOf(char16_t c);

} // namespace vorlune::platform::native
