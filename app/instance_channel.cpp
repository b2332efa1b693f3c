#include "app/instance_channel.h"

#include "platform/exceptions.h"
#include "platform/named_mutex.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlune::app {

namespace {

const QByteArray BackupRequest = QByteArrayLiteral("backup\n");
const QByteArray ShowRequest = QByteArrayLiteral("show\n");
constexpr int RetryPauseMs = 100;

// The process at the other end runs as this user: a status from anybody else means nothing,
// and a request from anybody else is not taken.
bool PeerIsThisUser(const QLocalSocket& socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                    &length) == 0 &&
         peer.uid == getuid();
}

// The status line of a reply; 1 when the line is not a number.
int StatusOf(const QByteArray& line) {
  bool ok = false;
  const int status = line.trimmed().toInt(&ok);
  return ok ? status : 1;
}

} // namespace

QString ChannelName(const QString& mutexName) {
  const QByteArray digest =
      QCryptographicHash::hash(mutexName.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
  return QString::fromStdString(platform::MutexDirectory()) + "/vorlune-" +
         QString::fromLatin1(digest) + ".socket";
}

TInstanceChannel::TInstanceChannel(const QString& name, TRequestHandler onRequest,
                                   std::function<void()> onShow)
    : onRequest_(std::move(onRequest)), onShow_(std::move(onShow)) {
  // A socket left by an instance that was killed; the lock says none runs now.
  QLocalServer::removeServer(name);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(name))
    throw platform::Exception("Cannot listen on " + name.toStdString() + ": " +
                              server_.errorString().toStdString());
  QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] { Accept(); });
}

void TInstanceChannel::Accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!PeerIsThisUser(*socket)) {
      socket->disconnectFromServer();
      continue;
    }
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
      if (!socket->canReadLine())
        return;
      const QByteArray request = socket->readLine();
      if (request == ShowRequest && onShow_) {
        onShow_();
        socket->write("0\n");
        socket->flush();
        socket->disconnectFromServer();
        return;
      }
      if (request != BackupRequest) {
        socket->disconnectFromServer();
        return;
      }
      QPointer<QLocalSocket> client(socket);
      onRequest_([client](int status) {
        if (!client)
          return;
        client->write(QByteArray::number(status) + "\n");
        client->flush();
        client->disconnectFromServer();
      });
    });
  }
}

namespace {

// Sends `request` and waits for the status line of the answer.
std::optional<int> Request(const QString& name, const QByteArray& request, int connectTimeoutMs) {
  QLocalSocket socket;
  QElapsedTimer waited;
  waited.start();
  // The instance may still be starting: its lock is taken before its channel opens.
  for (socket.connectToServer(name); !socket.waitForConnected(RetryPauseMs);
       socket.connectToServer(name)) {
    if (waited.elapsed() > connectTimeoutMs)
      return std::nullopt;
    QThread::msleep(RetryPauseMs);
  }
  if (!PeerIsThisUser(socket))
    return std::nullopt;
  socket.write(request);
  if (!socket.waitForBytesWritten(connectTimeoutMs))
    return 1;
  while (!socket.canReadLine())
    if (!socket.waitForReadyRead(-1))
      return 1;
  return StatusOf(socket.readLine());
}

} // namespace

std::optional<int> RequestBackup(const QString& name, int connectTimeoutMs) {
  return Request(name, BackupRequest, connectTimeoutMs);
}

bool RequestWindow(const QString& name, int connectTimeoutMs) {
  return Request(name, ShowRequest, connectTimeoutMs) == 0;
}

} // namespace vorlune::app
