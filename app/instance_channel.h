// The channel through which a second start with "-a" hands its backup to the instance of
// the same program that already runs, and learns how the backup ended; a second start
// without it asks for the running instance's window.
#pragma once

#include <QLocalServer>
#include <QString>
#include <functional>
#include <optional>

namespace vorlune::app {

// The channel of the instance that holds the lock `mutexName`: a socket beside the lock
// file, named by a digest so that a long program path still fits a socket's name.
QString ChannelName(const QString& mutexName);

// The running instance's end. Only the same user can connect.
class TInstanceChannel {
public:
  // Called with the exit status of the requested backup, once it has run.
  using TReply = std::function<void(int status)>;
  using TRequestHandler = std::function<void(TReply reply)>;

  // Listens on `name`, which the caller's lock makes its own; `onRequest` runs on the event
  // loop for every backup request, `onShow` for every request of the window. Raises
  // platform::Exception when the socket cannot be made.
  TInstanceChannel(const QString& name, TRequestHandler onRequest,
                   std::function<void()> onShow = {});

private:
  void Accept();

  QLocalServer server_;
  TRequestHandler onRequest_;
  std::function<void()> onShow_;
};

// The second start's end: asks the instance listening on `name` for a backup and waits for
// it to run. The status it ran with; 1 when the instance went away before answering;
// nothing when no instance of this user answered within `connectTimeoutMs`.
std::optional<int> RequestBackup(const QString& name, int connectTimeoutMs);
// Asks the instance listening on `name` to show its window; false when none answered.
bool RequestWindow(const QString& name, int connectTimeoutMs);

} // namespace vorlune::app
