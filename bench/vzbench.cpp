// vzbench: drives the archiver the way the backup program does, so that run.sh can time it
// against peer tools on real data.
//
//   vzbench archive OUT.zip SRCDIR LEVEL   archives every file and directory below SRCDIR
//   vzbench extract ARCHIVE OUTDIR         extracts every entry of ARCHIVE below OUTDIR
#include "archiver/archiver.h"
#include "platform/wide_string.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace {

int Usage() {
  std::fprintf(stderr, "usage: vzbench archive OUT.zip SRCDIR LEVEL\n"
                       "       vzbench extract ARCHIVE OUTDIR\n");
  return 2;
}

// The backup job's sequence of calls: a new archive, the directory as base, the directory's
// "*.*" mask with the attribute filter 10431 and no exclusions. The directory is made
// absolute as the program's folder dialog gives it: a relative mask would be taken relative
// to BaseDir itself.
void Archive(const std::string& out, const std::string& srcDir, int level) {
  using vorlune::platform::Utf8ToWide;
  const std::u16string dir = Utf8ToWide(std::filesystem::absolute(srcDir).string());
  vorlune::TVZArchiver archiver;
  archiver.SetFileName(Utf8ToWide(out));
  archiver.SetCompressionMode(level);
  archiver.SetZip64Mode(vorlune::zmAuto);
  archiver.OpenArchive(vorlune::OpenModeCreate);
  archiver.SetBaseDir(dir);
  archiver.AddFiles(dir + u"/*.*", 10431, u"");
  archiver.CloseArchive();
}

// A restore's sequence of calls: the archive opened read-only (others may do anything), the
// absolute directory as base, every entry. The first failing entry stops the run, since the
// time of a partial extraction means nothing; returns whether every entry was extracted.
bool Extract(const std::string& archivePath, const std::string& outDir) {
  using vorlune::platform::Utf8ToWide;
  using vorlune::platform::WideToUtf8;
  const std::filesystem::path dir = std::filesystem::absolute(outDir);
  std::filesystem::create_directories(dir);
  vorlune::TVZArchiver archiver;
  bool failed = false;
  archiver.OnProcessFileFailure = [&](vorlune::TVZBaseArchiver*, const std::u16string& name,
                                      vorlune::TVZProcessOperation, std::int32_t nativeError,
                                      std::int32_t errorCode, const std::u16string& message,
                                      vorlune::TVZAction& action) {
    std::fprintf(stderr, "vzbench: %s: error %d (system %d): %s\n", WideToUtf8(name).c_str(),
                 errorCode, nativeError, WideToUtf8(message).c_str());
    failed = true;
    action = vorlune::fxaAbort;
  };
  archiver.SetFileName(Utf8ToWide(archivePath));
  archiver.OpenArchive(vorlune::OpenModeReadOnly);
  archiver.SetBaseDir(Utf8ToWide(dir.string()));
  archiver.ExtractFiles(u"*.*", 10431, u"");
  archiver.CloseArchive();
  return !failed;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return Usage();
  const std::string command = argv[1];
  try {
    if (command == "archive" && argc == 5) {
      const std::string level = argv[4];
      if (level.size() != 1 || level[0] < '0' || level[0] > '9')
        return Usage();
      Archive(argv[2], argv[3], level[0] - '0');
      return 0;
    }
    if (command == "extract" && argc == 4)
      return Extract(argv[2], argv[3]) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vzbench: %s\n", e.what());
    return 1;
  }
  return Usage();
}
