#include "app/backup_plan.h"

#include "app/text_functions.h"
#include "jobs/locale_formats.h"
#include "jobs/remote_copy.h"
#include "platform/exceptions.h"
#include "platform/ini_file.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlune::app {

namespace {

const std::string Section = "Backup";

// The keys of section "Backup". "Keep" holds the period's index, "Type" the source kind's.
namespace key {
const std::string File = "File";
const std::string Directory = "Directory";
const std::string ToDirectory = "ToDirectory";
const std::string ZipName = "ZipName";
const std::string Keep = "Keep";
const std::string Auto = "Auto";
const std::string AutoTime = "Auto_Time";
const std::string Type = "Type";
const std::string AutoMinimize = "AutoMinimize";
const std::string Verify = "Verify";
const std::string CatchUp = "CatchUp";
const std::string Encrypt = "Encrypt";
const std::string Remote = "Remote";
const std::string RemoteTimeLimit = "RemoteTimeLimit";
const std::string ReuseUnchanged = "ReuseUnchanged";
const std::string KeepArchives = "KeepArchives";
const std::string KeepMegabytes = "KeepMegabytes";
// The folders backed up beside "Directory": their count, and each as "Directory1" … in order.
const std::string MoreDirectories = "Directories";
const std::string MoreDirectory = "Directory";
const std::string Exclude = "Exclude";
// Written by versions before "Exclude", with '|' between the masks; read while "Exclude" is
// absent.
const std::string OldExclusions = "Exclusions";
} // namespace key

const QChar ExclusionSeparator = u';';
const QChar OldExclusionSeparator = u'|';
// Stands for a key that the file does not hold.
const std::string Absent = "\x01";

QString ReadText(const platform::TIniFile& ini, const std::string& name) {
  return QString::fromStdString(ini.ReadString(Section, name, ""));
}

void WriteText(platform::TIniFile& ini, const std::string& name, const QString& value) {
  ini.WriteString(Section, name, value.toStdString());
}

bool KnownPeriod(TPeriod period) {
  const int index = static_cast<int>(period);
  return index >= 0 && index < PeriodNames().size();
}

bool KnownKind(TSourceKind kind) {
  return kind == TSourceKind::skFile || kind == TSourceKind::skDirectory;
}

void Add(std::vector<TPlanProblem>& problems, TPlanField field, const QString& text) {
  if (!text.isEmpty())
    problems.push_back({field, text});
}

std::string ReadWhole(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folder's entry of the renamed file reaches the disk too.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  ::fsync(fd);
  ::close(fd);
}

// Owns the temporary file beside the settings file until it has taken the settings file's
// place.
class TReplacement {
public:
  explicit TReplacement(const std::string& fileName) : target_(fileName) {
    std::string pattern = fileName + ".XXXXXX";
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0)
      throw platform::EOSError("Cannot write settings file", fileName, errno);
    name_ = pattern;
  }
  ~TReplacement() {
    if (fd_ >= 0)
      ::close(fd_);
    if (!name_.empty())
      ::unlink(name_.c_str());
  }
  TReplacement(const TReplacement&) = delete;
  TReplacement& operator=(const TReplacement&) = delete;

  const std::string& Name() const { return name_; }

  // Puts the temporary file, flushed to the disk, in place of the settings file, with the
  // settings file's permissions.
  void Commit(mode_t mode) {
    ::fchmod(fd_, mode);
    if (::fsync(fd_) != 0)
      throw platform::EOSError("Cannot write settings file", target_, errno);
    ::close(fd_);
    fd_ = -1;
    if (::rename(name_.c_str(), target_.c_str()) != 0)
      throw platform::EOSError("Cannot write settings file", target_, errno);
    name_.clear();
    SyncFolder(QFileInfo(QString::fromStdString(target_)).absolutePath().toStdString());
  }

private:
  std::string target_;
  std::string name_;
  int fd_ = -1;
};

// The settings file's permissions, and a refusal when the user may not write it (the profile
// functions refuse a read-only file whoever asks).
mode_t CheckedMode(const std::string& fileName) {
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0)
    return 0644;
  if (!(info.st_mode & S_IWUSR))
    throw platform::EOSError("Cannot write settings file", fileName, EACCES);
  return info.st_mode & 07777;
}

void WriteKeys(platform::TIniFile& ini, const BackupPlan& plan) {
  WriteText(ini, key::File, plan.SourceFile);
  WriteText(ini, key::Directory, plan.SourceDirectory);
  WriteText(ini, key::ToDirectory, plan.Target);
  WriteText(ini, key::ZipName, plan.BaseName());
  ini.WriteInteger(Section, key::Keep, static_cast<int>(plan.Period));
  ini.WriteBool(Section, key::Auto, plan.Daily);
  if (plan.DailyTime.isValid())
    WriteText(ini, key::AutoTime, TimeToText(plan.DailyTime));
  ini.WriteInteger(Section, key::Type, static_cast<int>(plan.SourceKind));
  ini.WriteBool(Section, key::AutoMinimize, plan.AutoMinimize);
  ini.WriteBool(Section, key::Verify, plan.Verify);
  ini.WriteBool(Section, key::CatchUp, plan.CatchUp);
  ini.WriteBool(Section, key::Encrypt, plan.Encrypt);
  WriteText(ini, key::Remote, plan.Remote);
  ini.WriteInteger(Section, key::RemoteTimeLimit, plan.RemoteTimeLimit);
  ini.WriteBool(Section, key::ReuseUnchanged, plan.ReuseUnchanged);
  ini.WriteInteger(Section, key::KeepArchives, plan.KeepArchives);
  ini.WriteInteger(Section, key::KeepMegabytes, plan.KeepMegabytes);
  ini.WriteInteger(Section, key::MoreDirectories, static_cast<int>(plan.MoreDirectories.size()));
  for (qsizetype i = 0; i < plan.MoreDirectories.size(); ++i)
    WriteText(ini, key::MoreDirectory + std::to_string(i + 1), plan.MoreDirectories[i]);
  WriteText(ini, key::Exclude, ExclusionsText(plan.Exclusions));
}

bool IsMask(const QString& entry) {
  return entry.contains(u'*') || entry.contains(u'?');
}

// `path` cleaned, with its links resolved when it exists, so that a folder reached through a
// link or written with ".." is still known to lie below the source.
QString ComparablePath(const QString& path) {
  const QString clean = QDir::cleanPath(QDir(path).absolutePath());
  const QString canonical = QFileInfo(clean).canonicalFilePath();
  return canonical.isEmpty() ? clean : canonical;
}

// The part of `entry` below `source`, when the entry names something below it.
std::optional<QString> PathBelow(const QString& entry, const QString& source) {
  if (QDir::isRelativePath(entry)) {
    const QString inside = QDir::cleanPath(entry);
    if (inside == ".." || inside.startsWith("../") || inside == ".")
      return std::nullopt;
    return inside;
  }
  const QString root = ComparablePath(source);
  const QString rootPrefix = root.endsWith(u'/') ? root : root + u'/';
  const QString path = ComparablePath(entry);
  if (!path.startsWith(rootPrefix) || path.size() == rootPrefix.size())
    return std::nullopt;
  return path.mid(rootPrefix.size());
}

} // namespace

const QStringList& PeriodNames() {
  static const QStringList names{"-", "7 Days", "30 Days", "365 Days", "All Keep"};
  return names;
}

QString PeriodExplanation(TPeriod period, const QString& baseName, const QDate& today) {
  jobs::TBackupInputs inputs;
  inputs.baseName = baseName;
  inputs.periodIndex = static_cast<int>(period);
  const auto name = [&](const QDate& date) {
    return jobs::ArchiveBaseName(inputs) + jobs::PeriodSuffix(inputs.periodIndex, date) + ".zip";
  };
  const QString names = name(today) + ", " + name(today.addDays(1)) + " …";
  switch (period) {
  case TPeriod::pdSingle:
    return "One archive, replaced by every run: " + name(today) + ".";
  case TPeriod::pdWeekday:
    return "One archive per weekday, kept 7 days: " + names;
  case TPeriod::pdMonthDay:
    return "One archive per day of the month, kept about 30 days: " + names;
  case TPeriod::pdYearDay:
    return "One archive per calendar day, kept a year: " + names;
  case TPeriod::pdForever:
    return "One archive per date, kept for ever: " + names;
  }
  return {};
}

void BackupPlan::ChooseSource(const QString& path, TSourceKind asked) {
  const std::optional<TSourceKind> found = asked == SourceKind ? KindAt(path) : std::nullopt;
  (found.value_or(asked) == TSourceKind::skFile ? SourceFile : SourceDirectory) = path;
  if (found)
    SourceKind = *found;
}

QString BackupPlan::Source() const {
  return SourceKind == TSourceKind::skFile ? SourceFile : SourceDirectory;
}

QStringList BackupPlan::Directories() const {
  QStringList directories{SourceDirectory};
  for (const QString& more : MoreDirectories)
    if (!more.trimmed().isEmpty())
      directories << more;
  return directories;
}

QString BackupPlan::BaseName() const {
  return DeriveZipName(Source(), SourceKind == TSourceKind::skFile ? 0 : 1);
}

QString BackupPlan::RestoreLocation() const {
  if (SourceKind == TSourceKind::skFile)
    return SourceFile.trimmed().isEmpty() ? QString() : QFileInfo(SourceFile).absolutePath();
  const QStringList directories = Directories();
  if (directories.size() == 1)
    return SourceDirectory;
  const QStringList names = jobs::TopFolderNames(directories);
  QString parent;
  for (qsizetype i = 0; i < directories.size(); ++i) {
    const QFileInfo folder(QDir::cleanPath(directories[i]));
    if (folder.fileName() != names[i] || (i > 0 && folder.absolutePath() != parent))
      return {};
    parent = folder.absolutePath();
  }
  return parent;
}

std::vector<TPlanProblem> BackupPlan::Problems() const {
  std::vector<TPlanProblem> problems = RunProblems();
  if (!DailyTime.isValid())
    Add(problems, TPlanField::pfDailyTime,
        "The daily time must be a time of day from 00:00 to 23:59.");
  return problems;
}

std::vector<TPlanProblem> BackupPlan::RunProblems() const {
  std::vector<TPlanProblem> problems;
  const jobs::TBackupInputs inputs = Inputs();
  Add(problems, KnownKind(SourceKind) ? TPlanField::pfSource : TPlanField::pfSourceKind,
      jobs::SourceRefusal(inputs));
  Add(problems, TPlanField::pfExclusions, ExclusionRefusal());
  Add(problems, TPlanField::pfTarget, jobs::TargetRefusal(inputs));
  if (!KnownPeriod(Period))
    Add(problems, TPlanField::pfPeriod,
        "The period must be one of " + PeriodNames().mid(0, PeriodNames().size() - 1).join(", ") +
            " or " + PeriodNames().back() + ".");
  Add(problems, TPlanField::pfRemote, RemoteRefusal(Remote));
  return problems;
}

QString RemoteRefusal(const QString& remote) {
  return jobs::SecretRefusal(remote);
}

bool BackupPlan::TargetInsideSource() const {
  return !jobs::TargetExclusions(Inputs()).isEmpty();
}

// Only a directory backup searches; a file backup has nothing to leave out.
QString BackupPlan::ExclusionRefusal() const {
  if (SourceKind != TSourceKind::skDirectory || SourceDirectory.trimmed().isEmpty())
    return {};
  const QStringList directories = Directories();
  QStringList refused;
  for (const QString& entry : Exclusions) {
    const auto below = [&](const QString& source) { return PathBelow(entry, source).has_value(); };
    if (!IsMask(entry) && std::none_of(directories.begin(), directories.end(), below))
      refused << "\"" + entry + "\"";
  }
  if (refused.isEmpty())
    return {};
  return (refused.size() == 1 ? "The exclusion " + refused.front() + " is not"
                              : "The exclusions " + refused.join(", ") + " are not") +
         " below the folder backed up: give a folder inside \"" + SourceDirectory +
         "\" or a mask such as *.log.";
}

// A path becomes the full path the search builds: the entry itself for a file or a folder's
// own entry, and the path with "/*.*" for everything below a folder, at any depth.
QStringList BackupPlan::ExclusionMasks() const {
  if (SourceKind != TSourceKind::skDirectory || SourceDirectory.trimmed().isEmpty())
    return {};
  QStringList masks;
  for (const QString& entry : Exclusions) {
    if (IsMask(entry)) {
      masks << entry;
      continue;
    }
    // A relative path counts in each folder of the plan.
    for (const QString& source : Directories()) {
      const QString written = QDir::cleanPath(source);
      const QString prefix = written.endsWith(u'/') ? written : written + u'/';
      if (const std::optional<QString> inside = PathBelow(entry, source))
        masks << prefix + *inside << prefix + *inside + "/*.*";
    }
  }
  return masks;
}

jobs::TBackupInputs BackupPlan::Inputs() const {
  jobs::TBackupInputs inputs;
  inputs.typeIndex = static_cast<int>(SourceKind);
  inputs.sourceFile = SourceFile;
  inputs.sourceDirectory = SourceDirectory;
  if (SourceKind == TSourceKind::skDirectory)
    inputs.moreDirectories = MoreDirectories;
  inputs.targetDirectory = Target;
  inputs.baseName = BaseName();
  inputs.periodIndex = static_cast<int>(Period);
  inputs.verify = Verify;
  inputs.reuse = ReuseUnchanged;
  inputs.keepArchives = KeepArchives;
  inputs.keepBytes = static_cast<qint64>(KeepMegabytes) * 1024 * 1024;
  inputs.exclusions = ExclusionMasks();
  inputs.refusal = ExclusionRefusal();
  inputs.remote = Remote.trimmed();
  inputs.remoteTimeLimitMinutes = RemoteTimeLimit;
  return inputs;
}

QString ProblemsOf(const std::vector<TPlanProblem>& problems, TPlanField field) {
  QStringList texts;
  for (const TPlanProblem& problem : problems)
    if (problem.Field == field)
      texts << problem.Text;
  return texts.join(u'\n');
}

QString ExclusionsText(const QStringList& exclusions) {
  return exclusions.join(ExclusionSeparator);
}

QStringList ExclusionsOf(const QString& text) {
  QStringList entries;
  for (const QString& entry : text.split(ExclusionSeparator)) {
    const QString trimmed = entry.trimmed();
    if (!trimmed.isEmpty())
      entries << trimmed;
  }
  return entries;
}

std::optional<TSourceKind> KindAt(const QString& path) {
  if (path.trimmed().isEmpty())
    return std::nullopt;
  const QFileInfo info(path);
  if (!info.exists())
    return std::nullopt;
  return info.isDir() ? TSourceKind::skDirectory : TSourceKind::skFile;
}

BackupPlan LoadPlan(const QString& iniFileName) {
  const platform::TIniFile ini(iniFileName.toStdString());
  BackupPlan plan;
  plan.SourceFile = ReadText(ini, key::File);
  plan.SourceDirectory = ReadText(ini, key::Directory);
  plan.Target = ReadText(ini, key::ToDirectory);
  const int keep = ini.ReadInteger(Section, key::Keep, static_cast<int>(plan.Period));
  plan.Period = static_cast<TPeriod>(keep == -1 ? 0 : keep);
  plan.Daily = ini.ReadBool(Section, key::Auto, plan.Daily);
  const QString time = ReadText(ini, key::AutoTime);
  if (!time.trimmed().isEmpty())
    plan.DailyTime = TextToTime(time).value_or(QTime());
  plan.SourceKind = static_cast<TSourceKind>(ini.ReadInteger(Section, key::Type, 1));
  plan.AutoMinimize = ini.ReadBool(Section, key::AutoMinimize, plan.AutoMinimize);
  plan.Verify = ini.ReadBool(Section, key::Verify, plan.Verify);
  plan.CatchUp = ini.ReadBool(Section, key::CatchUp, plan.CatchUp);
  plan.Encrypt = ini.ReadBool(Section, key::Encrypt, plan.Encrypt);
  plan.Remote = ReadText(ini, key::Remote).trimmed();
  plan.RemoteTimeLimit = std::max(0, ini.ReadInteger(Section, key::RemoteTimeLimit, 0));
  plan.ReuseUnchanged = ini.ReadBool(Section, key::ReuseUnchanged, plan.ReuseUnchanged);
  plan.KeepArchives = std::max(0, ini.ReadInteger(Section, key::KeepArchives, 0));
  plan.KeepMegabytes = std::max(0, ini.ReadInteger(Section, key::KeepMegabytes, 0));
  const int more = ini.ReadInteger(Section, key::MoreDirectories, 0);
  for (int i = 1; i <= more; ++i)
    plan.MoreDirectories << ReadText(ini, key::MoreDirectory + std::to_string(i));
  const std::string exclude = ini.ReadString(Section, key::Exclude, Absent);
  if (exclude != Absent)
    plan.Exclusions = ExclusionsOf(QString::fromStdString(exclude));
  else
    plan.Exclusions = ExclusionsOf(
        ReadText(ini, key::OldExclusions).replace(OldExclusionSeparator, ExclusionSeparator));
  return plan;
}

// The keys are written into a copy of the file through the INI layer, so that the file keeps
// its form, its comments and the keys of others; the copy then takes the file's place.
void SavePlan(const QString& iniFileName, const BackupPlan& plan) {
  const std::string fileName = iniFileName.toStdString();
  const mode_t mode = CheckedMode(fileName);
  TReplacement replacement(fileName);
  {
    std::ofstream copy(replacement.Name(), std::ios::binary | std::ios::trunc);
    copy << ReadWhole(fileName);
    if (!copy.flush())
      throw platform::EOSError("Cannot write settings file", replacement.Name(), errno);
  }
  platform::TIniFile ini(replacement.Name());
  WriteKeys(ini, plan);
  replacement.Commit(mode);
}

QString TimeToText(const QTime& time, const QLocale& locale) {
  return locale.toString(time, jobs::LongTimeFormat(locale));
}

std::optional<QTime> TextToTime(const QString& text, const QLocale& locale) {
  for (const QString& format :
       {jobs::LongTimeFormat(locale), locale.timeFormat(QLocale::ShortFormat),
        QStringLiteral("HH:mm:ss"), QStringLiteral("HH:mm")}) {
    const QTime time = locale.toTime(text.trimmed(), format);
    if (time.isValid())
      return time;
  }
  return std::nullopt;
}

} // namespace vorlune::app
