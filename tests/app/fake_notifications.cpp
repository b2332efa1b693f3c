// A desktop's notification service on a test's own session bus: every notification it is
// sent becomes a line "title | text" in the file given first; the file given second appears
// once the service is there.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QObject>
#include <QVariantMap>
#include <cstdio>

class TNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
  explicit TNotifications(QString log) : log_(std::move(log)) {}

public slots:
  uint Notify(const QString&, uint, const QString&, const QString& title, const QString& text,
              const QStringList&, const QVariantMap&, int) {
    QFile log(log_);
    if (log.open(QIODevice::Append))
      log.write((title + " | " + text + "\n").toUtf8());
    return ++shown_;
  }

private:
  QString log_;
  uint shown_ = 0;
};

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fake_notifications LOG READY\n");
    return 2;
  }
  QCoreApplication application(argc, argv);
  TNotifications service(QString::fromLocal8Bit(argv[1]));
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject("/org/freedesktop/Notifications", &service,
                          QDBusConnection::ExportAllSlots) ||
      !bus.registerService("org.freedesktop.Notifications"))
    return 1;
  QFile ready(QString::fromLocal8Bit(argv[2]));
  if (!ready.open(QIODevice::WriteOnly))
    return 1;
  ready.close();
  return QCoreApplication::exec();
}

#include "fake_notifications.moc"
