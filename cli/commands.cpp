#include "cli/commands.h"

#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/container/rollback_journal.h"
#include "archiver/container/volume_naming.h"
#include "archiver/errors.h"
#include "cli/command_archiver.h"
#include "cli/interrupt.h"
#include "cli/listing.h"
#include "cli/options.h"
#include "cli/password_source.h"
#include "cli/progress_line.h"
#include "cli/terminal_prompts.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "platform/wide_string.h"

#include <memory>
#include <ostream>

namespace vorlune::cli {

namespace {

using platform::Utf8ToWide;
using platform::WideToUtf8;

// Installs the command line's prompt service for its lifetime, then puts back the previous.
class TPromptScope {
public:
  TPromptScope(const TCommandLine& line, const TConsole& console)
      : previous_(platform::InstallPromptService(ServiceFor(line, console))) {}
  ~TPromptScope() { platform::InstallPromptService(previous_); }
  TPromptScope(const TPromptScope&) = delete;
  TPromptScope& operator=(const TPromptScope&) = delete;

private:
  static std::shared_ptr<platform::TPromptService> ServiceFor(const TCommandLine& line,
                                                              const TConsole& console) {
    if (line.AssumeYes)
      return std::make_shared<TUnattendedPromptService>(console.err, true);
    if (console.inIsTerminal)
      return std::make_shared<TTerminalPromptService>(console.in, console.err, console.inFd);
    return std::make_shared<TUnattendedPromptService>(console.err, false);
  }

  std::shared_ptr<platform::TPromptService> previous_;
};

// Removes an archive that the command created, with the numbered parts of a split one,
// unless the command kept it. Whatever stood at the name before, a link that leads nowhere
// too, is not the command's to remove.
class TNewArchiveGuard {
public:
  explicit TNewArchiveGuard(const WideString& path)
      : path_(path), created_(!platform::GetLinkInfo(path)) {}
  ~TNewArchiveGuard() {
    if (!created_ || kept_)
      return;
    platform::DeleteFile(path_);
    if (!splitNaming_)
      return;
    for (std::int32_t number = 0;; ++number) {
      const WideString part = VolumeFileName(path_, number, false, *splitNaming_);
      if (part == path_ || !platform::DeleteFile(part))
        break;
    }
  }
  TNewArchiveGuard(const TNewArchiveGuard&) = delete;
  TNewArchiveGuard& operator=(const TNewArchiveGuard&) = delete;

  bool Created() const { return created_; }
  void Keep() { kept_ = true; }
  // The archive is written as a split set named so.
  void SetSplitNaming(const TVolumeNaming& naming) { splitNaming_ = naming; }

private:
  WideString path_;
  bool created_;
  bool kept_ = false;
  std::optional<TVolumeNaming> splitNaming_;
};

WideString AbsolutePath(const std::string& path) {
  return platform::ExpandFileName(Utf8ToWide(path));
}

bool HasWildcards(const std::string& path) {
  return path.find_first_of("*?") != std::string::npos;
}

// A progress line on a terminal unless -q; none otherwise.
std::unique_ptr<TProgressLine> MakeProgressLine(const TCommandLine& line, const TConsole& console,
                                                TProgressLine::TSizeOf sizeOf) {
  if (!console.errIsTerminal || line.Quiet)
    return nullptr;
  return std::make_unique<TProgressLine>(console.err, std::move(sizeOf), console.width);
}

// The size of a catalogue entry named as the progress events name it.
TProgressLine::TSizeOf EntrySizes(const TVZBaseArchiver& archiver) {
  return [&archiver](const WideString& name) -> std::int64_t {
    const TVZDirManager* manager = archiver.DirManager();
    const std::int32_t index = manager ? manager->Items.FindName(name) : -1;
    return index < 0 ? 0
                     : static_cast<std::int64_t>(manager->Items.ItemAt(index).UncompressedSize());
  };
}

std::int64_t DiskFileSize(const WideString& path) {
  const auto info = platform::GetFileInfo(path);
  return info ? info->Size : 0;
}

// The command's choice about a journal beside the archive, and what the engine did with
// one, said on the error stream.
void PrepareArchiver(TCommandArchiver& archiver, const TCommandLine& line,
                     const TConsole& console) {
  archiver.SetJournalAction(line.JournalAction);
  if (line.Threads > 0)
    archiver.SetThreads(line.Threads);
  archiver.OnNotice = [&console](TVZBaseArchiver*, const WideString& message) {
    console.err << "vzip: " << VisibleName(platform::WideToUtf8(message)) << "\n";
  };
}

// The status after an operation: aborted by a failure, or done with or without problems.
int Outcome(const TCommandArchiver& archiver, const TConsole& console) {
  for (const TEntryProblem& problem : archiver.Problems())
    console.err << "vzip: " << VisibleName(problem.Name) << ": " << VisibleName(problem.Reason)
                << "\n";
  if (archiver.Aborted()) {
    console.err << "vzip: stopped at " << VisibleName(archiver.AbortMessage()) << "\n";
    return StatusError;
  }
  return archiver.Problems().empty() ? StatusDone : StatusProblems;
}

// After an extraction stopped by a failure: what came out before it stays, and is named.
void ReportKept(const TCommandArchiver& archiver, const TConsole& console) {
  const std::vector<std::string>& kept = archiver.Extracted();
  if (kept.empty())
    return;
  console.err << "vzip: kept " << kept.size() << (kept.size() == 1 ? " file" : " files")
              << " extracted before the stop:\n";
  for (const std::string& name : kept)
    console.err << "  " << VisibleName(name) << "\n";
}

// Opens the archive to read it. What is wrong with the archive's catalogue (a central
// directory rebuilt from the local headers, bytes behind the end) is said on the error
// stream, and true returned.
bool OpenForReading(TCommandArchiver& archiver, const TCommandLine& line, const TConsole& console) {
  archiver.SetFileName(AbsolutePath(line.Archive));
  archiver.OpenArchive(OpenModeReadOnly);
  const std::vector<std::string> damage = archiver.CatalogueDamage();
  for (const std::string& finding : damage)
    console.err << "vzip: " << VisibleName(line.Archive) << ": " << finding << "\n";
  return !damage.empty();
}

// A command that did all it could still reports damage or a mask that selected nothing.
int WithProblems(int status, bool problems) {
  return problems && status == StatusDone ? StatusProblems : status;
}

// Runs `operation` for each mask and says on the error stream which masks took up nothing;
// true when one did not.
template <class Operation>
bool ForEachMask(TCommandArchiver& archiver, const std::vector<std::string>& masks,
                 const TConsole& console, Operation operation) {
  bool unmatched = false;
  for (const std::string& mask : masks) {
    const std::int32_t before = archiver.Processed();
    operation(mask);
    if (InterruptRequested() || archiver.Aborted())
      break;
    if (archiver.Processed() == before) {
      console.err << "vzip: " << VisibleName(mask) << ": nothing matches\n";
      unmatched = true;
    }
  }
  return unmatched;
}

// The same for the entry masks of x and t; without any, every entry is taken.
template <class Operation>
bool ForEachEntryMask(TCommandArchiver& archiver, const TCommandLine& line, const TConsole& console,
                      Operation operation) {
  if (!line.Operands.empty())
    return ForEachMask(archiver, line.Operands, console, operation);
  operation("*.*");
  return false;
}

// A directory that a mask matches is added with its whole tree while directories are in the
// filter, whatever Recurse says; without recursion only files are searched for.
std::int32_t AddAttributes(const TCommandLine& line) {
  return line.Recurse ? AnyEntryAttributes
                      : AnyEntryAttributes & ~static_cast<std::int32_t>(platform::faDirectory);
}

// A link counts as there, whatever it leads to.
bool ExistsBelow(const std::string& path, const WideString& baseDir) {
  return platform::GetLinkInfo(platform::ExpandFileName(Utf8ToWide(path), baseDir)).has_value();
}

// The mask AddFiles takes for a path: a directory's tree, a mask as it is, or one file.
WideString AddMaskOf(const std::string& path, const WideString& baseDir) {
  const WideString wide = Utf8ToWide(path);
  if (!HasWildcards(path) && platform::DirectoryExists(platform::ExpandFileName(wide, baseDir)))
    return platform::IncludeTrailingPathDelimiter(wide) + u"*.*";
  return wide;
}

void ConfigureAdding(TCommandArchiver& archiver, const TCommandLine& line, bool newArchive) {
  archiver.SetBaseDir(line.BaseDir.empty() ? platform::GetCurrentDir()
                                           : AbsolutePath(line.BaseDir));
  archiver.SetCompressionMode(line.CompressionMode);
  if (line.Threads > 0)
    archiver.SetThreads(line.Threads);
  archiver.SetZip64Mode(line.Zip64);
  archiver.Options().StorePath = line.StorePath;
  archiver.Options().Recurse = line.Recurse;
  archiver.Options().FollowLinks = line.FollowLinks;
  archiver.Options().CodePageNames = line.CodePageNames;
  archiver.Options().UnicodeFieldWhenNeeded = true;
  if (line.Overwrite)
    archiver.Options().OverwriteMode = *line.Overwrite;
  TWideStrings noCompression;
  for (const std::string& mask : line.NoCompressionMasks)
    noCompression.push_back(Utf8ToWide(mask));
  archiver.SetNoCompressionMasks(noCompression);
  if (newArchive && !line.SfxStub.empty())
    archiver.SetSFXStub(AbsolutePath(line.SfxStub));
  if (!line.ReuseFrom.empty())
    archiver.Options().ReuseFrom = AbsolutePath(line.ReuseFrom);
  if (newArchive && line.VolumeSize) {
    archiver.SetSpanningMode(smSplitting);
    TVZSpanningOptions& volumes = archiver.SpanningOptions();
    volumes.VolumeSize = vsCustom;
    volumes.SetCustomVolumeSize(line.VolumeSize);
    volumes.FirstVolumeSize = line.FirstVolumeSize;
    volumes.AdvancedNaming = line.AdvancedNaming;
  }
}

// Gives the archiver the command's password, if any; adding encrypts with -em's cipher.
void ApplyPassword(TCommandArchiver& archiver, const TCommandLine& line, const TConsole& console) {
  const std::optional<std::string> password = CommandPassword(line, console);
  if (!password) {
    if (line.Encryption)
      throw UsageError("-em needs a password (-p, --password-file or " +
                       std::string(PasswordVariable) + ")");
    return;
  }
  // The cipher after the password: a first password resets it to the classic one.
  archiver.SetPassword(*password);
  if (line.Command == TCommand::Add)
    archiver.SetEncryptionMethod(line.Encryption.value_or(caAES_256));
}

// Says what makes the opened archive damaged; true when it is, so that it is left as it is.
bool SaidToBeDamaged(const TCommandArchiver& archiver, const TCommandLine& line,
                     const TConsole& console) {
  const std::vector<std::string> damage = archiver.CatalogueDamage();
  for (const std::string& finding : damage)
    console.err << "vzip: " << VisibleName(line.Archive) << ": " << finding << "\n";
  if (!damage.empty())
    console.err << "vzip: " << VisibleName(line.Archive)
                << ": left as it is; extract what it holds into a new archive\n";
  return !damage.empty();
}

int RunAdd(const TCommandLine& line, const TConsole& console) {
  const WideString archiveName = AbsolutePath(line.Archive);
  TNewArchiveGuard guard(archiveName);
  TCommandArchiver archiver;
  PrepareArchiver(archiver, line, console);
  auto progress = MakeProgressLine(line, console, DiskFileSize);
  archiver.ShowProgressOn(progress.get());
  archiver.SetFileName(archiveName);
  ConfigureAdding(archiver, line, guard.Created());
  if (line.VolumeSize) {
    TVolumeNaming naming;
    naming.Mode = smSplitting;
    naming.AdvancedNaming = line.AdvancedNaming;
    guard.SetSplitNaming(naming);
  }
  ApplyPassword(archiver, line, console);
  // A split archive takes one batch, when it is made: it is neither made of an existing
  // archive nor added to later.
  if (line.VolumeSize && !guard.Created()) {
    console.err << "vzip: " << line.Archive << " exists; a split archive is always new\n";
    return StatusError;
  }
  if (!line.ReuseFrom.empty() && !platform::FileExists(archiver.Options().ReuseFrom)) {
    console.err << "vzip: " << line.ReuseFrom << ": no such archive to reuse\n";
    return StatusError;
  }
  archiver.OpenArchive();
  if (archiver.SpanningMode() != smNone && !guard.Created()) {
    console.err << "vzip: " << line.Archive << " is a split archive; nothing can be added to it\n";
    return StatusError;
  }
  // Writing the directory anew would drop what a damaged archive still holds beyond it.
  if (SaidToBeDamaged(archiver, line, console))
    return StatusError;

  TWideStrings exclusions;
  for (const std::string& mask : line.ExclusionMasks)
    exclusions.push_back(Utf8ToWide(mask));
  std::vector<std::string> present;
  for (const std::string& path : line.Operands) {
    if (!HasWildcards(path) && !ExistsBelow(path, archiver.BaseDir()))
      archiver.AddProblem(path, "no such file or directory");
    else
      present.push_back(path);
  }
  archiver.BeginUpdate();
  const bool unmatched = ForEachMask(archiver, present, console, [&](const std::string& path) {
    archiver.AddFilesExcept(AddMaskOf(path, archiver.BaseDir()), AddAttributes(line), exclusions);
  });
  try {
    archiver.EndUpdate();
  } catch (const platform::Exception& e) {
    // A full disk, say: the archive is as it was, and what was skipped before is still said.
    if (progress)
      progress->Clear();
    Outcome(archiver, console);
    console.err << "vzip: " << e.what() << "\n";
    return StatusError;
  }
  // A new archive that would hold nothing is not left behind.
  if (!InterruptRequested() && !archiver.Aborted() &&
      !(guard.Created() && archiver.EntryCount() == 0))
    guard.Keep();
  if (!line.ReuseFrom.empty() && !line.Quiet)
    console.out << "copied " << archiver.ReusedEntries() << " unchanged "
                << (archiver.ReusedEntries() == 1 ? "entry" : "entries") << " from "
                << VisibleName(line.ReuseFrom) << "\n";
  return WithProblems(Outcome(archiver, console), unmatched);
}

int RunExtract(const TCommandLine& line, const TConsole& console) {
  const WideString destination =
      line.Destination.empty() ? platform::GetCurrentDir() : AbsolutePath(line.Destination);
  TCommandArchiver archiver;
  PrepareArchiver(archiver, line, console);
  ApplyPassword(archiver, line, console);
  if (!platform::ForceDirectories(destination)) {
    console.err << "vzip: cannot create directory " << WideToUtf8(destination) << "\n";
    return StatusError;
  }
  auto progress = MakeProgressLine(line, console, EntrySizes(archiver));
  archiver.ShowProgressOn(progress.get());
  const bool damaged = OpenForReading(archiver, line, console);
  archiver.SetBaseDir(destination);
  archiver.Options().CreateDirs = line.CreateDirs;
  if (line.Overwrite)
    archiver.Options().OverwriteMode = *line.Overwrite;
  archiver.SetExtractCorruptedFiles(line.KeepBroken);

  bool unmatched = false;
  try {
    unmatched = ForEachEntryMask(archiver, line, console, [&](const std::string& mask) {
      archiver.ExtractFiles(Utf8ToWide(mask), AnyEntryAttributes, WideString());
    });
  } catch (const platform::Exception& e) {
    // A full disk, say: the files written before it stay, and the summary names them.
    if (progress)
      progress->Clear();
    Outcome(archiver, console);
    console.err << "vzip: " << e.what() << "\n";
    ReportKept(archiver, console);
    return StatusError;
  }
  if (progress)
    progress->Clear();
  const int status = WithProblems(Outcome(archiver, console), damaged || unmatched);
  if (archiver.Aborted())
    ReportKept(archiver, console);
  return status;
}

int RunTest(const TCommandLine& line, const TConsole& console) {
  TCommandArchiver archiver;
  PrepareArchiver(archiver, line, console);
  ApplyPassword(archiver, line, console);
  auto progress = MakeProgressLine(line, console, EntrySizes(archiver));
  archiver.ShowProgressOn(progress.get());
  const bool damaged = OpenForReading(archiver, line, console);

  const bool unmatched = ForEachEntryMask(archiver, line, console, [&](const std::string& mask) {
    archiver.TestFiles(Utf8ToWide(mask), AnyEntryAttributes, WideString());
  });
  if (progress)
    progress->Clear();
  const std::size_t failed = archiver.Problems().size();
  const int status = WithProblems(Outcome(archiver, console), damaged || unmatched);
  if (!InterruptRequested())
    console.out << "Tested " << archiver.Tested()
                << " entries: " << archiver.Tested() - static_cast<std::int32_t>(failed) << " OK, "
                << failed << " failed\n";
  return status;
}

int RunList(const TCommandLine& line, const TConsole& console) {
  TCommandArchiver archiver;
  PrepareArchiver(archiver, line, console);
  const bool damaged = OpenForReading(archiver, line, console);
  const TListingSource listing = CatalogueListing(archiver.DirManager()->Items);
  if (line.Json)
    WriteJson(console.out, listing);
  else
    WriteListing(console.out, listing);
  return WithProblems(StatusDone, damaged);
}

// Opens an existing archive to change its entries; false, with the reason said, when it
// must be left as it is: a split archive, or a damaged one whose directory written anew
// would drop what it still holds.
bool OpenForChanging(TCommandArchiver& archiver, const TCommandLine& line,
                     const TConsole& console) {
  archiver.SetFileName(AbsolutePath(line.Archive));
  archiver.OpenArchive(OpenModeUpdate);
  if (archiver.SpanningMode() != smNone) {
    console.err << "vzip: " << VisibleName(line.Archive)
                << " is a split archive; its entries cannot be changed\n";
    return false;
  }
  return !SaidToBeDamaged(archiver, line, console);
}

int RunDelete(const TCommandLine& line, const TConsole& console) {
  TCommandArchiver archiver;
  PrepareArchiver(archiver, line, console);
  if (!OpenForChanging(archiver, line, console))
    return StatusError;
  const std::int32_t before = archiver.EntryCount();
  archiver.BeginUpdate();
  const bool unmatched =
      ForEachMask(archiver, line.Operands, console, [&](const std::string& mask) {
        archiver.DeleteFiles(Utf8ToWide(mask), WideString());
      });
  // Nothing to delete: the archive stays byte for byte as it is.
  if (archiver.Processed() == 0 || InterruptRequested() || archiver.Aborted()) {
    archiver.CancelUpdate();
    return WithProblems(Outcome(archiver, console), true);
  }
  archiver.EndUpdate();
  const int status = WithProblems(Outcome(archiver, console), unmatched);
  if (!InterruptRequested() && !archiver.CancelRequested()) {
    const std::int32_t deleted = before - archiver.EntryCount();
    console.out << "Deleted " << deleted << (deleted == 1 ? " entry, " : " entries, ")
                << archiver.EntryCount() << " left\n";
  }
  return status;
}

int RunRename(const TCommandLine& line, const TConsole& console) {
  TCommandArchiver archiver;
  PrepareArchiver(archiver, line, console);
  if (!OpenForChanging(archiver, line, console))
    return StatusError;
  archiver.BeginUpdate();
  try {
    for (std::size_t i = 0; i + 1 < line.Operands.size(); i += 2)
      archiver.RenameFile(Utf8ToWide(line.Operands[i]), Utf8ToWide(line.Operands[i + 1]));
  } catch (const EVZException&) {
    // All pairs or none: the archive stays as it is.
    archiver.CancelUpdate();
    throw;
  }
  archiver.EndUpdate();
  return Outcome(archiver, console);
}

// A rollback asked for where there is nothing to roll back is an error of its own.
bool JournalToRollBackMissing(const TCommandLine& line, const TConsole& console) {
  if (line.JournalAction != jaRollBack || line.Archive.empty() ||
      TRollbackJournal::AnyFor(AbsolutePath(line.Archive)))
    return false;
  console.err << "vzip: " << VisibleName(line.Archive) << ": no journal to roll back\n";
  return true;
}

int RunCommand(const TCommandLine& line, const TConsole& console) {
  // A code page that the system does not know would misname entries: said before any work.
  if (line.Command != TCommand::Help && line.Command != TCommand::Version)
    platform::CheckCodePages();
  if (JournalToRollBackMissing(line, console))
    return StatusError;
  switch (line.Command) {
  case TCommand::Add:
    return RunAdd(line, console);
  case TCommand::Extract:
    return RunExtract(line, console);
  case TCommand::List:
    return RunList(line, console);
  case TCommand::Test:
    return RunTest(line, console);
  case TCommand::Delete:
    return RunDelete(line, console);
  case TCommand::Rename:
    return RunRename(line, console);
  case TCommand::Version:
    console.out << VersionText();
    return StatusDone;
  case TCommand::Help:
    console.out << HelpText(line.HelpTopic);
    return StatusDone;
  }
  return StatusUsage;
}

} // namespace

int RunVzip(const std::vector<std::string>& args, const TConsole& console) {
  TCommandLine line;
  try {
    line = ParseCommandLine(args);
  } catch (const UsageError& e) {
    console.err << "vzip: " << e.what() << " (see vzip --help)\n";
    return StatusUsage;
  }
  TPromptScope prompts(line, console);
  int status;
  try {
    status = RunCommand(line, console);
  } catch (const UsageError& e) {
    console.err << "vzip: " << e.what() << " (see vzip --help)\n";
    status = StatusUsage;
  } catch (const platform::Exception& e) {
    // EVZException too: the engine's message, or the platform's with its path.
    console.err << "vzip: " << e.what() << "\n";
    status = StatusError;
  } catch (const std::exception& e) {
    console.err << "vzip: " << e.what() << "\n";
    status = StatusError;
  }
  if (InterruptRequested()) {
    console.err << "vzip: interrupted\n";
    return InterruptedStatus();
  }
  return status;
}

} // namespace vorlune::cli
