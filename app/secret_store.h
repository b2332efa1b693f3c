// Where the backup password is kept: the desktop's secret store, never the settings file.
#pragma once

#include <QString>
#include <map>
#include <optional>

namespace vorlune::app {

// The key under which the password of the backups of the settings file `iniFileName` is kept:
// each copy of the program keeps its own.
QString BackupPasswordKey(const QString& iniFileName);

class TSecretStore {
public:
  virtual ~TSecretStore() = default;
  // The password kept under `key`; nothing, with `why` saying so, when the store holds none
  // or cannot be reached.
  virtual std::optional<QString> Read(const QString& key, QString& why) = 0;
  // Keeps `password` under `key`; raises platform::Exception with the store's reason.
  virtual void Write(const QString& key, const QString& password) = 0;
  // Forgets the password under `key`; raises platform::Exception with the store's reason.
  virtual void Remove(const QString& key) = 0;
};

// The desktop's secret store (the Secret Service of GNOME Keyring or KWallet) through
// QtKeychain, under the service name "Vorlune". Never falls back to a plain file. Waits for the
// store's answer with a local event loop.
class TKeychainStore : public TSecretStore {
public:
  std::optional<QString> Read(const QString& key, QString& why) override;
  void Write(const QString& key, const QString& password) override;
  void Remove(const QString& key) override;
};

// Passwords held by this process alone, gone when it ends.
class TMemoryStore : public TSecretStore {
public:
  std::optional<QString> Read(const QString& key, QString& why) override;
  void Write(const QString& key, const QString& password) override;
  void Remove(const QString& key) override;

private:
  std::map<QString, QString> passwords_;
};

} // namespace vorlune::app
