// Byte buffers written as hexadecimal text, for golden images in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlune::testing {

// "50 4B 05 06" (blanks optional) to bytes; "'text'" inside the string stands for its
// ASCII bytes.
std::vector<std::uint8_t> FromHex(const std::string& text);
std::string ToHex(const std::vector<std::uint8_t>& bytes);

} // namespace vorlune::testing
