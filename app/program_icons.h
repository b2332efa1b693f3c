// The program's icon, shared by its windows and the tray, and the two states of the tray's
// activity light while a job runs.
#pragma once

#include <QIcon>

namespace vorlune::app {

// The icon at every size it is drawn in.
QIcon ProgramIcon();
// The icon with a green light in its corner, `lit` filled or only ringed; the tray
// alternates the two while a file advances.
QIcon WorkingIcon(bool lit);

} // namespace vorlune::app
