// Trees of files for the tests that archive and extract them: writing a tree, listing it, and
// comparing two trees path by path.
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorlune::testing {

// Relative paths and contents; a path ending in '/' is an empty directory.
using FileList = std::vector<std::pair<std::string, std::string>>;

// Writes `files` below `root`, creating the directories on the way.
void WriteTree(const std::string& root, const FileList& files);

// `size` bytes of compressible text.
std::string Text(std::size_t size);

// Incompressible bytes, the same on every run for the same seed.
std::string Noise(std::size_t size, unsigned seed = 1234);

// Relative paths, with directories ending in '/' as in ZIP names, and where they are on disk.
using TreePaths = std::map<std::string, std::filesystem::path>;

// Turns a name found on disk that is not valid UTF-8 into the UTF-8 it stands for.
using NameReader = std::string (*)(const std::string& name);

// Keeps the name as it is.
std::string FromUtf8(const std::string& name);

// Everything below `root`.
TreePaths ListTree(const std::string& root, NameReader readName = FromUtf8);

// The first ten of `paths`, one a line, and how many there are in all when there are more.
std::string FirstFew(const std::vector<std::string>& paths);

// Gives every file below `root` a time of its own, 40 days apart: years back, so that a time
// left unset (the present) shows, with a fraction past an odd second that MS-DOS time cannot
// hold, at midday UTC on days without a change of daylight-saving time.
void DateFiles(const std::string& root);

// `want` and `got` hold the same paths; `peer` names who made `got` in the messages.
template <typename Map>
void ExpectSameNames(const std::string& peer, const TreePaths& want, const Map& got) {
  std::vector<std::string> missing, unexpected;
  for (const auto& [path, where] : want)
    if (!got.contains(path))
      missing.push_back(path);
  for (const auto& [path, what] : got)
    if (!want.contains(path))
      unexpected.push_back(path);
  EXPECT_TRUE(missing.empty()) << peer << " lacks:" << FirstFew(missing);
  EXPECT_TRUE(unexpected.empty()) << peer << " has what was not archived:" << FirstFew(unexpected);
}

// The same paths, and the same bytes in every file.
void ExpectSameTree(const std::string& peer, const TreePaths& want, const TreePaths& got);

// Every file of both trees has the same modification time, give or take `tolerance`.
void ExpectSameTimes(const std::string& peer, const TreePaths& want, const TreePaths& got,
                     std::filesystem::file_time_type::duration tolerance);

// Every file of both trees has the same permission bits.
void ExpectSameModes(const std::string& peer, const TreePaths& want, const TreePaths& got);

} // namespace vorlune::testing
