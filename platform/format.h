// Formatting of message templates with "%s", "%d", "%u" and "%%", including a width and a
// precision ("%5d", "%.3u"). Wide-string arguments are written as UTF-8.
#pragma once

#include "platform/wide_string.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>

namespace vorlune::platform {

using FormatArg = std::variant<std::string, WideString, std::int64_t>;

// Fills the markers of `pattern` in order. A marker without an argument, or whose argument
// does not fit its type, is written as it stands; surplus arguments are ignored.
std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args);
std::string Format(std::string_view pattern, const FormatArg* args, std::size_t count);

} // namespace vorlune::platform
