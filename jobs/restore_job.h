// A restore: the entries of a backup, or those of it chosen, brought back below a folder
// without overwriting newer work, and a true account of what came out and what was kept.
#pragma once

#include "jobs/archive_job.h"
#include "platform/filesystem.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

namespace vorlune {
struct TDirItem;
}

namespace vorlune::jobs {

// What happens to a file that already stands where an entry is to be restored. Nothing on
// disk is ever replaced but by one of these.
enum class TOverwritePolicy {
  opNever,   // every file on disk stays
  opIfNewer, // a file on disk as new as the archived one, or newer, stays; an older is replaced
  opAsk,     // as opIfNewer, but the person decides about an older file, or a link
  opAlways,  // every file on disk is replaced: a deliberate roll-back
};

// "never", "newer" or "always", as the command line names them; nothing for any other text.
std::optional<TOverwritePolicy> OverwritePolicyNamed(const QString& name);

// How an entry met a file that stood in its way.
enum class TConflictResult {
  crReplaced,  // the entry came out in its place
  crKeptNewer, // the file on disk is newer and stays
  crKeptSame,  // the file on disk has the archived date and stays
  crKept,      // the policy or the person kept the file on disk
  crKeptBoth,  // the entry came out beside it, under a name of its own
};

struct TConflict {
  QString Name; // the entry, as the engine shows it
  TConflictResult Result = TConflictResult::crKept;
  QString Detail; // why, or where the restored copy went
  // "name: detail", the entry's line in the summary.
  QString Line() const { return Name + QStringLiteral(": ") + Detail; }
  bool Kept() const {
    return Result != TConflictResult::crReplaced && Result != TConflictResult::crKeptBoth;
  }
};

struct TRestoreRequest {
  QString Archive;
  QString Target;   // made with its missing parents
  QStringList Only; // masks of stored names; one that names a folder takes its content
  // Stored names exactly as the catalogue holds them, as a person picked them; a folder's
  // (ending in '/') takes everything below it. With `Only` too, an entry either names is taken.
  QStringList Chosen;
  TOverwritePolicy Policy = TOverwritePolicy::opAsk;
  std::string Password; // tried first on encrypted entries when not empty
  // Asked once for a password when `Password` is empty and the archive holds an encrypted
  // entry: a store is opened only for a backup that needs it.
  std::function<std::string()> StoredPassword;
  TRunMode Mode = TRunMode::rmInteractive;
};

// How a restore ended.
struct TRestoreOutcome {
  TRunStatus Status = TRunStatus::rsOk;
  int Restored = 0; // entries that came out whole, beside a kept file too
  int Total = 0;    // entries asked for
  // The archive could not be opened or its catalogue not read: nothing was restored.
  bool Unreadable = false;
  // What is wrong with the archive's catalogue, one finding each; after a central directory
  // rebuilt from the local headers, entries may be missing from Total.
  QStringList Damage;
  // Entries that met a file on disk, in the order they came.
  QList<TConflict> Conflicts;
  // Entries left out or failed, each with its reason.
  QStringList Problems;
  // Why the restore could not run or stopped, in one line.
  QString Error;

  // What the user is told: the success text only when every entry came out of a sound
  // archive and met nothing on disk; otherwise the counts, then each entry that met a file
  // on disk, then each entry left out, with its reason.
  QString Summary() const;
  bool Damaged() const { return !Damage.isEmpty(); }
  // Entries kept on disk as they were.
  int Kept() const;
  // Everything asked for came out or was kept by the policy or the person.
  bool Complete() const;
};

class TRestoreJob : public TArchiveJob {
public:
  TRestoreJob();

  // Restores what `request` asks for. Never raises.
  TRestoreOutcome Run(const TRestoreRequest& request);
  // The restore page's run: every entry of `archivePath` into `targetDirectory`, newer work
  // kept and the person asked about older files, after both paths are shown; the person is
  // also asked about passwords that `password` (when given) does not answer.
  TRestoreOutcome Run(const QString& archivePath, const QString& targetDirectory,
                      const std::string& password = {});

private:
  void Extract(const TRestoreRequest& request, TRestoreOutcome& outcome);
  bool Selected(const WideString& name) const;
  const TDirItem* ItemConfirmed(const WideString& name);
  void ConfirmEntry(const WideString& name, bool& confirm);
  void ConfirmOverwrite(const WideString& name, WideString& path, bool& confirm);
  // What to do with `existing`, which stands at `path` where `item` goes; Keep both changes
  // `path`.
  TConflict Decide(const TDirItem& item, const platform::TFileInfo& existing,
                   const WideString& name, WideString& path);
  platform::TPromptResult Ask(const QString& question);
  void EntryDone(const WideString& name);

  TRestoreRequest request_;
  std::unordered_set<WideString>
      chosen_;              // request_.Chosen, looked up once per entry and per folder above it
  bool showPaths_ = false;  // the page's boxes with the archive and the folder, once opened
  std::int32_t cursor_ = 0; // where the entry in hand is looked for in the catalogue
  const TDirItem* current_ = nullptr;             // the entry in hand
  std::optional<TConflict> conflict_;             // what the entry in hand met, until it is done
  std::optional<platform::TPromptResult> forAll_; // an answer given for every later file
  QList<TConflict> conflicts_;
};

// `path` with " (restored)" before its extension, or " (restored 2)" and on while that name
// is taken too.
WideString RestoredCopyName(const WideString& path);

} // namespace vorlune::jobs
