#include "tests/support/file_tree.h"

#include "platform/wide_string.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace vorlune::testing {

namespace fs = std::filesystem;

void WriteTree(const std::string& root, const FileList& files) {
  fs::create_directories(root);
  for (const auto& [path, content] : files) {
    const fs::path full = fs::path(root) / path;
    fs::create_directories(path.ends_with('/') ? full : full.parent_path());
    if (!path.ends_with('/'))
      std::ofstream(full, std::ios::binary) << content;
  }
}

std::string Text(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line)
    text += "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog\n";
  text.resize(size);
  return text;
}

std::string Noise(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes)
    byte = static_cast<char>(generator());
  return bytes;
}

std::string FromUtf8(const std::string& name) {
  return name;
}

TreePaths ListTree(const std::string& root, NameReader readName) {
  TreePaths paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string path;
    for (const fs::path& part : entry.path().lexically_relative(root)) {
      const std::string name = part.string();
      path += (path.empty() ? "" : "/") + (platform::IsValidUtf8(name) ? name : readName(name));
    }
    paths[entry.is_directory() ? path + "/" : path] = entry.path();
  }
  return paths;
}

std::string FirstFew(const std::vector<std::string>& paths) {
  std::string text;
  for (std::size_t i = 0; i < std::min<std::size_t>(paths.size(), 10); ++i)
    text += "\n  " + paths[i];
  return paths.size() > 10 ? text + "\n  ... " + std::to_string(paths.size()) + " in all" : text;
}

namespace {

// The files that both trees hold and that `differ` tells apart.
std::vector<std::string>
DifferentFiles(const TreePaths& want, const TreePaths& got,
               const std::function<bool(const fs::path& want, const fs::path& got)>& differ) {
  std::vector<std::string> different;
  for (const auto& [path, where] : want)
    if (!path.ends_with('/') && got.contains(path) && differ(where, got.at(path)))
      different.push_back(path);
  return different;
}

} // namespace

void ExpectSameTree(const std::string& peer, const TreePaths& want, const TreePaths& got) {
  ExpectSameNames(peer, want, got);
  const std::vector<std::string> changed =
      DifferentFiles(want, got, [](const fs::path& a, const fs::path& b) {
        return ReadFile(a.string()) != ReadFile(b.string());
      });
  EXPECT_TRUE(changed.empty()) << peer << " extracted other bytes for:" << FirstFew(changed);
}

void ExpectSameTimes(const std::string& peer, const TreePaths& want, const TreePaths& got,
                     fs::file_time_type::duration tolerance) {
  const std::vector<std::string> changed =
      DifferentFiles(want, got, [tolerance](const fs::path& a, const fs::path& b) {
        const auto difference = fs::last_write_time(a) - fs::last_write_time(b);
        return difference > tolerance || -difference > tolerance;
      });
  EXPECT_TRUE(changed.empty()) << peer << " set other modification times on:" << FirstFew(changed);
}

void ExpectSameModes(const std::string& peer, const TreePaths& want, const TreePaths& got) {
  const std::vector<std::string> changed =
      DifferentFiles(want, got, [](const fs::path& a, const fs::path& b) {
        return fs::status(a).permissions() != fs::status(b).permissions();
      });
  EXPECT_TRUE(changed.empty()) << peer << " set other permissions on:" << FirstFew(changed);
}

void DateFiles(const std::string& root) {
  using namespace std::chrono_literals;
  const auto first = std::chrono::file_clock::from_sys(
      std::chrono::sys_days{std::chrono::year{2021} / 5 / 17} + 12h + 33min + 21s + 700ms);
  int days = 0;
  for (const auto& [path, where] : ListTree(root))
    if (!path.ends_with('/'))
      std::filesystem::last_write_time(where, first - std::chrono::days(days += 40));
}

} // namespace vorlune::testing
