// Real remote servers for the offsite copies, each started on a free local port as the user
// who runs the tests and stopped with every process it started: OpenSSH's sshd for SFTP,
// `rclone serve webdav` for WebDAV, s3rver for S3. rclone reaches each through a remote of
// an rclone configuration file of the test's own.
#pragma once

#include <QProcess>
#include <QString>
#include <memory>
#include <string>

namespace vorlune::testing {

enum class TServerKind { skSftp, skWebdav, skS3 };

class RemoteServer {
public:
  // Prepares the server's keys and store below `dir` and adds its remotes, "good" and one
  // with a wrong key or password, to the rclone configuration file `config`.
  RemoteServer(TServerKind kind, const std::string& dir, const std::string& config);
  // Stops the server.
  ~RemoteServer();
  RemoteServer(const RemoteServer&) = delete;
  RemoteServer& operator=(const RemoteServer&) = delete;

  // Why this server cannot run here (its program is missing); empty when it can.
  std::string Missing() const;
  // Starts it on a free port and waits until it takes connections; false with `why` when it
  // does not come up.
  bool Start(std::string& why);
  // Kills the server with every process it started; nothing when it is not running.
  void Stop();

  // The rclone folder "<remote>:<path>" below the server's store, `folder` inside it.
  QString Folder(const std::string& folder) const;
  // The same folder through the remote whose key or password the server refuses.
  QString WrongFolder(const std::string& folder) const;
  const char* Name() const;

private:
  void WriteConfig() const;
  QString Remote(const char* name, const std::string& folder) const;

  TServerKind kind_;
  std::string dir_;
  std::string config_;
  int port_ = 0;
  std::unique_ptr<QProcess> process_;
};

// The content of `remotePath`, as rclone's cat reads it; empty when it cannot.
QByteArray RemoteContent(const QString& remotePath);
// Whether `remotePath` exists.
bool RemoteExists(const QString& remotePath);
// The s3rver program of the build tree; empty when npm could not install it.
std::string S3rverProgram();

} // namespace vorlune::testing
