// Settings in an INI file, with the semantics of the Windows profile functions: no cache
// (every call reads or rewrites the file), section and key names compared without regard
// to ASCII letter case, values read trimmed and stored as they are.
#pragma once

#include <cstdint>
#include <string>

namespace vorlune::platform {

class TIniFile {
public:
  explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

  const std::string& FileName() const { return fileName_; }

  // The value of `key`, trimmed, with one pair of enclosing quotes removed; `fallback` when
  // the file, the section or the key is missing.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback) const;
  // Decimal, or hexadecimal after "0x"/"0X" when longer than two characters; `fallback`
  // when the value is missing or not a number.
  std::int32_t ReadInteger(const std::string& section, const std::string& key,
                           std::int32_t fallback) const;
  // An integer that is true when it is not 0.
  bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;

  // Replaces the value of `key` in place, or adds the key to its section, or adds the
  // section at the end. Raises EOSError with the path when the file cannot be written.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);
  void WriteBool(const std::string& section, const std::string& key, bool value);

private:
  std::string fileName_;
};

} // namespace vorlune::platform
