// Ties of a started program to this one.
#pragma once

namespace vorlune::platform {

// Called in a child between fork and exec: the system stops the child (as if asked to end)
// once this process is gone, so that a program started for a task is never left running on
// its own. Where the system offers no such tie, nothing changes.
void EndWithParent();

} // namespace vorlune::platform
