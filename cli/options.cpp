#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <functional>
#include <utility>

namespace vorlune::cli {

namespace {

// The commands an option applies to, as bits.
enum : unsigned {
  ForAdd = 1,
  ForExtract = 2,
  ForList = 4,
  ForTest = 8,
  ForDelete = 16,
  ForRename = 32,
  ForAll = 63
};

unsigned BitOf(TCommand command) {
  switch (command) {
  case TCommand::Add:
    return ForAdd;
  case TCommand::Extract:
    return ForExtract;
  case TCommand::List:
    return ForList;
  case TCommand::Test:
    return ForTest;
  case TCommand::Delete:
    return ForDelete;
  case TCommand::Rename:
    return ForRename;
  default:
    return 0;
  }
}

struct TOptionRule {
  std::vector<std::string> names;
  unsigned commands;
  std::string valueName; // empty for a flag
  std::string help;
  std::function<void(TCommandLine&, const std::string&)> apply;
};

// One value among named choices; raises UsageError naming the option and the choices.
template <typename T>
T Choice(const std::string& option, const std::string& value,
         const std::vector<std::pair<std::string, T>>& choices) {
  for (const auto& [name, result] : choices)
    if (name == value)
      return result;
  std::string names;
  for (const auto& choice : choices)
    names += (names.empty() ? "" : "|") + choice.first;
  throw UsageError("invalid value '" + value + "' for " + option + " (expected " + names + ")");
}

int ThreadCountOf(const std::string& value) {
  int threads = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), threads);
  if (error != std::errc() || end != value.data() + value.size() || threads < 1 || threads > 256)
    throw UsageError("invalid value '" + value + "' for --threads (expected 1 to 256)");
  return threads;
}

int CompressionModeOf(const std::string& value) {
  int mode = -1;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), mode);
  if (error != std::errc() || end != value.data() + value.size() || mode < 0 || mode > 9)
    throw UsageError("invalid value '" + value + "' for -mx (expected 0 to 9)");
  return mode;
}

// A size in bytes with an optional k, m or g (multiples of 1024), at least 64k.
std::int64_t VolumeSizeOf(const std::string& option, const std::string& value) {
  constexpr std::int64_t Smallest = 64 * 1024;
  static const std::pair<std::string, std::int64_t> units[] = {
      {"", 1}, {"k", 1024}, {"m", 1024 * 1024}, {"g", 1024 * 1024 * 1024}};
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  std::string suffix(end, value.data() + value.size());
  std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [unit, factor] : units)
    if (error == std::errc() && suffix == unit && number > 0 && number <= INT64_MAX / factor &&
        number * factor >= Smallest)
      return number * factor;
  throw UsageError("invalid value '" + value + "' for " + option +
                   " (expected a size of at least 64k, in bytes or with k, m or g)");
}

TVZOverwriteMode OverwriteModeOf(const std::string& value) {
  return Choice<TVZOverwriteMode>("--overwrite", value,
                                  {{"always", omAlways},
                                   {"never", omNever},
                                   {"newer", omIfNewer},
                                   {"older", omIfOlder},
                                   {"prompt", omPrompt}});
}

void SetJournalAction(TCommandLine& line, TVZJournalAction action) {
  if (line.JournalAction != jaAuto && line.JournalAction != action)
    throw UsageError("--roll-back and --discard-journal exclude each other");
  line.JournalAction = action;
}

const std::vector<TOptionRule>& OptionTable() {
  static const std::vector<TOptionRule> table = {
      {{"-y", "--yes"},
       ForAll,
       "",
       "answer every prompt with yes (yes to all)",
       [](TCommandLine& c, const std::string&) { c.AssumeYes = true; }},
      {{"-q", "--quiet"},
       ForAll,
       "",
       "no progress line",
       [](TCommandLine& c, const std::string&) { c.Quiet = true; }},
      {{"--roll-back"},
       ForAll,
       "",
       "put the archive back from the journal of an interrupted update, whatever it holds",
       [](TCommandLine& c, const std::string&) { SetJournalAction(c, jaRollBack); }},
      {{"--discard-journal"},
       ForAll,
       "",
       "remove what has the journal's name and keep the archive as it is",
       [](TCommandLine& c, const std::string&) { SetJournalAction(c, jaDiscard); }},
      {{"-b", "--base-dir"},
       ForAdd,
       "DIR",
       "base directory of the paths (default: current)",
       [](TCommandLine& c, const std::string& v) { c.BaseDir = v; }},
      {{"-mx"},
       ForAdd,
       "N",
       "compression mode 0 (store) to 9 (default 6)",
       [](TCommandLine& c, const std::string& v) { c.CompressionMode = CompressionModeOf(v); }},
      {{"--threads"},
       ForAdd | ForExtract | ForTest,
       "N",
       "threads that compress, extract or test (default: the available cores; 1 for none)",
       [](TCommandLine& c, const std::string& v) { c.Threads = ThreadCountOf(v); }},
      {{"-r", "--recurse"},
       ForAdd,
       "",
       "search subdirectories (default)",
       [](TCommandLine& c, const std::string&) { c.Recurse = true; }},
      {{"--no-recurse"},
       ForAdd,
       "",
       "do not search subdirectories",
       [](TCommandLine& c, const std::string&) { c.Recurse = false; }},
      {{"--follow-links"},
       ForAdd,
       "",
       "archive what symbolic links lead to (default: the links themselves)",
       [](TCommandLine& c, const std::string&) { c.FollowLinks = true; }},
      {{"--code-page-names"},
       ForAdd,
       "",
       "names beyond ASCII in code page 437 where it holds them, for readers that know no "
       "UTF-8 (default: UTF-8)",
       [](TCommandLine& c, const std::string&) { c.CodePageNames = true; }},
      {{"-x", "--exclude"},
       ForAdd,
       "MASK",
       "leave out the files matching MASK (repeatable)",
       [](TCommandLine& c, const std::string& v) { c.ExclusionMasks.push_back(v); }},
      {{"-n", "--no-compress"},
       ForAdd,
       "MASK",
       "store files matching MASK (repeatable)",
       [](TCommandLine& c, const std::string& v) { c.NoCompressionMasks.push_back(v); }},
      {{"--store-path"},
       ForAdd,
       "none|relative|full|drive",
       "which path to store (relative)",
       [](TCommandLine& c, const std::string& v) {
         c.StorePath = Choice<TVZStorePathMode>("--store-path", v,
                                                {{"none", spNoPath},
                                                 {"relative", spRelativePath},
                                                 {"full", spFullPath},
                                                 {"drive", spFullPathWithDrive}});
       }},
      {{"--zip64"},
       ForAdd,
       "disabled|auto|always",
       "Zip64 records (auto)",
       [](TCommandLine& c, const std::string& v) {
         c.Zip64 = Choice<TZip64Mode>(
             "--zip64", v, {{"disabled", zmDisabled}, {"auto", zmAuto}, {"always", zmAlways}});
       }},
      {{"-v", "--volume-size"},
       ForAdd,
       "SIZE",
       "write a new split archive of parts of SIZE bytes (k, m, g; at least 64k)",
       [](TCommandLine& c, const std::string& v) { c.VolumeSize = VolumeSizeOf("-v", v); }},
      {{"--first-volume"},
       ForAdd,
       "SIZE",
       "with -v: the size of the first part",
       [](TCommandLine& c, const std::string& v) {
         c.FirstVolumeSize = VolumeSizeOf("--first-volume", v);
       }},
      {{"--advanced-naming"},
       ForAdd,
       "",
       "with -v: name the parts data_001.zip ... instead of data.z01 ...",
       [](TCommandLine& c, const std::string&) { c.AdvancedNaming = true; }},
      {{"--sfx"},
       ForAdd,
       "FILE",
       "self-extractor stub for a new archive",
       [](TCommandLine& c, const std::string& v) { c.SfxStub = v; }},
      {{"--reuse"},
       ForAdd,
       "OLD",
       "copy the entries of files unchanged since archive OLD instead of compressing them again",
       [](TCommandLine& c, const std::string& v) { c.ReuseFrom = v; }},
      {{"-p", "--password"},
       ForAdd | ForExtract | ForTest,
       "",
       "ask for the password on the terminal (twice when adding)",
       [](TCommandLine& c, const std::string&) { c.AskPassword = true; }},
      {{"--password-file"},
       ForAdd | ForExtract | ForTest,
       "FILE",
       "take the password from the first line of FILE",
       [](TCommandLine& c, const std::string& v) { c.PasswordFile = v; }},
      {{"-em", "--encryption"},
       ForAdd,
       "zipcrypto|aes128|aes192|aes256",
       "cipher of the entries when there is a password (aes256)",
       [](TCommandLine& c, const std::string& v) {
         c.Encryption = Choice<TVZCryptoAlgorithm>("-em", v,
                                                   {{"zipcrypto", caPkzipClassic},
                                                    {"aes128", caAES_128},
                                                    {"aes192", caAES_192},
                                                    {"aes256", caAES_256}});
       }},
      {{"--overwrite"},
       ForAdd | ForExtract,
       "always|never|newer|older|prompt",
       "what to do with existing files (always)",
       [](TCommandLine& c, const std::string& v) { c.Overwrite = OverwriteModeOf(v); }},
      {{"-o", "--output"},
       ForExtract,
       "DIR",
       "destination (created when missing)",
       [](TCommandLine& c, const std::string& v) { c.Destination = v; }},
      {{"--no-dirs"},
       ForExtract,
       "",
       "extract every file into the destination itself",
       [](TCommandLine& c, const std::string&) { c.CreateDirs = false; }},
      {{"--keep-broken"},
       ForExtract,
       "",
       "keep what could be extracted of damaged entries",
       [](TCommandLine& c, const std::string&) { c.KeepBroken = true; }},
      {{"--json"},
       ForList,
       "",
       "print the entries as a JSON array",
       [](TCommandLine& c, const std::string&) { c.Json = true; }},
  };
  return table;
}

const TOptionRule* FindOption(const std::string& name) {
  for (const TOptionRule& rule : OptionTable())
    if (std::find(rule.names.begin(), rule.names.end(), name) != rule.names.end())
      return &rule;
  return nullptr;
}

struct TCommandName {
  const char* name;
  TCommand command;
  const char* usage;
  const char* summary;
};

constexpr TCommandName CommandNames[] = {
    {"a", TCommand::Add, "vzip a [options] ARCHIVE PATH...",
     "add the paths to ARCHIVE (created when missing) in one batch"},
    {"x", TCommand::Extract, "vzip x [options] ARCHIVE [MASK...]",
     "extract the entries matching the masks (default *.*)"},
    {"l", TCommand::List, "vzip l [options] ARCHIVE", "list the entries"},
    {"t", TCommand::Test, "vzip t [options] ARCHIVE [MASK...]",
     "decompress and verify the entries without writing them"},
    {"d", TCommand::Delete, "vzip d [options] ARCHIVE MASK...",
     "delete the entries matching the masks (dir/* for a directory's tree) in one batch"},
    {"rn", TCommand::Rename, "vzip rn [options] ARCHIVE OLD NEW [OLD NEW]...",
     "rename entries (a directory with everything below it) in one batch"},
};

const TCommandName& CommandEntry(TCommand command) {
  for (const TCommandName& entry : CommandNames)
    if (entry.command == command)
      return entry;
  return CommandNames[0];
}

TCommand CommandOf(const std::string& word) {
  for (const TCommandName& entry : CommandNames)
    if (word == entry.name)
      return entry.command;
  throw UsageError("unknown command '" + word + "'");
}

// Splits "--name=value" and "-mxN" into the option's name and its attached value.
std::pair<std::string, std::optional<std::string>> SplitAttachedValue(const std::string& arg) {
  if (arg.starts_with("--")) {
    const auto equals = arg.find('=');
    if (equals != std::string::npos)
      return {arg.substr(0, equals), arg.substr(equals + 1)};
  } else if (arg.starts_with("-mx") && arg.size() > 3) {
    return {"-mx", arg.substr(3)};
  }
  return {arg, std::nullopt};
}

void CheckVolumeOptions(const TCommandLine& line) {
  if ((line.FirstVolumeSize || line.AdvancedNaming) && !line.VolumeSize)
    throw UsageError("--first-volume and --advanced-naming need -v");
}

void CheckOperandCount(const TCommandLine& line) {
  if (line.Archive.empty())
    throw UsageError("missing archive name");
  if (line.Command == TCommand::Add && line.Operands.empty())
    throw UsageError("missing path to add");
  if (line.Command == TCommand::Delete && line.Operands.empty())
    throw UsageError("missing mask of the entries to delete");
  if (line.Command == TCommand::Rename && (line.Operands.empty() || line.Operands.size() % 2 != 0))
    throw UsageError("rename needs pairs of old and new names");
  if (line.Command == TCommand::List && !line.Operands.empty())
    throw UsageError("unexpected argument '" + line.Operands.front() + "'");
}

// Windows users write paths and masks with backslashes; the engine's separator is '/'.
void WithPathSeparators(TCommandLine& line) {
#ifdef _WIN32
  auto slashes = [](std::string& path) { std::replace(path.begin(), path.end(), '\\', '/'); };
  for (std::string* path :
       {&line.Archive, &line.BaseDir, &line.SfxStub, &line.PasswordFile, &line.Destination})
    slashes(*path);
  for (auto* list : {&line.Operands, &line.ExclusionMasks, &line.NoCompressionMasks})
    std::for_each(list->begin(), list->end(), slashes);
#else
  (void)line;
#endif
}

void CheckPasswordOptions(const TCommandLine& line) {
  if (line.AskPassword && !line.PasswordFile.empty())
    throw UsageError("-p and --password-file exclude each other");
}

} // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine line;
  if (args.empty())
    throw UsageError("missing command");
  if (args[0] == "--help" || args[0] == "-h")
    return line;
  if (args[0] == "--version") {
    line.Command = TCommand::Version;
    return line;
  }
  line.Command = CommandOf(args[0]);
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
      (line.Archive.empty() ? line.Archive : line.Operands.emplace_back()) = arg;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      line.HelpTopic = line.Command;
      line.Command = TCommand::Help;
      return line;
    }
    auto [name, value] = SplitAttachedValue(arg);
    const TOptionRule* rule = FindOption(name);
    if (!rule || !(rule->commands & BitOf(line.Command)))
      throw UsageError("unknown option '" + name + "' for command " + args[0]);
    if (rule->valueName.empty() && value)
      throw UsageError("option " + name + " takes no value");
    if (!rule->valueName.empty() && !value) {
      if (i + 1 >= args.size())
        throw UsageError("option " + name + " needs a value " + rule->valueName);
      value = args[++i];
    }
    rule->apply(line, value.value_or(""));
  }
  CheckOperandCount(line);
  CheckVolumeOptions(line);
  CheckPasswordOptions(line);
  WithPathSeparators(line);
  return line;
}

std::string HelpText(std::optional<TCommand> topic) {
  if (!topic) {
    std::string text = "Usage:\n";
    for (const TCommandName& entry : CommandNames)
      text += "  " + std::string(entry.usage) + "\n      " + entry.summary + "\n";
    text += "  vzip --help | vzip COMMAND --help | vzip --version\n\n"
            "Passwords: -p asks on the terminal, --password-file FILE reads one, else the\n"
            "environment variable VZIP_PASSWORD gives it.\n"
            "Exit status: 0 all done, 1 entries skipped or failed or a mask that matched "
            "nothing,\n2 an error stopped the command (a refused rename too), 3 wrong usage, "
            "128 + the\nsignal's number when stopped by SIGINT (130), SIGTERM (143) or SIGHUP "
            "(129).\n";
    return text;
  }
  const TCommandName& entry = CommandEntry(*topic);
  std::string text = "Usage: " + std::string(entry.usage) + "\n" + entry.summary + "\n\nOptions:\n";
  for (const TOptionRule& rule : OptionTable()) {
    if (!(rule.commands & BitOf(*topic)))
      continue;
    std::string names;
    for (const std::string& name : rule.names)
      names += (names.empty() ? "" : ", ") + name;
    if (!rule.valueName.empty())
      names += " " + rule.valueName;
    text += "  " + names + "\n      " + rule.help + "\n";
  }
  return text;
}

std::string VersionText() {
  return "vzip " VORLUNE_VERSION "\n";
}

} // namespace vorlune::cli
