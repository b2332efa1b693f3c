// Copies of the backups on a remote (SFTP, S3, WebDAV, cloud drives…) through rclone, run as
// a child process with an argument list and the user's own rclone configuration: the program
// never sees nor stores a remote's credentials.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace vorlune::jobs {

// Where an upload stands, from rclone's statistics.
struct TRemoteProgress {
  qint64 Bytes = 0;
  qint64 TotalBytes = 0;
  double BytesPerSecond = 0;
  std::optional<qint64> SecondsLeft; // unknown until rclone has a rate
};

// How a call of rclone ended.
struct TRemoteResult {
  bool Ok = false;
  bool Cancelled = false;
  // Why it failed, in rclone's words as far as it said them; empty when Ok.
  QString Error;
  // How an upload or a download was checked: "size and md5 match", or "size only (the remote
  // offers no hash)".
  QString Check;
};

// One archive in a remote folder.
struct TRemoteArchive {
  QString Name;
  QString Path; // the remote path that Download takes
  qint64 Size = 0;
  QDateTime Modified; // UTC
};

class TRemoteCopy {
public:
  // The rclone program; a bare name is looked for on PATH.
  QString Program = QStringLiteral("rclone");
  // A call that has not ended after this long is stopped and fails; 0: no limit.
  int TimeLimitSeconds = 0;
  // Told what an upload or a download has done, about every half second.
  std::function<void(const TRemoteProgress&)> Progress;
  // Asked while rclone runs; true stops it as Cancel does.
  std::function<bool()> StopRequested;
  // Milliseconds of a steady clock, for the time limit.
  std::function<qint64()> SteadyMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };

  // From this size on, an upload to S3 goes straight to its name in parts. Below it, a part
  // and a server-side move cost less than an upload forced into parts (s3rver: 1.2 against
  // 2.9 s for 100 MB); from it on, rclone uploads in parts anyway.
  qint64 StraightUploadFrom = qint64{200} * 1024 * 1024;
  // How long a stopped rclone may take to end by itself (to abort an S3 multipart upload
  // on the server) before it is killed.
  int StopGraceMs = 15000;

  // Stops the running call at once (from any thread).
  void Cancel() { cancelled_ = true; }

  // Every call refuses a path that SecretRefusal refuses, before rclone sees it.
  //
  // Copies `localFile` to `remoteFile`: uploaded as "<remoteFile>.part" and moved into place,
  // so that an archive already there stays until the new one is complete; then checked by
  // size and a hash that the remote offers, or by rclone's own comparison with the remote's
  // hash when it made one for every step. A cancelled or failed upload deletes the part.
  // On S3, where an object made of parts replaces the old one only once it is complete, an
  // archive of at least StraightUploadFrom bytes goes straight to `remoteFile` in parts, and
  // a cancelled or failed one is aborted on the server.
  TRemoteResult Upload(const QString& localFile, const QString& remoteFile);
  // Copies `remoteFile` to `localFile` and checks it as Upload does.
  TRemoteResult Download(const QString& remoteFile, const QString& localFile);
  // The ZIP archives directly in `remoteFolder`, latest first. A folder that does not exist
  // yet holds none; `error` says why the remote could not be listed otherwise.
  std::vector<TRemoteArchive> List(const QString& remoteFolder, QString& error);
  // What the "Test" button tells: what the folder holds, or why it cannot be reached.
  QString Test(const QString& remoteFolder);

private:
  struct TRun {
    int exitCode = -1;
    bool finished = false; // ended by itself
    bool timedOut = false;
    QByteArray output;
    QString lastError;   // the last error rclone logged
    QString checkedHash; // the hash that rclone compared after a transfer, with DEBUG logs
  };
  // Runs rclone with `arguments`; a `cancellable` run stops when the user cancels, a `timed`
  // one at the time limit.
  TRun Rclone(const QStringList& arguments, bool withProgress, bool cancellable, bool timed = true);
  bool Stopping() const;
  TRemoteResult Failed(const TRun& run, const QString& what) const;
  TRemoteResult UploadStraight(const QString& localFile, const QString& remoteFile);
  static TRemoteResult CheckedByRclone(const QString& hash);
  // `md5` is the local file's when already known.
  TRemoteResult Compare(const QString& localFile, const QString& remoteFile,
                        const QByteArray& md5 = {});
  // The backend's type ("s3", "sftp"…), or empty when it cannot be told; kept per remote.
  QString BackendOf(const QString& remote);
  void DeleteQuietly(const QString& remoteFile);

  std::atomic<bool> cancelled_ = false;
  std::map<QString, QString> backends_;
};

// `folder` and `name` joined as rclone paths: "remote:" + name, or "remote:dir/" + name.
QString RemoteFilePath(const QString& folder, const QString& name);
// Why `remote` must not be handed to rclone nor kept: a connection string that carries a
// password, a key or a token, which every local user could read in the process list and in
// the settings file. Empty when it is free of them.
QString SecretRefusal(const QString& remote);
// Whether `path` names a remote rather than a local file: "name:path" with a remote name
// that rclone takes, or a connection string ":backend,…:path". A local file of that name that
// exists stays a local one.
bool IsRemotePath(const QString& path);

} // namespace vorlune::jobs
