// Building and inspecting archives in tests.
#pragma once

#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"

#include <string>
#include <vector>

namespace vorlune::testing {

// The stored names of the open archive's catalogue, in order.
std::vector<std::string> CatalogueNames(const TVZBaseArchiver& archiver);

// The component as the parts below it see it, for tests that set up its catalogue or the
// state of an operation by hand.
inline TArchiveContext& PartsView(TVZBaseArchiver& archiver) {
  return archiver;
}

// The stored names of the archive file, read by a fresh component.
std::vector<std::string> ArchiveNames(const std::string& path);

// Whether the check of the first encrypted entry that `mask` selects in the archive file
// refuses `password`. ZIP's classic cipher checks a password by one byte (AES by two), so a
// wrong password passes that check now and then, and a test that needs it refused asks.
bool FirstCheckRefuses(const std::string& path, const std::string& password,
                       const platform::WideString& mask = u"*.*");

// What a fresh component finds wrong with the archive file: a central directory it had to
// rebuild, entries that fail their test (read with `password`); empty for a sound archive.
std::vector<std::string> SelfTestProblems(const std::string& path,
                                          const std::string& password = {});

// Adds the tree below `dir` (or the single file `dir` names) to the open archive.
void AddTree(TVZBaseArchiver& archiver, const std::string& dir, std::int32_t attributes = 10431);

// How BuildArchive writes.
struct ArchiveOptions {
  int CompressionMode = 6;
  TZip64Mode Zip64 = zmAuto; // as the desktop program writes
  TWideStrings NoCompressionMasks = {};
};

// Creates `archive` with every file and directory below `tree` under names relative to it. A
// file that cannot be added fails the test: it would otherwise surface only as a difference of
// the trees extracted from the archive.
void BuildArchive(const std::string& tree, const std::string& archive,
                  const ArchiveOptions& options);

} // namespace vorlune::testing
