#include "platform/ini_file.h"

#include "platform/exceptions.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace vorlune::platform {

namespace {

using Lines = std::vector<std::string>;

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos)
    return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// The name of a "[section]" line, nothing for any other line.
std::optional<std::string> SectionOf(const std::string& line) {
  const std::string text = Trim(line);
  if (text.size() < 2 || text.front() != '[' || text.back() != ']')
    return std::nullopt;
  return Trim(text.substr(1, text.size() - 2));
}

bool IsKeyLine(const std::string& line, const std::string& key) {
  const std::string text = Trim(line);
  const auto equals = text.find('=');
  return !text.empty() && text[0] != ';' && equals != std::string::npos &&
         SameName(Trim(text.substr(0, equals)), key);
}

Lines ReadLines(const std::string& fileName) {
  Lines lines;
  std::ifstream in(fileName, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Where `section` starts (the line after its header) and ends (one past its last key line).
struct SectionRange {
  std::size_t begin;
  std::size_t end;
};

std::optional<SectionRange> FindSection(const Lines& lines, const std::string& section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto name = SectionOf(lines[i]);
    if (!name || !SameName(*name, section))
      continue;
    SectionRange range{i + 1, i + 1};
    for (std::size_t j = i + 1; j < lines.size() && !SectionOf(lines[j]); ++j)
      if (!Trim(lines[j]).empty())
        range.end = j + 1;
    return range;
  }
  return std::nullopt;
}

std::optional<std::size_t> FindKey(const Lines& lines, const SectionRange& range,
                                   const std::string& key) {
  for (std::size_t i = range.begin; i < range.end; ++i)
    if (IsKeyLine(lines[i], key))
      return i;
  return std::nullopt;
}

std::string Unquote(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// Like the Windows profile functions, which refuse a read-only file whoever asks.
void CheckWritable(const std::string& fileName) {
  struct stat info {};
  if (stat(fileName.c_str(), &info) == 0 && !(info.st_mode & S_IWUSR))
    throw EOSError("Cannot write settings file", fileName, EACCES);
}

void WriteLines(const std::string& fileName, const Lines& lines) {
  CheckWritable(fileName);
  std::ostringstream text;
  for (const std::string& line : lines)
    text << line << '\n';
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out)
    throw EOSError("Cannot write settings file", fileName, errno);
  out << text.str();
  out.flush();
  if (!out)
    throw EOSError("Cannot write settings file", fileName, errno);
}

} // namespace

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& fallback) const {
  const Lines lines = ReadLines(fileName_);
  const auto range = FindSection(lines, section);
  if (!range)
    return fallback;
  const auto index = FindKey(lines, *range, key);
  if (!index)
    return fallback;
  const std::string& line = lines[*index];
  return Unquote(Trim(line.substr(line.find('=') + 1)));
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                                   std::int32_t fallback) const {
  const std::string text = ReadString(section, key, "");
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  bool negative = false;
  if (!hex && first != last && (*first == '-' || *first == '+'))
    negative = *first++ == '-';
  std::uint32_t magnitude = 0;
  const auto [end, error] = std::from_chars(first, last, magnitude, hex ? 16 : 10);
  if (first == last || error != std::errc() || end != last)
    return fallback;
  if (hex)
    return static_cast<std::int32_t>(magnitude);
  const std::int64_t value = negative ? -std::int64_t(magnitude) : std::int64_t(magnitude);
  if (value < INT32_MIN || value > INT32_MAX)
    return fallback;
  return static_cast<std::int32_t>(value);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const {
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  Lines lines = ReadLines(fileName_);
  const std::string entry = key + "=" + value;
  if (const auto range = FindSection(lines, section)) {
    if (const auto index = FindKey(lines, *range, key))
      lines[*index] = entry;
    else
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(range->end), entry);
  } else {
    lines.push_back("[" + section + "]");
    lines.push_back(entry);
  }
  WriteLines(fileName_, lines);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key,
                            std::int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

} // namespace vorlune::platform
