#include "jobs/restore_job.h"

#include "platform/exceptions.h"
#include "platform/filesystem.h"
#include "platform/prompt_service.h"

namespace vorlune::jobs {

namespace {

constexpr std::uint16_t OpenReadShared = 0x40;
constexpr std::int32_t RestoreAttributes = 10431;

} // namespace

void RunRestore(TBackupArchiver& archiver, const QString& archivePath,
                const QString& targetDirectory) {
  const platform::WideString target = targetDirectory.toStdU16String();
  if (!platform::DirectoryExists(target) && !platform::ForceDirectories(target))
    throw platform::Exception("Cannot create " + targetDirectory.toStdString());
  archiver.SetFileName(archivePath.toStdU16String());
  archiver.OpenArchive(OpenReadShared);
  archiver.SetBaseDir(target);
  platform::PromptService().Inform(archivePath.toStdString());
  platform::PromptService().Inform(targetDirectory.toStdString());
  archiver.ResetOutcome();
  archiver.ExtractFiles(u"*.*", RestoreAttributes, {});
  const bool complete =
      !archiver.CancelRequested() && !archiver.Aborted() && archiver.Skipped() == 0;
  archiver.CloseArchive();
  if (complete)
    platform::PromptService().Inform("All files were added and extracted successfully.");
}

} // namespace vorlune::jobs
