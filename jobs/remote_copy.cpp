#include "jobs/remote_copy.h"

#include "platform/child_process.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <algorithm>
#include <future>

namespace vorlune::jobs {

namespace {

// rclone's exit status for a folder that is not there.
constexpr int DirectoryNotFound = 3;
constexpr int PollMs = 50;

// The hashes that the local archive can be hashed with too, strongest last: a remote that
// offers several is checked with the first.
const std::pair<const char*, QCryptographicHash::Algorithm> Hashes[] = {
    {"md5", QCryptographicHash::Md5},
    {"sha1", QCryptographicHash::Sha1},
    {"sha256", QCryptographicHash::Sha256},
};

// The hex digest of `fileName`; empty when it cannot be read or `stop` is set meanwhile.
QByteArray HashOf(const QString& fileName, QCryptographicHash::Algorithm algorithm,
                  const std::atomic<bool>* stop = nullptr) {
  constexpr qint64 Block = 1 << 20;
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  QCryptographicHash hash(algorithm);
  QByteArray block;
  while (!file.atEnd()) {
    if (stop && *stop)
      return {};
    block = file.read(Block);
    if (block.isEmpty() && file.error() != QFileDevice::NoError)
      return {};
    hash.addData(block);
  }
  return hash.result().toHex();
}

// MD5, the hash most remotes offer, computed while rclone uploads, so that the check adds
// no pass over the archive to the copy's time.
class TEarlyMd5 {
public:
  explicit TEarlyMd5(const QString& fileName)
      : result_(std::async(std::launch::async, [this, fileName] {
          return HashOf(fileName, QCryptographicHash::Md5, &stop_);
        })) {}
  ~TEarlyMd5() {
    stop_ = true;
    if (result_.valid())
      result_.wait();
  }
  TEarlyMd5(const TEarlyMd5&) = delete;
  TEarlyMd5& operator=(const TEarlyMd5&) = delete;
  QByteArray Get() { return result_.get(); }

private:
  std::atomic<bool> stop_ = false;
  std::future<QByteArray> result_;
};

const QRegularExpression& DatedLine() {
  static const QRegularExpression dated(
      QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d (?:[A-Z]+ ?: )?"));
  return dated;
}

// rclone writes a few lines plainly before its JSON log starts ("DEBUG : Setting --config").
const QRegularExpression& QuietLine() {
  static const QRegularExpression quiet(
      QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d (?:DEBUG|INFO|NOTICE) ?: "));
  return quiet;
}

// The hash that a DEBUG log line says rclone compared after a transfer ("md5 = … OK").
QString CheckedHashOf(const QByteArray& line) {
  static const QRegularExpression checked(QStringLiteral("^(\\w+) = [0-9a-fA-F]+ OK$"));
  const QJsonObject entry = QJsonDocument::fromJson(line).object();
  if (entry.value("level").toString() != "debug")
    return {};
  return checked.match(entry.value("msg").toString()).captured(1);
}

// rclone logs its errors as JSON lines, but writes the one it ends with ("Failed to copy: …")
// as a plain dated line, and its usage errors as plain text; indented lines below an error
// add only codes.
QString ErrorOf(const QByteArray& line) {
  const QJsonDocument document = QJsonDocument::fromJson(line);
  if (!document.isObject()) {
    const QString text = QString::fromUtf8(line);
    if (text.isEmpty() || text.front().isSpace() || QuietLine().match(text).hasMatch())
      return {};
    return text.mid(DatedLine().match(text).capturedLength()).simplified();
  }
  const QJsonObject entry = document.object();
  const QString level = entry.value("level").toString();
  if (level != "error" && level != "critical" && level != "fatal")
    return {};
  return entry.value("msg").toString().simplified();
}

std::optional<TRemoteProgress> ProgressOf(const QByteArray& line) {
  const QJsonObject stats = QJsonDocument::fromJson(line).object().value("stats").toObject();
  if (stats.isEmpty())
    return std::nullopt;
  TRemoteProgress progress;
  progress.Bytes = stats.value("bytes").toInteger();
  progress.TotalBytes = stats.value("totalBytes").toInteger();
  progress.BytesPerSecond = stats.value("speed").toDouble();
  if (stats.value("eta").isDouble())
    progress.SecondsLeft = stats.value("eta").toInteger();
  return progress;
}

// The ZIP archives of an lsjson listing of `folder`, latest first.
std::vector<TRemoteArchive> ArchivesIn(const QString& folder, const QByteArray& listing) {
  std::vector<TRemoteArchive> archives;
  for (const QJsonValue& value : QJsonDocument::fromJson(listing).array()) {
    const QJsonObject file = value.toObject();
    const QString name = file.value("Name").toString();
    if (!name.endsWith(".zip", Qt::CaseInsensitive))
      continue;
    archives.push_back(
        {name, RemoteFilePath(folder, file.value("Path").toString()),
         file.value("Size").toInteger(),
         QDateTime::fromString(file.value("ModTime").toString(), Qt::ISODateWithMs).toUTC()});
  }
  std::sort(archives.begin(), archives.end(), [](const TRemoteArchive& a, const TRemoteArchive& b) {
    return a.Modified > b.Modified;
  });
  return archives;
}

// Where rclone takes its configuration from, as it looks: RCLONE_CONFIG, "rclone.conf"
// beside its program, the XDG folder, the home folder; empty when there is none.
QString RcloneConfigFile(const QString& program) {
  if (const QString named = qEnvironmentVariable("RCLONE_CONFIG"); !named.isEmpty())
    return named;
  QStringList candidates;
  const QString found = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
  if (!found.isEmpty())
    candidates << QFileInfo(QFileInfo(found).canonicalFilePath()).dir().filePath("rclone.conf");
  const QString home = QDir::homePath();
  candidates << qEnvironmentVariable("XDG_CONFIG_HOME", home + "/.config") + "/rclone/rclone.conf"
             << home + "/.rclone.conf";
  for (const QString& candidate : candidates)
    if (QFileInfo(candidate).isFile())
      return candidate;
  return {};
}

// The type of the remote `name` as rclone's variables or plain configuration file give it,
// read here because each start of rclone costs a noticeable part of a copy (0.15 s beside
// 1.2 s for 100 MB to a local S3 server); empty when they do not say (an encrypted file),
// which leaves it to rclone.
QString ConfiguredType(const QString& name, const QString& program) {
  const QString variable = "RCLONE_CONFIG_" + name.toUpper().replace(u'-', u'_') + "_TYPE";
  if (const QString type = qEnvironmentVariable(variable.toUtf8().constData()); !type.isEmpty())
    return type.trimmed().toLower();
  QFile file(RcloneConfigFile(program));
  if (!file.open(QIODevice::ReadOnly))
    return {};
  QString section;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.startsWith(u'[') && line.endsWith(u']')) {
      section = line.mid(1, line.size() - 2).trimmed();
      continue;
    }
    const qsizetype equals = line.indexOf(u'=');
    if (section == name && equals > 0 && line.left(equals).trimmed() == "type")
      return line.mid(equals + 1).trimmed().toLower();
  }
  return {};
}

} // namespace

TRemoteResult TRemoteCopy::Upload(const QString& localFile, const QString& remoteFile) {
  cancelled_ = false;
  if (const QString refusal = SecretRefusal(remoteFile); !refusal.isEmpty())
    return {false, false, refusal, {}};
  const bool s3 = BackendOf(remoteFile) == "s3";
  if (s3 && QFileInfo(localFile).size() >= StraightUploadFrom)
    return UploadStraight(localFile, remoteFile);
  // Elsewhere the move is a rename that rclone does not check, so our own check follows, and
  // its hash of the archive is best made while the upload reads the same bytes.
  std::optional<TEarlyMd5> md5;
  if (!s3)
    md5.emplace(localFile);
  // A file of the same size and time already there is no reason to skip: it may be another
  // archive of that slot made within the same second.
  const QString part = remoteFile + ".part";
  const TRun upload =
      Rclone({"copyto", "--ignore-times", "--log-level", "DEBUG", localFile, part}, true, true);
  if (!upload.finished || upload.exitCode != 0) {
    // Whatever arrived of the part is no archive; the one in place stays as it was.
    DeleteQuietly(part);
    return Failed(upload, "upload to " + remoteFile);
  }
  const TRun move =
      Rclone({"moveto", "--ignore-times", "--log-level", "DEBUG", part, remoteFile}, false, false);
  if (!move.finished || move.exitCode != 0) {
    DeleteQuietly(part);
    return Failed(move, "move of " + part + " into place");
  }
  // On S3 the move is a server-side copy, which rclone checks against the part's hash as
  // it checked the part against the local archive.
  if (!upload.checkedHash.isEmpty() && move.checkedHash == upload.checkedHash)
    return CheckedByRclone(upload.checkedHash);
  return Compare(localFile, remoteFile, md5 ? md5->Get() : QByteArray());
}

// An object that S3 puts together from a multipart upload appears only once the upload is
// complete, so the archive in place stays until then without a part, which would cost a
// server-side copy of the whole archive. A single PUT is not as safe everywhere: some
// S3-compatible stores write it in place, so the upload goes in parts. The server checks the
// MD5 that rclone sends with each part, and rclone compares the object's MD5 with the local
// one afterwards; our own look would cost another start of rclone and another pass over the
// archive, so it is made only when rclone's log shows no such comparison. A failed or
// cancelled upload leaves nothing to delete: rclone aborts it on the server.
TRemoteResult TRemoteCopy::UploadStraight(const QString& localFile, const QString& remoteFile) {
  const TRun upload = Rclone({"copyto", "--ignore-times", "--s3-upload-cutoff", "0", "--log-level",
                              "DEBUG", localFile, remoteFile},
                             true, true);
  if (!upload.finished || upload.exitCode != 0)
    return Failed(upload, "upload to " + remoteFile);
  if (upload.checkedHash.isEmpty())
    return Compare(localFile, remoteFile);
  return CheckedByRclone(upload.checkedHash);
}

TRemoteResult TRemoteCopy::CheckedByRclone(const QString& hash) {
  TRemoteResult result;
  result.Ok = true;
  result.Check = QStringLiteral("size and %1 match, checked by rclone as it copied").arg(hash);
  return result;
}

TRemoteResult TRemoteCopy::Download(const QString& remoteFile, const QString& localFile) {
  cancelled_ = false;
  if (const QString refusal = SecretRefusal(remoteFile); !refusal.isEmpty())
    return {false, false, refusal, {}};
  // rclone copies nothing, and says nothing, from a path that names no file on a remote
  // without folders (S3): such a path is no backup.
  const TRun stat = Rclone({"lsjson", "--stat", remoteFile}, false, true);
  const QJsonObject found = QJsonDocument::fromJson(stat.output).object();
  if (stat.finished && stat.exitCode == 0 && (found.isEmpty() || found.value("IsDir").toBool())) {
    TRemoteResult result;
    result.Error = "The download of " + remoteFile + " failed: there is no such file.";
    return result;
  }
  const TRun download = Rclone({"copyto", remoteFile, localFile}, true, true);
  if (!download.finished || download.exitCode != 0) {
    QFile::remove(localFile);
    return Failed(download, "download of " + remoteFile);
  }
  const TRemoteResult result = Compare(localFile, remoteFile);
  if (!result.Ok)
    QFile::remove(localFile);
  return result;
}

std::vector<TRemoteArchive> TRemoteCopy::List(const QString& remoteFolder, QString& error) {
  cancelled_ = false;
  if (error = SecretRefusal(remoteFolder); !error.isEmpty())
    return {};
  const TRun run = Rclone({"lsjson", "--files-only", remoteFolder}, false, true);
  if (run.finished && run.exitCode == DirectoryNotFound)
    return {};
  if (!run.finished || run.exitCode != 0) {
    error = Failed(run, "listing of " + remoteFolder).Error;
    return {};
  }
  return ArchivesIn(remoteFolder, run.output);
}

QString TRemoteCopy::Test(const QString& remoteFolder) {
  if (remoteFolder.trimmed().isEmpty())
    return QStringLiteral("No remote is set.");
  if (const QString refusal = SecretRefusal(remoteFolder); !refusal.isEmpty())
    return refusal;
  cancelled_ = false;
  const TRun run = Rclone({"lsjson", "--files-only", remoteFolder}, false, true);
  if (run.finished && run.exitCode == DirectoryNotFound)
    return remoteFolder + " can be reached; the folder does not exist yet and the first copy "
                          "creates it.";
  if (!run.finished || run.exitCode != 0)
    return Failed(run, "listing of " + remoteFolder).Error;
  const std::vector<TRemoteArchive> archives = ArchivesIn(remoteFolder, run.output);
  if (archives.empty())
    return remoteFolder + " can be reached and holds no archive yet.";
  qint64 bytes = 0;
  for (const TRemoteArchive& archive : archives)
    bytes += archive.Size;
  return QStringLiteral("%1 can be reached and holds %2 archive(s), %3; the latest is %4.")
      .arg(remoteFolder)
      .arg(archives.size())
      .arg(QLocale().formattedDataSize(bytes), archives.front().Name);
}

// Our own arguments stay few and free of secrets: the remote's configuration comes from the
// user's rclone configuration file or RCLONE_CONFIG_* variables, its retries from rclone's
// defaults or RCLONE_RETRIES / RCLONE_LOW_LEVEL_RETRIES.
TRemoteCopy::TRun TRemoteCopy::Rclone(const QStringList& arguments, bool withProgress,
                                      bool cancellable, bool timed) {
  QStringList all = arguments;
  all << "--use-json-log";
  if (withProgress)
    all << "--stats"
        << "500ms"
        << "--stats-log-level"
        << "NOTICE";
  // rclone logs into a file rather than into a pipe of ours, and ends with this program:
  // killed, this program breaks the pipe, and rclone would die of it at its next line
  // without aborting an S3 multipart upload; told to stop when its parent dies, it aborts.
  TRun run;
  QTemporaryFile logFile(QDir(QDir::tempPath()).filePath("vorlune-rclone-XXXXXX.log"));
  if (!logFile.open()) {
    run.lastError = "No log file for rclone: " + logFile.errorString();
    return run;
  }
  all << "--log-file" << logFile.fileName();
  QProcess process;
  process.setProgram(Program);
  process.setArguments(all);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setChildProcessModifier([] { platform::EndWithParent(); });
  process.start();
  if (!process.waitForStarted(-1)) {
    run.lastError = Program + " cannot be started: " + process.errorString();
    return run;
  }
  const qint64 start = timed ? SteadyMs() : 0;
  QByteArray errors;
  QByteArray logged;
  bool plainError = false;
  const auto readLines = [&](QByteArray& lines) {
    qsizetype end;
    while ((end = lines.indexOf('\n')) >= 0) {
      const QByteArray line = lines.left(end);
      lines.remove(0, end + 1);
      if (const QString error = ErrorOf(line); !error.isEmpty()) {
        // A plain error goes on over undated lines ("caused by: …").
        const bool plain = !line.startsWith('{');
        const bool continued =
            plain && plainError && !DatedLine().match(QString::fromUtf8(line)).hasMatch();
        run.lastError = continued ? run.lastError + " " + error : error;
        plainError = plain;
      }
      if (const QString hash = CheckedHashOf(line); !hash.isEmpty())
        run.checkedHash = hash;
      if (withProgress && Progress)
        if (const std::optional<TRemoteProgress> progress = ProgressOf(line))
          Progress(*progress);
    }
  };
  // What rclone said before its log file took over, and since.
  const auto readErrors = [&] {
    errors += process.readAllStandardError();
    readLines(errors);
    logged += logFile.readAll();
    readLines(logged);
  };
  while (process.state() != QProcess::NotRunning) {
    process.waitForFinished(PollMs);
    run.output += process.readAllStandardOutput();
    readErrors();
    const bool timedOut =
        timed && TimeLimitSeconds > 0 && SteadyMs() - start > TimeLimitSeconds * 1000LL;
    if ((cancellable && Stopping()) || timedOut) {
      run.timedOut = timedOut;
      // Asked to stop, rclone aborts an S3 multipart upload on the server, whose parts would
      // otherwise stay there, unseen and paid for.
      process.terminate();
      if (!process.waitForFinished(StopGraceMs)) {
        process.kill();
        process.waitForFinished(-1);
      }
      return run;
    }
  }
  run.output += process.readAllStandardOutput();
  errors += process.readAllStandardError() + '\n';
  readLines(errors);
  logged += logFile.readAll() + '\n';
  readLines(logged);
  run.finished = process.exitStatus() == QProcess::NormalExit;
  run.exitCode = process.exitCode();
  return run;
}

bool TRemoteCopy::Stopping() const {
  return cancelled_ || (StopRequested && StopRequested());
}

TRemoteResult TRemoteCopy::Failed(const TRun& run, const QString& what) const {
  TRemoteResult result;
  if (!run.finished && !run.timedOut && Stopping()) {
    result.Cancelled = true;
    result.Error = "The " + what + " was cancelled.";
    return result;
  }
  if (run.timedOut)
    result.Error = QStringLiteral("The %1 did not end within the time limit of %2 minute(s).")
                       .arg(what)
                       .arg((TimeLimitSeconds + 59) / 60);
  else
    result.Error =
        "The " + what + " failed: " +
        (run.lastError.isEmpty() ? QStringLiteral("rclone ended with status %1").arg(run.exitCode)
                                 : run.lastError);
  return result;
}

// Both copies are compared by their size and, where the remote offers one, a hash computed
// here from the local bytes.
TRemoteResult TRemoteCopy::Compare(const QString& localFile, const QString& remoteFile,
                                   const QByteArray& md5) {
  const TRun stat = Rclone({"lsjson", "--stat", "--hash", remoteFile}, false, false);
  if (!stat.finished || stat.exitCode != 0)
    return Failed(stat, "check of " + remoteFile);
  const QJsonObject remote = QJsonDocument::fromJson(stat.output).object();
  TRemoteResult result;
  const qint64 localSize = QFileInfo(localFile).size();
  const qint64 remoteSize = remote.value("Size").toInteger(-1);
  if (remoteSize != localSize) {
    result.Error = QStringLiteral("%1 holds %2 bytes where the local archive %3 holds %4.")
                       .arg(remoteFile)
                       .arg(remoteSize)
                       .arg(localFile)
                       .arg(localSize);
    return result;
  }
  const QJsonObject hashes = remote.value("Hashes").toObject();
  for (const auto& [name, algorithm] : Hashes) {
    const QString remoteHash = hashes.value(name).toString().toLower();
    if (remoteHash.isEmpty())
      continue;
    const QString localHash = QString::fromLatin1(
        algorithm == QCryptographicHash::Md5 && !md5.isEmpty() ? md5
                                                               : HashOf(localFile, algorithm));
    if (remoteHash != localHash) {
      result.Error = QStringLiteral("%1 differs from %2: its %3 is %4, the local one's %5.")
                         .arg(remoteFile, localFile, name, remoteHash, localHash);
      return result;
    }
    result.Ok = true;
    result.Check = QStringLiteral("size and %1 match").arg(name);
    return result;
  }
  result.Ok = true;
  result.Check = QStringLiteral("size only (the remote offers no hash)");
  return result;
}

// The backend's type as a connection string names it (":s3,…:path"), or as rclone's
// configuration gives it for a named remote ("name:path", or "name,option=…:path"); empty when
// it cannot be told, which keeps the part.
QString TRemoteCopy::BackendOf(const QString& remote) {
  static const QRegularExpression named(QStringLiteral("^(:?)([^,:]+)[,:]"));
  const QRegularExpressionMatch match = named.match(remote);
  if (!match.hasMatch())
    return {};
  if (!match.captured(1).isEmpty())
    return match.captured(2).trimmed().toLower();
  const QString name = match.captured(2);
  if (const auto known = backends_.find(name); known != backends_.end())
    return known->second;
  QString type = ConfiguredType(name, Program);
  if (type.isEmpty()) {
    // An encrypted configuration, or one that rclone finds where we do not look.
    const TRun run = Rclone({"listremotes", "--long"}, false, true, false);
    if (!run.finished || run.exitCode != 0)
      return {};
    // One "name: type" a line, the names padded to the longest.
    const QString prefix = name + u':';
    for (const QByteArray& line : run.output.split('\n'))
      if (const QString text = QString::fromUtf8(line); text.startsWith(prefix))
        type = text.mid(prefix.size()).trimmed().toLower();
  }
  backends_[name] = type;
  return type;
}

void TRemoteCopy::DeleteQuietly(const QString& remoteFile) {
  Rclone({"deletefile", remoteFile}, false, false);
}

QString RemoteFilePath(const QString& folder, const QString& name) {
  if (folder.endsWith(u':') || folder.endsWith(u'/'))
    return folder + name;
  return folder + u'/' + name;
}

QString SecretRefusal(const QString& remote) {
  // rclone's option names of passwords, keys and tokens, as a connection string writes them.
  static const QRegularExpression secret(
      QStringLiteral(",\\s*(pass|password|key|key_pem|secret_access_key|session_token|token|"
                     "client_secret|account_key|sas_url|bearer_token|key_file_pass|passphrase)"
                     "\\s*="),
      QRegularExpression::CaseInsensitiveOption);
  if (!secret.match(remote).hasMatch())
    return {};
  return QStringLiteral("The remote holds a password, key or token, which anyone on this "
                        "computer could read: keep it in rclone's configuration (rclone "
                        "config) and name that remote here.");
}

bool IsRemotePath(const QString& path) {
  static const QRegularExpression remote(QStringLiteral("^(:[\\w-]+[,:]|[\\w.][\\w. -]*:)"));
  if (!remote.match(path).hasMatch())
    return false;
  return !QFileInfo::exists(path);
}

} // namespace vorlune::jobs
