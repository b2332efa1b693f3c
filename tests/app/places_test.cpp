#include "app/places.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;

// Where the program at `executablePath` keeps things, as the user who runs it sees it.
std::string PlacesText(const QString& executablePath) {
  return AsOrdinaryUser([&] {
    const app::TPlaces places = app::PlacesOf(executablePath);
    return (places.IniFileName + " | " + places.LogRoot + (places.Portable ? " | portable" : ""))
        .toStdString();
  });
}

// Folders of the user who runs the program, as the test makes them.
void MakeOwnFolder(const std::string& path, mode_t mode) {
  fs::create_directories(path);
  chmod(path.c_str(), mode);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), OrdinaryUserId, OrdinaryUserId), 0);
  }
}

TEST(Places, BesideAProgramInAFolderOfTheUsersOwnElseInTheUsersFolders) {
  const TempDir dir;
  chmod(dir.Path().c_str(), 0755);
  MakeOwnFolder(dir.File("portable"), 0755);
  MakeOwnFolder(dir.File("shared"), 0777);
  MakeOwnFolder(dir.File("prefix/bin"), 0755);
  dir.Write("prefix/share/applications/" + app::DesktopEntryName.toStdString(), "");
  mkdir(dir.File("installed").c_str(), 0555);
  struct Case {
    const char* folder;
    const char* configHome;
    const char* stateHome;
    const char* places;
  };
  const Case cases[] = {
      {"portable", "/x/config", "/x/state", "@/portable/vorlune.ini | @/portable | portable"},
      {"portable", nullptr, nullptr, "@/portable/vorlune.ini | @/portable | portable"},
      {"installed", "/x/config", "/x/state", "/x/config/vorlune/vorlune.ini | /x/state/vorlune"},
      {"installed", nullptr, nullptr,
       "/home/ann/.config/vorlune/vorlune.ini | /home/ann/.local/state/vorlune"},
      // Relative values do not count.
      {"installed", "config", "state",
       "/home/ann/.config/vorlune/vorlune.ini | /home/ann/.local/state/vorlune"},
      // Others could put settings under the program.
      {"shared", "/x/config", "/x/state", "/x/config/vorlune/vorlune.ini | /x/state/vorlune"},
      // Installed into a prefix the user owns: the same as for all users.
      {"prefix/bin", "/x/config", "/x/state", "/x/config/vorlune/vorlune.ini | /x/state/vorlune"},
  };
  const std::string root = dir.Path().substr(0, dir.Path().size() - 1);
  const ScopedEnvironment home("HOME", "/home/ann");
  for (const Case& c : cases) {
    const ScopedEnvironment config("XDG_CONFIG_HOME", c.configHome);
    const ScopedEnvironment state("XDG_STATE_HOME", c.stateHome);
    const std::string program = dir.File(std::string(c.folder) + "/vorlune");
    std::string expected = c.places;
    for (std::size_t at; (at = expected.find('@')) != std::string::npos;)
      expected.replace(at, 1, root);
    EXPECT_EQ(PlacesText(QString::fromStdString(program)), expected)
        << c.folder << " " << (c.configHome ? c.configHome : "-");
  }
}

} // namespace
} // namespace vorlune::testing
