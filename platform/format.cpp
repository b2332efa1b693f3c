#include "platform/format.h"

#include <string>

namespace vorlune::platform {

namespace {

struct Marker {
  bool leftAlign = false;
  int width = -1;
  int precision = -1;
  char type = 0;
  std::size_t length = 0; // characters of the pattern the marker takes
};

// Parses "%[-][width][.precision]type" at `pattern[start]`; type 0 when malformed.
Marker ParseMarker(std::string_view pattern, std::size_t start) {
  Marker m;
  std::size_t i = start + 1;
  auto number = [&] {
    int value = 0;
    while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9' && value < 100000)
      value = value * 10 + (pattern[i++] - '0');
    return value;
  };
  if (i < pattern.size() && pattern[i] == '-') {
    m.leftAlign = true;
    ++i;
  }
  if (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9')
    m.width = number();
  if (i < pattern.size() && pattern[i] == '.') {
    ++i;
    m.precision = number();
  }
  if (i < pattern.size()) {
    char t = static_cast<char>(pattern[i] | 0x20);
    if (t == 's' || t == 'd' || t == 'u' || t == 'x')
      m.type = t;
    ++i;
  }
  m.length = i - start;
  return m;
}

std::string Digits(const Marker& m, std::int64_t value) {
  bool negative = value < 0 && m.type == 'd';
  std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  if (m.type == 'u')
    magnitude &= 0xFFFFFFFFu; // an unsigned marker shows the 32-bit pattern
  std::string digits;
  int base = m.type == 'x' ? 16 : 10;
  do {
    digits.insert(digits.begin(), "0123456789ABCDEF"[magnitude % base]);
    magnitude /= base;
  } while (magnitude);
  if (m.precision > static_cast<int>(digits.size()))
    digits.insert(0, m.precision - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

// The text of one argument for its marker; false when the types do not fit.
bool Render(const Marker& m, const FormatArg& arg, std::string& text) {
  if (m.type == 's') {
    if (auto* s = std::get_if<std::string>(&arg))
      text = *s;
    else if (auto* w = std::get_if<WideString>(&arg))
      text = WideToUtf8(*w);
    else
      return false;
    if (m.precision >= 0 && text.size() > static_cast<std::size_t>(m.precision))
      text.resize(m.precision);
    return true;
  }
  auto* n = std::get_if<std::int64_t>(&arg);
  if (!n)
    return false;
  text = Digits(m, *n);
  return true;
}

} // namespace

std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args) {
  return Format(pattern, args.begin(), args.size());
}

std::string Format(std::string_view pattern, const FormatArg* args, std::size_t count) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] != '%') {
      out.push_back(pattern[i++]);
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    Marker m = ParseMarker(pattern, i);
    std::string text;
    if (m.type == 0 || next >= count || !Render(m, args[next], text)) {
      out.append(pattern.substr(i, m.length));
    } else {
      ++next;
      if (m.width > static_cast<int>(text.size()))
        text.insert(m.leftAlign ? text.size() : 0, m.width - text.size(), ' ');
      out += text;
    }
    i += m.length;
  }
  return out;
}

} // namespace vorlune::platform
