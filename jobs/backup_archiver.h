// The program's archiver: the component with the settings the desktop program gives it.
#pragma once

#include "archiver/archiver.h"

namespace vorlune::jobs {

class TBackupArchiver : public TVZArchiver {
public:
  // Maximum compression, Zip64 when needed, Unicode names, OEM names, buffers flushed, no
  // password, no volumes.
  TBackupArchiver();
};

} // namespace vorlune::jobs
