#include "app/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>
#include <optional>
#include <unistd.h>

namespace vorlune::app {

namespace {

constexpr int ReplyTimeoutMs = 3000;
const QString ConnectionName = QStringLiteral("vorlune-notifications");

// An address of our own choosing: the bus library's default would launch a bus of its own.
QString SessionBusAddress() {
  const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (!address.isEmpty())
    return address;
  const QString socket = QStringLiteral("/run/user/%1/bus").arg(getuid());
  return QFileInfo(socket).exists() ? "unix:path=" + socket : QString();
}

} // namespace

bool NotifyDesktop(const QString& title, const QString& text) {
  const QString address = SessionBusAddress();
  if (address.isEmpty())
    return false;
  QDBusConnection bus = QDBusConnection::connectToBus(address, ConnectionName);
  QDBusMessage notify = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
  notify << QStringLiteral("Vorlune") << 0u << QStringLiteral("io.github.vorlune.Vorlune") << title
         << text << QStringList() << QVariantMap() << -1;
  const bool shown =
      bus.isConnected() &&
      bus.call(notify, QDBus::BlockWithGui, ReplyTimeoutMs).type() == QDBusMessage::ReplyMessage;
  QDBusConnection::disconnectFromBus(ConnectionName);
  return shown;
}

} // namespace vorlune::app
