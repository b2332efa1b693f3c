// Notifications through the desktop's notification service, for a process without a tray
// icon of its own: an unattended run started by cron or a timer.
#pragma once

#include <QString>

namespace vorlune::app {

// Sends `title` and `text` to org.freedesktop.Notifications on the user's session bus: the
// one DBUS_SESSION_BUS_ADDRESS names, else the session's /run/user/<uid>/bus, which a job of
// a logged-in user reaches although its environment does not name it. False when there is no
// bus or no service answers in time. The window's events go on while it waits.
bool NotifyDesktop(const QString& title, const QString& text);

} // namespace vorlune::app
