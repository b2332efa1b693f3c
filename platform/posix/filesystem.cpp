#include "platform/filesystem.h"

#include "platform/directory_handle.h"
#include "platform/exceptions.h"
#include "platform/file_descriptor.h"
#include "platform/file_stream.h"
#include "platform/filesystem_shared.h"
#include "platform/paths.h"
#include "platform/user_dirs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace vorlune::platform {

namespace {

std::string Native(std::u16string_view path) {
  return WideToUtf8(path);
}

// Makes what was written to `path` (a file, or a directory's entries) durable.
void FlushPath(const std::string& path, int flags) {
  const TFileDescriptor fd(open(path.c_str(), flags | O_CLOEXEC));
  if (!fd.Valid())
    throw EOSError("Cannot open", path, errno);
  // Some file systems cannot flush a directory; what they hold is as durable as it gets.
  if (fsync(fd.Get()) != 0 && errno != EINVAL)
    throw EOSError("Cannot flush", path, errno);
}

// The last step of `path`, ignoring a trailing separator.
WideString LastStep(const WideString& path) {
  return ExtractFileName(ExcludeTrailingPathDelimiter(path));
}

std::uint32_t AttributesOf(std::u16string_view name, const struct stat& status) {
  std::uint32_t attributes = 0;
  if (S_ISDIR(status.st_mode))
    attributes |= faDirectory;
  else if (S_ISREG(status.st_mode))
    attributes |= faArchive;
  if (!(status.st_mode & S_IWUSR))
    attributes |= faReadOnly;
  if (!name.empty() && name.front() == u'.' && !IsDotOrDotDot(name))
    attributes |= faHidden;
  return attributes;
}

TFileInfo InfoOf(std::u16string_view name, const struct stat& status) {
  TFileInfo info;
  info.Attr = AttributesOf(name, status);
  info.Mode = status.st_mode;
  info.Size = S_ISDIR(status.st_mode) ? 0 : status.st_size;
  info.LastWriteTime = status.st_mtime;
  return info;
}

bool IsRoot(const WideString& directory) {
  return ExpandFileName(directory) == u"/";
}

// `path`, or its nearest existing parent, as stat tells it.
bool StatNearestExisting(const WideString& path, struct stat& status) {
  WideString current = ExpandFileName(path);
  while (stat(Native(current).c_str(), &status) != 0) {
    if (current == u"/")
      return false;
    current = ExtractFilePath(ExcludeTrailingPathDelimiter(current));
  }
  return true;
}

// The removable flag lives on the whole disk; a partition's sysfs directory sits below it.
bool BlockDeviceIsRemovable(dev_t device) {
  std::string deviceDir =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + "/";
  std::string diskDir =
      access((deviceDir + "partition").c_str(), F_OK) == 0 ? deviceDir + "../" : deviceDir;
  std::ifstream flag(diskDir + "removable");
  char value = 0;
  return flag.get(value) && value == '1';
}

} // namespace

TFileDescriptor CreateUniqueFile(const WideString& stem, std::uint32_t mode, WideString& path) {
  constexpr int Attempts = 100;
  int error = EEXIST;
  for (int attempt = 0; attempt < Attempts && error == EEXIST; ++attempt) {
    path = stem + RandomSuffix();
    TFileDescriptor fd(open(Native(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                            static_cast<mode_t>(mode)));
    if (fd.Valid())
      return fd;
    error = errno;
  }
  throw EOSError("Cannot create file", Native(stem), error);
}

namespace {

// Creates a new empty file named `stem` plus a unique suffix, exclusively, and returns its
// path; raises EOSError.
WideString CreateUniquePath(const WideString& stem, mode_t mode) {
  WideString path;
  CreateUniqueFile(stem, mode, path);
  return path;
}

} // namespace

std::optional<TFileInfo> GetFileInfo(const WideString& path) {
  struct stat status;
  if (stat(Native(path).c_str(), &status) != 0)
    return std::nullopt;
  return InfoOf(LastStep(path), status);
}

std::optional<TFileInfo> GetLinkInfo(const WideString& path) {
  struct stat status;
  if (lstat(Native(path).c_str(), &status) != 0)
    return std::nullopt;
  return InfoOf(LastStep(path), status);
}

std::optional<std::string> ReadLinkTarget(const WideString& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = readlink(Native(path).c_str(), target.data(), target.size());
  if (length < 0 || static_cast<std::size_t>(length) >= target.size())
    return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  return target;
}

void ReplaceWithLink(const std::string& target, const WideString& path) {
  // Made under a name of its own beside the path, then renamed over it: whatever stood there
  // is replaced, never followed.
  constexpr int Attempts = 100;
  const WideString stem = ExtractFilePath(path) + u".vz";
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    const WideString temporary = stem + RandomSuffix();
    if (symlink(target.c_str(), Native(temporary).c_str()) != 0) {
      if (errno == EEXIST)
        continue;
      throw EOSError("Cannot create link", Native(path), errno);
    }
    if (rename(Native(temporary).c_str(), Native(path).c_str()) != 0) {
      const int error = errno;
      unlink(Native(temporary).c_str());
      throw EOSError("Cannot create link", Native(path), error);
    }
    return;
  }
  throw EOSError("Cannot create link", Native(path), EEXIST);
}

bool TFileFinder::FindFirst(const WideString& mask, std::uint32_t attributes, TSearchRec& rec) {
  FindClose();
  directory_ = ExtractFilePath(mask);
  pattern_ = WideLowerCase(ExtractFileName(mask));
  attributes_ = attributes;
  dir_ = opendir(directory_.empty() ? "." : Native(directory_).c_str());
  if (!dir_)
    return false;
  dots_ = IsRoot(directory_) ? 0 : 2;
  return Advance(rec);
}

void TFileFinder::FindClose() {
  if (dir_)
    closedir(static_cast<DIR*>(dir_));
  dir_ = nullptr;
  dots_ = 0;
}

// Moves to the next entry that matches and is wanted; closes the handle at the end.
bool TFileFinder::Advance(TSearchRec& rec) {
  DIR* dir = static_cast<DIR*>(dir_);
  while (true) {
    std::string name;
    if (dots_ > 0) {
      name = dots_ == 2 ? "." : "..";
      --dots_;
    } else if (dirent* entry = readdir(dir)) {
      name = entry->d_name;
      if (name == "." || name == "..")
        continue;
    } else {
      FindClose();
      return false;
    }

    WideString wideName = Utf8ToWide(name);
    if (!NameMatches(wideName, pattern_))
      continue;
    struct stat linkStatus;
    // Entries can vanish between the listing and the look.
    if (fstatat(dirfd(dir), name.c_str(), &linkStatus, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    const bool isLink = S_ISLNK(linkStatus.st_mode);
    struct stat status;
    // A link that leads nowhere is described by itself.
    if (!isLink || fstatat(dirfd(dir), name.c_str(), &status, 0) != 0)
      status = linkStatus;
    TFileInfo info = InfoOf(wideName, status);
    if (!IsWanted(info.Attr, attributes_))
      continue;

    rec.Name = std::move(wideName);
    rec.Attr = info.Attr;
    rec.Mode = info.Mode;
    rec.Size = info.Size;
    rec.LastWriteTime = info.LastWriteTime;
    rec.IsLink = isLink;
    return true;
  }
}

WideString GetCurrentDir() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? Utf8ToWide(buffer) : WideString();
}

bool SetCurrentDir(const WideString& path) {
  return chdir(Native(path).c_str()) == 0;
}

bool CreateDir(const WideString& path) {
  return mkdir(Native(path).c_str(), 0777) == 0;
}

bool ForceDirectories(const WideString& path) {
  std::string native = Native(path);
  if (native.empty())
    return false;
  if (DirectoryExists(path))
    return true;
  // Parents that already exist, or that another process creates meanwhile, are fine.
  for (std::size_t delimiter = native.find('/', 1); delimiter != std::string::npos;
       delimiter = native.find('/', delimiter + 1))
    mkdir(native.substr(0, delimiter).c_str(), 0777);
  mkdir(native.c_str(), 0777);
  return DirectoryExists(path);
}

void MakeDirectories(const WideString& path) {
  const std::string native = Native(path);
  if (native.empty())
    throw EOSError("Cannot create directory", native, ENOENT);
  for (std::size_t end = native.find('/', 1);; end = native.find('/', end + 1)) {
    const std::string level = native.substr(0, end);
    // Levels that exist already, or that another process makes meanwhile, are fine.
    if (mkdir(level.c_str(), 0777) != 0 && errno != EEXIST)
      throw EOSError("Cannot create directory", level, errno);
    if (!DirectoryExists(Utf8ToWide(level)))
      throw EOSError("Cannot create directory", level, ENOTDIR);
    if (end == std::string::npos)
      return;
  }
}

bool DeleteFile(const WideString& path) {
  return unlink(Native(path).c_str()) == 0;
}

bool RemoveDir(const WideString& path) {
  return rmdir(Native(path).c_str()) == 0;
}

bool RenameFile(const WideString& oldName, const WideString& newName) {
  std::string from = Native(oldName), to = Native(newName);
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS)
    return false;
  // File systems without RENAME_NOREPLACE: look first, then rename.
  struct stat status;
  if (lstat(to.c_str(), &status) == 0)
    return false;
  return rename(from.c_str(), to.c_str()) == 0;
}

std::string ReadProblem(const WideString& path) {
  const TFileDescriptor fd(open(Native(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  return fd.Valid() ? std::string() : SystemMessage(errno);
}

void ReplaceFile(const WideString& source, const WideString& target) {
  // The new file's bytes reach the disk before the name points at them.
  FlushPath(Native(source), O_RDONLY);
  RenameReplacing(source, target);
  FlushDirectoryOf(target);
}

void FlushDirectoryOf(const WideString& path) {
  const std::string directory = Native(ExtractFilePath(path));
  FlushPath(directory.empty() ? "." : directory, O_RDONLY | O_DIRECTORY);
}

void RenameReplacing(const WideString& source, const WideString& target) {
  const std::string from = Native(source), to = Native(target);
  if (rename(from.c_str(), to.c_str()) != 0)
    throw EOSError("Cannot replace file", to, errno);
}

bool DeleteFileIfUnused(const WideString& path) {
  const std::string name = Native(path);
  const TFileDescriptor fd(open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // Unlinked while the lock is held, so a writer cannot take the file between the two.
  return fd.Valid() && flock(fd.Get(), LOCK_EX | LOCK_NB) == 0 && unlink(name.c_str()) == 0;
}

bool SetFileLastWriteTime(const WideString& path, std::int64_t unixTime) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unixTime), 0}};
  return utimensat(AT_FDCWD, Native(path).c_str(), times, 0) == 0;
}

bool SetFileAttributes(const WideString& path, std::uint32_t attributes) {
  std::string native = Native(path);
  struct stat status;
  if (stat(native.c_str(), &status) != 0)
    return false;
  return chmod(native.c_str(), ModeWithAttributes(status.st_mode, attributes)) == 0;
}

bool SetFileMode(const WideString& path, std::uint32_t mode) {
  return chmod(Native(path).c_str(), mode & 07777) == 0;
}

WideString ExistingFileName(const WideString& path) {
  if (FileExists(path))
    return path;
  const WideString directory = ExtractFilePath(path);
  const WideString wanted = WideLowerCase(ExtractFileName(path));
  DIR* dir = opendir(directory.empty() ? "." : Native(directory).c_str());
  if (!dir)
    return path;
  WideString found;
  while (const dirent* entry = readdir(dir)) {
    WideString name = Utf8ToWide(entry->d_name);
    if (WideLowerCase(name) == wanted && (found.empty() || name < found) &&
        FileExists(directory + name))
      found = std::move(name);
  }
  closedir(dir);
  return found.empty() ? path : directory + found;
}

std::uint32_t EffectiveUserId() {
  return static_cast<std::uint32_t>(geteuid());
}

WideString SystemTempDir() {
  const char* directory = std::getenv("TMPDIR");
  return directory && *directory ? Utf8ToWide(directory) : WideString(u"/tmp");
}

WideString OwnJournalDirectory(bool make) {
  const std::string home = HomeDirectory();
  struct stat status;
  // A home that is not the user's (nobody's /nonexistent, root's home for another user) holds
  // nothing of theirs.
  if (home.empty() || stat(home.c_str(), &status) != 0 || status.st_uid != geteuid())
    return {};
  const std::string directory = StateHome() + "/vorlune/journals";
  const bool existed = DirectoryExists(Utf8ToWide(directory));
  if (!existed && (!make || !ForceDirectories(Utf8ToWide(directory))))
    return {};
  // The folder itself, no link, and the user's own. One that others could write may have lost
  // or had journals put in it: it is refused. One just made is closed to everyone else.
  if (lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != geteuid() || (existed && (status.st_mode & 022) != 0) ||
      ((status.st_mode & 077) != 0 && chmod(directory.c_str(), 0700) != 0))
    return {};
  return Utf8ToWide(directory);
}

WideString CreateTempFile(const WideString& directory, const WideString& prefix) {
  return CreateUniquePath(
      IncludeTrailingPathDelimiter(directory.empty() ? SystemTempDir() : directory) + prefix, 0600);
}

bool SystemIsRemovableDrive(const WideString& path) {
  struct stat status;
  return StatNearestExisting(path, status) && BlockDeviceIsRemovable(status.st_dev);
}

bool SystemIsFloppyDrive(const WideString& path) {
  constexpr unsigned FloppyMajor = 2; // the kernel's number of floppy block devices
  struct stat status;
  return StatNearestExisting(path, status) && major(status.st_dev) == FloppyMajor;
}

std::int64_t FileSizeLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(INT64_MAX))
    return -1;
  return static_cast<std::int64_t>(limit.rlim_cur);
}

std::int64_t SystemDiskFree(const WideString& path) {
  WideString directory = DirectoryExists(path) ? path : ExtractFilePath(path);
  struct statvfs status;
  if (statvfs(directory.empty() ? "." : Native(directory).c_str(), &status) != 0)
    return -1;
  return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
}

bool LabelVolume(const WideString&, const WideString&) {
  return false;
}

namespace {

// Opens a directory only to reach names below it: no read permission is needed.
#ifdef O_PATH
constexpr int DirectoryOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int DirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Below a held directory no path is walked, but what is made there stays reachable by its
// path, for other programs and the next run, as it would be if made by path.
bool FitsPathLimit(const WideString& path) {
  return Native(path).size() < PATH_MAX;
}

} // namespace

TDirectoryHandle TDirectoryHandle::Open(const WideString& path) {
  TFileDescriptor fd(open(path.empty() ? "." : Native(path).c_str(), DirectoryOpenFlags));
  if (!fd.Valid())
    return {};
  return {path.empty() ? WideString() : IncludeTrailingPathDelimiter(path), std::move(fd)};
}

TDirectoryHandle TDirectoryHandle::Duplicate() const {
  if (!valid_)
    return {};
  TFileDescriptor fd(fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0));
  if (!fd.Valid())
    return {};
  return {path_, std::move(fd)};
}

bool TDirectoryHandle::SameFileSystemAs(const TDirectoryHandle& other) const {
  struct stat mine;
  struct stat theirs;
  return valid_ && other.valid_ && fstat(fd_.Get(), &mine) == 0 &&
         fstat(other.fd_.Get(), &theirs) == 0 && mine.st_dev == theirs.st_dev;
}

TDirectoryHandle TDirectoryHandle::OpenChild(const WideString& name, bool create,
                                             bool& isLink) const {
  isLink = false;
  if (!FitsPathLimit(path_ + name)) {
    errno = ENAMETOOLONG;
    return {};
  }
  const std::string native = Native(name);
  TFileDescriptor fd(openat(fd_.Get(), native.c_str(), DirectoryOpenFlags | O_NOFOLLOW));
  // Another process may make it meanwhile: the open after the attempt decides.
  if (!fd.Valid() && errno == ENOENT && create) {
    mkdirat(fd_.Get(), native.c_str(), 0777);
    fd = TFileDescriptor(openat(fd_.Get(), native.c_str(), DirectoryOpenFlags | O_NOFOLLOW));
  }
  if (!fd.Valid()) {
    const int error = errno;
    struct stat status;
    isLink = fstatat(fd_.Get(), native.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISLNK(status.st_mode);
    errno = error;
    return {};
  }
  return {path_ + name + PathDelim, std::move(fd)};
}

std::optional<TFileInfo> TDirectoryHandle::LinkInfo(const WideString& name) const {
  struct stat status;
  if (fstatat(fd_.Get(), Native(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return std::nullopt;
  return InfoOf(name, status);
}

std::optional<TFileInfo> TDirectoryHandle::FileInfo(const WideString& name) const {
  struct stat status;
  if (fstatat(fd_.Get(), Native(name).c_str(), &status, 0) != 0)
    return std::nullopt;
  return InfoOf(name, status);
}

std::unique_ptr<TFileStream> TDirectoryHandle::CreateTempFile() const {
  constexpr int Attempts = 100;
  int error = FitsPathLimit(path_ + u".vz" + RandomSuffix()) ? EEXIST : ENAMETOOLONG;
  for (int attempt = 0; attempt < Attempts && error == EEXIST; ++attempt) {
    const WideString name = u".vz" + RandomSuffix();
    TFileDescriptor fd(openat(fd_.Get(), Native(name).c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.Valid()) {
      // Locked as any stream that denies others: another of our processes never reads it
      // half made.
      flock(fd.Get(), LOCK_EX | LOCK_NB);
      return std::unique_ptr<TFileStream>(
          new TFileStream(path_ + name, fmOpenReadWrite | fmShareExclusive, std::move(fd)));
    }
    error = errno;
  }
  throw EOSError("Cannot create file", Native(path_ + u".vz"), error);
}

void TDirectoryHandle::Rename(const WideString& from, const WideString& to) const {
  if (!FitsPathLimit(path_ + to))
    throw EOSError("Cannot replace file", Native(path_ + to), ENAMETOOLONG);
  if (renameat(fd_.Get(), Native(from).c_str(), fd_.Get(), Native(to).c_str()) != 0)
    throw EOSError("Cannot replace file", Native(path_ + to), errno);
}

void TDirectoryHandle::RenameInto(const WideString& from, const TDirectoryHandle& target,
                                  const WideString& to) const {
  if (!FitsPathLimit(target.path_ + to))
    throw EOSError("Cannot replace file", Native(target.path_ + to), ENAMETOOLONG);
  if (renameat(fd_.Get(), Native(from).c_str(), target.fd_.Get(), Native(to).c_str()) != 0)
    throw EOSError("Cannot replace file", Native(target.path_ + to), errno);
}

bool TDirectoryHandle::RenameNew(const WideString& from, const WideString& to) const {
  if (!FitsPathLimit(path_ + to))
    throw EOSError("Cannot create file", Native(path_ + to), ENAMETOOLONG);
  if (renameat2(fd_.Get(), Native(from).c_str(), fd_.Get(), Native(to).c_str(), RENAME_NOREPLACE) ==
      0)
    return true;
  if (errno == EEXIST || errno == EINVAL || errno == ENOSYS)
    return false;
  throw EOSError("Cannot create file", Native(path_ + to), errno);
}

bool TDirectoryHandle::Delete(const WideString& name) const {
  return unlinkat(fd_.Get(), Native(name).c_str(), 0) == 0;
}

bool TDirectoryHandle::SetDirectoryStamps(const WideString& name, std::int64_t unixTime,
                                          std::optional<std::uint32_t> mode) const {
  // Opened for itself, so that the mode and time reach this very directory and a link put in
  // its place meanwhile is never followed.
  const TFileDescriptor fd(
      openat(fd_.Get(), Native(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid())
    return false;
  const bool modeSet = !mode || fchmod(fd.Get(), *mode & 07777) == 0;
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unixTime), 0}};
  return futimens(fd.Get(), times) == 0 && modeSet;
}

bool TDirectoryHandle::SetLinkTime(const WideString& name, std::int64_t unixTime) const {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unixTime), 0}};
  return utimensat(fd_.Get(), Native(name).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

void TDirectoryHandle::ReplaceWithLink(const std::string& target, const WideString& name) const {
  // Made under a name of its own, then renamed over the name: whatever stood there is
  // replaced, never followed.
  constexpr int Attempts = 100;
  const std::string native = Native(name);
  if (!FitsPathLimit(path_ + name))
    throw EOSError("Cannot create link", Native(path_ + name), ENAMETOOLONG);
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    const std::string temporary = Native(u".vz" + RandomSuffix());
    if (symlinkat(target.c_str(), fd_.Get(), temporary.c_str()) != 0) {
      if (errno == EEXIST)
        continue;
      throw EOSError("Cannot create link", Native(path_ + name), errno);
    }
    if (renameat(fd_.Get(), temporary.c_str(), fd_.Get(), native.c_str()) != 0) {
      const int error = errno;
      unlinkat(fd_.Get(), temporary.c_str(), 0);
      throw EOSError("Cannot create link", Native(path_ + name), error);
    }
    return;
  }
  throw EOSError("Cannot create link", Native(path_ + name), EEXIST);
}

} // namespace vorlune::platform
