// The program's archiver: the component with the settings the desktop program gives it,
// and a record of how the file failures of the last operation were answered.
#pragma once

#include "archiver/archiver.h"

namespace vorlune::jobs {

class TBackupArchiver : public TVZArchiver {
public:
  // Maximum compression, Zip64 when needed, Unicode names, OEM names, buffers flushed, no
  // password, no volumes.
  TBackupArchiver();

  // Forgets the answers recorded so far; called before each operation.
  void ResetOutcome();
  // A file failure was answered Abort: the batch ended without its entries.
  bool Aborted() const { return aborted_; }
  // File failures answered Ignore: the entries left out.
  int Skipped() const { return skipped_; }

protected:
  void DoProcessFileFailure(const WideString& FileName, TVZProcessOperation Operation,
                            std::int32_t NativeError, std::int32_t ErrorCode,
                            const WideString& ErrorMessage, TVZAction& Action) override;

private:
  bool aborted_ = false;
  int skipped_ = 0;
};

} // namespace vorlune::jobs
