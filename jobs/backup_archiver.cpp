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
  // Names beyond ASCII in UTF-8, flagged, which every current reader takes.
  Options().CodePageNames = false;
  SetInMemory(false);
  SetZip64Mode(zmAuto);
  SetUnicodeFilenames(true);
  SetEncryptionMethod(caPkzipClassic);
}

} // namespace vorlune::jobs
