#include "platform/autostart.h"

#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include "platform/user_dirs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace vorlune::platform {

namespace {

std::string AutostartDirectory() {
  return ConfigHome() + "/autostart";
}

// "/opt/Vorlune/vorlune" gives "opt-Vorlune-vorlune": one entry per copy of the program.
std::string EntryName(const std::string& executablePath) {
  std::string name;
  for (char c : executablePath) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (c == '/')
      name += name.empty() ? "" : "-";
    else
      name += plain ? c : '_';
  }
  return name + ".desktop";
}

// Backslashes are doubled twice: once for the quoting of Exec, once for the string value.
std::string EscapeForValue(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '%')
      escaped += "%%";
    else
      escaped += c;
  }
  return escaped;
}

} // namespace

std::string AutostartEntryPath(const std::string& executablePath) {
  return AutostartDirectory() + "/" + EntryName(executablePath);
}

std::string QuoteExecArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  return EscapeForValue(quoted + "\"");
}

void WriteAutostartEntry(const std::string& executablePath, const std::string& command) {
  const std::string directory = AutostartDirectory();
  if (!ForceDirectories(Utf8ToWide(directory)))
    throw EOSError("Cannot create directory", directory, errno);
  const std::string path = AutostartEntryPath(executablePath);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=Vorlune\n"
      << "Icon=io.github.vorlune.Vorlune\n"
      << "Exec=" << QuoteExecArgument(command) << "\n"
      << "X-GNOME-Autostart-enabled=true\n";
  out.flush();
  if (!out)
    throw EOSError("Cannot write autostart entry", path, errno ? errno : EIO);
}

void RemoveAutostartEntry(const std::string& executablePath) {
  std::remove(AutostartEntryPath(executablePath).c_str());
}

} // namespace vorlune::platform
