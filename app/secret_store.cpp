#include "app/secret_store.h"

#include "platform/exceptions.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

namespace vorlune::app {

namespace {

const QString Service = QStringLiteral("Vorlune");
const QString NoPassword = QStringLiteral("the secret store holds no backup password");

// Runs `job` to its end and gives the store's reason when it failed.
QString RunJob(QKeychain::Job& job) {
  job.setAutoDelete(false);
  job.setInsecureFallback(false);
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  loop.exec();
  if (job.error() == QKeychain::NoError)
    return {};
  if (job.error() == QKeychain::EntryNotFound)
    return NoPassword;
  return job.errorString().isEmpty() ? QStringLiteral("the secret store cannot be reached")
                                     : job.errorString();
}

} // namespace

QString BackupPasswordKey(const QString& iniFileName) {
  return "backup password of " + iniFileName;
}

std::optional<QString> TKeychainStore::Read(const QString& key, QString& why) {
  QKeychain::ReadPasswordJob job(Service);
  job.setKey(key);
  why = RunJob(job);
  if (!why.isEmpty())
    return std::nullopt;
  return job.textData();
}

void TKeychainStore::Write(const QString& key, const QString& password) {
  QKeychain::WritePasswordJob job(Service);
  job.setKey(key);
  job.setTextData(password);
  const QString why = RunJob(job);
  if (!why.isEmpty())
    throw platform::Exception("Cannot keep the backup password: " + why.toStdString());
}

void TKeychainStore::Remove(const QString& key) {
  QKeychain::DeletePasswordJob job(Service);
  job.setKey(key);
  const QString why = RunJob(job);
  if (!why.isEmpty() && why != NoPassword)
    throw platform::Exception("Cannot remove the backup password: " + why.toStdString());
}

std::optional<QString> TMemoryStore::Read(const QString& key, QString& why) {
  const auto found = passwords_.find(key);
  if (found == passwords_.end()) {
    why = NoPassword;
    return std::nullopt;
  }
  return found->second;
}

void TMemoryStore::Write(const QString& key, const QString& password) {
  passwords_[key] = password;
}

void TMemoryStore::Remove(const QString& key) {
  passwords_.erase(key);
}

} // namespace vorlune::app
