#include "jobs/backup_archiver.h"

namespace vorlune::jobs {

TBackupArchiver::TBackupArchiver() {
  SetName("Archiver");
  SetExtractCorruptedFiles(false);
  SetCompressionLevel(clMax);
  SetCompressionMode(9);
  SetSpanningMode(smNone);
  SpanningOptions().AdvancedNaming = true;
  SpanningOptions().VolumeSize = vsAutoDetect;
  Options().FlushBuffers = true;
  Options().OEMFileNames = true;
  SetInMemory(false);
  SetZip64Mode(zmAuto);
  SetUnicodeFilenames(true);
  SetEncryptionMethod(caPkzipClassic);
}

void TBackupArchiver::ResetOutcome() {
  aborted_ = false;
  skipped_ = 0;
}

void TBackupArchiver::DoProcessFileFailure(const WideString& FileName,
                                           TVZProcessOperation Operation, std::int32_t NativeError,
                                           std::int32_t ErrorCode, const WideString& ErrorMessage,
                                           TVZAction& Action) {
  TVZArchiver::DoProcessFileFailure(FileName, Operation, NativeError, ErrorCode, ErrorMessage,
                                    Action);
  if (Action == fxaAbort)
    aborted_ = true;
  else if (Action == fxaIgnore)
    ++skipped_;
}

} // namespace vorlune::jobs
