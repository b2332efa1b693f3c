// The backups that the plan's remote holds, for the restore page: listed and fetched by rclone
// on threads of their own, since a remote may take seconds to answer and the window must not
// wait on it.
#pragma once

#include "app/backup_list.h"
#include "jobs/remote_copy.h"

#include <QObject>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QThread;

namespace vorlune::app {

// The slot archives of `baseName` among `archives` of `folder`, or, when `error` says why the
// folder could not be listed, one row with that reason, so that a remote out of reach is seen.
QList<TBackupCopy> RemoteBackups(const QString& folder, const QString& baseName,
                                 const std::vector<jobs::TRemoteArchive>& archives,
                                 const QString& error);
// `local` and `remote` together, newest first.
QList<TBackupCopy> WithRemote(QList<TBackupCopy> local, const QList<TBackupCopy>& remote);

class TRemoteBackups : public QObject {
  Q_OBJECT
public:
  explicit TRemoteBackups(QObject* parent = nullptr);
  // Stops what still runs and removes the fetched archive.
  ~TRemoteBackups() override;

  // Lists `folder`; Listed tells the backups. A newer call makes an older one's answer void.
  void List(const QString& folder, const QString& baseName);
  // Downloads `remoteArchive` into a temporary folder kept while this lives, in place of the
  // one fetched before; Fetched tells where, or why not.
  void Fetch(const QString& remoteArchive);
  // The temporary copy of the last archive fetched; empty before one came down.
  QString Fetched() const { return fetched_; }

signals:
  void Listed(const QList<TBackupCopy>& backups);
  void FetchDone(const QString& remoteArchive, const QString& localFile, const QString& error);

private:
  struct TJob {
    QThread* thread = nullptr;
    std::shared_ptr<std::atomic<bool>> stop;
  };
  void Run(TJob& slot, std::function<void(jobs::TRemoteCopy&)> work, std::function<void()> done);
  static void Stop(TJob& job);

  TJob listing_;
  TJob fetching_;
  QTemporaryDir folder_;
  QString fetched_;
};

} // namespace vorlune::app
