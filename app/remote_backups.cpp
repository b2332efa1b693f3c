#include "app/remote_backups.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <algorithm>

namespace vorlune::app {

QList<TBackupCopy> RemoteBackups(const QString& folder, const QString& baseName,
                                 const std::vector<jobs::TRemoteArchive>& archives,
                                 const QString& error) {
  QList<TBackupCopy> copies;
  if (!error.isEmpty()) {
    TBackupCopy row;
    row.Path = folder;
    row.Remote = true;
    row.Problem = error;
    return {row};
  }
  for (const jobs::TRemoteArchive& archive : archives) {
    const QString slot = SlotOfArchive(archive.Name, baseName);
    if (slot.isEmpty())
      continue;
    TBackupCopy copy;
    copy.Path = archive.Path;
    copy.Slot = slot;
    copy.Written = archive.Modified.toLocalTime();
    copy.Size = archive.Size;
    copy.Remote = true;
    copies << copy;
  }
  return copies;
}

QList<TBackupCopy> WithRemote(QList<TBackupCopy> local, const QList<TBackupCopy>& remote) {
  local << remote;
  // A row without a date (a remote out of reach) goes last, where it does not hide a backup.
  std::stable_sort(local.begin(), local.end(), [](const TBackupCopy& a, const TBackupCopy& b) {
    if (a.Written.isValid() != b.Written.isValid())
      return a.Written.isValid();
    return a.Written > b.Written;
  });
  return local;
}

TRemoteBackups::TRemoteBackups(QObject* parent) : QObject(parent) {}

TRemoteBackups::~TRemoteBackups() {
  Stop(listing_);
  Stop(fetching_);
}

void TRemoteBackups::List(const QString& folder, const QString& baseName) {
  auto found = std::make_shared<QList<TBackupCopy>>();
  Run(
      listing_,
      [folder, baseName, found](jobs::TRemoteCopy& copy) {
        QString error;
        const std::vector<jobs::TRemoteArchive> archives = copy.List(folder, error);
        *found = RemoteBackups(folder, baseName, archives, error);
      },
      [this, found] { emit Listed(*found); });
}

void TRemoteBackups::Fetch(const QString& remoteArchive) {
  if (!fetched_.isEmpty())
    QFile::remove(fetched_);
  fetched_.clear();
  if (!folder_.isValid()) {
    emit FetchDone(remoteArchive, {}, "No temporary folder: " + folder_.errorString());
    return;
  }
  // A name of its own for each fetch, so that a download still being stopped cannot meet it.
  static int fetches = 0;
  const QString file = QDir(folder_.path()).filePath(QStringLiteral("%1.zip").arg(++fetches));
  auto error = std::make_shared<QString>();
  Run(
      fetching_,
      [remoteArchive, file, error](jobs::TRemoteCopy& copy) {
        const jobs::TRemoteResult result = copy.Download(remoteArchive, file);
        if (!result.Ok)
          *error = result.Error;
      },
      [this, remoteArchive, file, error] {
        if (error->isEmpty())
          fetched_ = file;
        emit FetchDone(remoteArchive, error->isEmpty() ? file : QString(), *error);
      });
}

// One job of each kind at a time: a new one stops the one before, whose answer is dropped.
void TRemoteBackups::Run(TJob& slot, std::function<void(jobs::TRemoteCopy&)> work,
                         std::function<void()> done) {
  Stop(slot);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  QThread* thread = QThread::create([stop, work] {
    jobs::TRemoteCopy copy;
    copy.StopRequested = [stop] { return stop->load(); };
    work(copy);
  });
  slot = {thread, stop};
  connect(thread, &QThread::finished, this, [this, &slot, thread, done] {
    if (slot.thread == thread) {
      slot = {};
      done();
    }
    thread->deleteLater();
  });
  thread->start();
}

void TRemoteBackups::Stop(TJob& job) {
  if (!job.thread)
    return;
  *job.stop = true;
  job.thread->wait();
  job.thread->deleteLater();
  job = {};
}

} // namespace vorlune::app
