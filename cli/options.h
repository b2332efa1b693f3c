// The command line of vzip: the commands, their options and the parser that turns the
// arguments into a TCommandLine. Each option is one row of a table.
#pragma once

#include "archiver/types.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlune::cli {

enum class TCommand { Add, Extract, List, Test, Delete, Rename, Help, Version };

// Wrong usage: the message is one line, without the program name.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TCommandLine {
  TCommand Command = TCommand::Help;
  // The command whose help was asked for; nothing for the general help.
  std::optional<TCommand> HelpTopic;
  std::string Archive;
  // a: the paths to add; x, t and d: the masks of the entries; rn: old and new names in
  // pairs.
  std::vector<std::string> Operands;

  // Every command.
  bool AssumeYes = false; // -y
  bool Quiet = false;     // -q
  // What opening the archive does with the journal of an interrupted update beside it.
  TVZJournalAction JournalAction = jaAuto; // --roll-back, --discard-journal

  // a.
  std::string BaseDir; // -b; empty for the current directory
  int CompressionMode = 6;
  int Threads = 0; // --threads; 0 for the cores the process may use
  bool Recurse = true;
  bool FollowLinks = false; // --follow-links
  // Names beyond ASCII in code page 437 where it holds them, not in flagged UTF-8.
  bool CodePageNames = false; // --code-page-names
  std::vector<std::string> ExclusionMasks;
  std::vector<std::string> NoCompressionMasks;
  TVZStorePathMode StorePath = spRelativePath;
  TZip64Mode Zip64 = zmAuto;
  std::string SfxStub;
  // An earlier archive whose entries of unchanged files are copied, not compressed again.
  std::string ReuseFrom; // --reuse
  // A split archive: the size of its parts in bytes (0 for one file), of its first part
  // when that differs (0 for the same), and the naming data_001.zip in place of data.z01.
  std::int64_t VolumeSize = 0;      // -v
  std::int64_t FirstVolumeSize = 0; // --first-volume
  bool AdvancedNaming = false;

  // a and x; nothing keeps the component's default.
  std::optional<TVZOverwriteMode> Overwrite;

  // a, x and t: where the password comes from (neither: VZIP_PASSWORD, if set).
  bool AskPassword = false; // -p
  std::string PasswordFile;
  // a: the cipher of encrypted entries; nothing for AES-256 when there is a password.
  std::optional<TVZCryptoAlgorithm> Encryption;

  // x.
  std::string Destination; // -o; empty for the current directory
  bool CreateDirs = true;
  bool KeepBroken = false;

  // l.
  bool Json = false;
};

// Parses the arguments that follow the program name. Raises UsageError for an unknown
// command or option, a missing or malformed value, or a wrong number of operands.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The help of one command, or the general help without a topic.
std::string HelpText(std::optional<TCommand> topic);
std::string VersionText();

} // namespace vorlune::cli
