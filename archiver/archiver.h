// The archiver component: one open ZIP archive at a time, its properties and options, the
// events through which it reports progress and asks for decisions, and its operations.
//
// Failures the component detects raise EVZException; failures of the platform pass through
// as platform exceptions. Events run synchronously inside the operation that fires them; a
// handler must not call back into the component that fired it.
#pragma once

#include "archiver/container/archive_context.h"
#include "archiver/container/volume_naming.h"
#include "archiver/container/volume_number_info.h"
#include "archiver/errors.h"
#include "archiver/events.h"
#include "archiver/options.h"
#include "archiver/select/search_lock.h"
#include "archiver/types.h"
#include "platform/component.h"
#include "platform/stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlune {

class TVZDirManager;
class TWorkerPool;

// The parts below see the component only as their context.
class TVZBaseArchiver : public platform::TComponent, public TArchiveContext {
public:
  explicit TVZBaseArchiver(platform::TComponent* owner = nullptr);
  ~TVZBaseArchiver() override;

  // --- Operations -------------------------------------------------------------------------

  // Closes any open archive, then creates a new one (mode 0xFFFF, or in memory) or opens the
  // existing FileName with the Windows file-open `mode` and reads its catalogue; AfterOpen
  // fires. Raises 10 for a blank file name, 12 for a missing file, 28 for another mode than
  // create in memory, the errors of reading the catalogue and the platform's open errors.
  void OpenArchive(std::uint16_t mode);
  // Creates the archive when it is in memory or missing; otherwise opens it for update when
  // nobody else holds it, read-only when somebody does. Raises 9 for a blank file name.
  void OpenArchive();
  // Commits a pending batch, writes the catalogue of a new archive that is still empty and
  // releases the archive. Never raises: what fails here leaves only the state of the file.
  void CloseArchive() noexcept;
  // Opens (argument-less) or closes the archive.
  void SetActive(bool active);

  // Starts or nests a batch of changes, opening the archive when it is closed. Raises 62 for a
  // second batch on a multi-volume archive and 32 on an archive open read-only.
  void BeginUpdate();
  // Ends one nesting level; the outermost runs the update pass, which writes the queued
  // changes all or nothing (its errors pass on after the rollback).
  void EndUpdate();
  // Drops every nesting level without writing; the catalogue goes back to where the batch
  // began.
  void CancelUpdate() override;
  // Queues the disk files that `fileMask` selects with the attribute filter `searchAttr`
  // (minus those matching `exclusionMask`) and writes them in one batch. Raises 13 when no
  // archive is open, 52 when adding to a multi-volume archive outside a batch, and the errors
  // of the search and the update pass.
  void AddFiles(const WideString& fileMask, std::int32_t searchAttr,
                const WideString& exclusionMask);
  // AddFiles with every mask of `exclusionMasks` leaving files out.
  void AddFilesExcept(const WideString& fileMask, std::int32_t searchAttr,
                      const TWideStrings& exclusionMasks);
  // Removes the entries that `fileMask` selects as ExtractFiles selects them (directories
  // and their contents alike), minus those matching `exclusionMask`, in one batch: all go
  // or, when the update pass fails or is cancelled, none. OnConfirmProcessFile (poDelete)
  // may keep an entry. Returns how many went (none after a cancel), or inside a batch how
  // many are to go; when none matches, the archive is not touched.
  // Raises 13 when no archive is open, 32 when it is open read-only, 52 for a multi-volume
  // archive outside a batch, and the errors of the update pass.
  std::int32_t DeleteFiles(const WideString& fileMask, const WideString& exclusionMask);
  // Gives the entry stored as `oldName` the name `newName`, in one batch. A directory's name
  // (with or without its '/') renames the directory's entry and every entry below it. The
  // entries' data is carried over as it is. Raises, with the archive untouched, 66 when no
  // entry has the old name, 67 when an entry that keeps its name has a new one, 68 for a new
  // name that is empty, absolute or leads upwards; and 13, 32, 52 and the update pass's
  // errors as DeleteFiles.
  void RenameFile(const WideString& oldName, const WideString& newName);
  // Extracts the entries that `fileMask` selects with the attribute filter `searchAttr`
  // (minus those matching `exclusionMask`) into BaseDir (the current directory when it is
  // empty). Raises 13 when no archive is open and 26 while a batch is pending; failures of
  // single entries go to OnProcessFileFailure. An entry whose stored name would leave the
  // destination is refused with error 19.
  void ExtractFiles(const WideString& fileMask, std::int32_t searchAttr,
                    const WideString& exclusionMask);
  // Tests the entries that ExtractFiles would extract: each is decompressed and checked
  // against its size and CRC-32 (or AES code), and nothing is written. The same events and
  // preconditions as ExtractFiles; a damaged entry goes to OnProcessFileFailure (poTest).
  void TestFiles(const WideString& fileMask, std::int32_t searchAttr,
                 const WideString& exclusionMask);

  // --- Properties -------------------------------------------------------------------------

  bool ExtractCorruptedFiles() const override { return extractCorruptedFiles_; }
  void SetExtractCorruptedFiles(bool value) { extractCorruptedFiles_ = value; }

  // Setting the level sets the mode to 0, 1, 6 or 9.
  TVZCompressionLevel CompressionLevel() const { return compressionLevel_; }
  void SetCompressionLevel(TVZCompressionLevel level);
  // 0 stores, 1-9 deflate; raises EVZException 5 above 9 and changes nothing. Setting the
  // mode sets the matching level.
  std::uint8_t CompressionMode() const override { return compressionMode_; }
  void SetCompressionMode(int mode);

  // Always "5.01 "; assigning it changes nothing.
  WideString CurrentVersion() const;
  void SetCurrentVersion(const WideString&) {}

  const std::string& Password() const override { return password_; }
  void SetPassword(const std::string& password) override;

  const WideString& FileName() const override { return fileName_; }
  void SetFileName(const WideString& fileName) { fileName_ = fileName; }
  const WideString& BaseDir() const override { return baseDir_; }
  void SetBaseDir(const WideString& baseDir) { baseDir_ = baseDir; }
  const WideString& TempDir() const override { return tempDir_; }
  void SetTempDir(const WideString& tempDir) { tempDir_ = tempDir; }

  // Only while no archive is open; raises platform::Exception otherwise.
  TVZSpanningMode SpanningMode() const override { return spanningMode_; }
  void SetSpanningMode(TVZSpanningMode mode);
  TVZSpanningOptions& SpanningOptions() { return spanningOptions_; }
  const TVZSpanningOptions& SpanningOptions() const override { return spanningOptions_; }

  const WideString& SFXStub() const override { return sfxStub_; }
  void SetSFXStub(const WideString& stub) { sfxStub_ = stub; }

  TVZOptions& Options() { return options_; }
  const TVZOptions& Options() const override { return options_; }

  // Kept and assignable; no operation reads the first two.
  const TWideStrings& FileMasks() const { return fileMasks_; }
  void SetFileMasks(const TWideStrings& masks) { fileMasks_ = masks; }
  const TWideStrings& ExclusionMasks() const { return exclusionMasks_; }
  void SetExclusionMasks(const TWideStrings& masks) { exclusionMasks_ = masks; }
  // Disk files matching any of these are stored without compression.
  const TWideStrings& NoCompressionMasks() const override { return noCompressionMasks_; }
  void SetNoCompressionMasks(const TWideStrings& masks) { noCompressionMasks_ = masks; }

  bool InMemory() const override { return inMemory_; }
  void SetInMemory(bool value);

  // What opening an archive does with the journal of an interrupted update beside it
  // (our extension; jaAuto by default).
  TVZJournalAction JournalAction() const { return journalAction_; }
  void SetJournalAction(TVZJournalAction action) { journalAction_ = action; }

  TZip64Mode Zip64Mode() const override { return zip64Mode_; }
  void SetZip64Mode(TZip64Mode mode) { zip64Mode_ = mode; }
  bool UnicodeFilenames() const override { return unicodeFilenames_; }
  void SetUnicodeFilenames(bool value) { unicodeFilenames_ = value; }
  TVZCryptoAlgorithm EncryptionMethod() const override { return encryptionMethod_; }
  void SetEncryptionMethod(TVZCryptoAlgorithm method) { encryptionMethod_ = method; }
  // Threads that deflate (our extension): by default the cores the process may use; 1
  // deflates on the calling thread. The archive's bytes never depend on it.
  int Threads() const override { return threads_; }
  void SetThreads(int threads);
  // The workers that deflate chunks, started when first needed; none for one thread.
  TWorkerPool* WorkerPool() override;

  // --- Working state ----------------------------------------------------------------------

  bool Active() const { return active_; }
  std::uint16_t OpenMode() const { return openMode_; }
  std::int32_t UpdateCount() const { return updateCount_; }
  bool BatchCommitted() const { return batchCommitted_; }
  // How many entries the last update pass copied from Options.ReuseFrom.
  std::int32_t ReusedEntries() const { return reusedEntries_; }
  // ZIP method of new entries: 8 deflate, 0 stored; 0xFFFF for none.
  std::uint16_t CompressionMethod() const override { return compressionMethod_; }
  const WideString& CurrentVolumeName() const override { return currentVolumeName_; }
  const WideString& EffectiveBaseDir() const override { return effectiveBaseDir_; }
  // The last operation was cancelled: a progress handler answered Cancel, or a disk-full
  // question was answered Cancel.
  bool CancelRequested() const { return cancelRequested_; }
  TVZVolumeNumberInfo& VolumeInfo() override { return volumeInfo_; }
  // The stream of the open archive (the current volume) and its catalogue manager; null
  // while closed.
  platform::TStream* ArchiveStream() const override { return archiveStream_.get(); }
  const TVZDirManager* DirManager() const override { return dirManager_.get(); }
  // The open archive's catalogue was rebuilt from its local headers because its central
  // directory was missing or damaged: entries may be missing.
  bool CatalogueRebuilt() const;
  // What reading the open archive's catalogue found wrong, one line each: a rebuilt central
  // directory, bytes behind the end record, a comment cut short, entries that overlap.
  // Empty for a sound archive.
  std::vector<std::string> CatalogueDamage() const;
  // Entries in the open archive's catalogue; 0 while closed.
  std::int32_t EntryCount() const;

  // Makes the volume that `request` names the archive stream: asks for it through the
  // volume events when the archive spans or splits (raises neVolumeCancelled when the request
  // is cancelled), opens it in OpenMode (creating it in mode 0xFFFF) and records it as
  // CurrentVolumeName and the volume state.
  void OpenVolumeFile(const TVZVolumeNumberInfo& request) override;
  // Gives the last volume of a split or spanned archive its final name once the end record
  // is written: the current volume file replaces any file of that name and is reopened in
  // mode 0x42. Raises the platform's open error when it cannot be reopened.
  void FinishVolumes() override;

  // --- Events -----------------------------------------------------------------------------

  TVZFileProgressEvent OnFileProgress;
  TVZProgressEvent OnOverallProgress;
  TVZCopyTempFileProgressEvent OnCopyTempFileProgress;
  TVZConfirmOverwriteEvent OnConfirmOverwrite;
  TVZConfirmProcessFileEvent OnConfirmProcessFile;
  TNotifyEvent AfterOpen;
  TVZOnPasswordEvent OnPassword;
  TVZProcessFileFailureEvent OnProcessFileFailure;
  TVZOnRequestBlankVolumeEvent OnRequestBlankVolume;
  TVZOnRequestFirstVolumeEvent OnRequestFirstVolume;
  TVZOnRequestLastVolumeEvent OnRequestLastVolume;
  TVZOnRequestMiddleVolumeEvent OnRequestMiddleVolume;
  TVZOnDiskFullEvent OnDiskFull;
  TVZOnStoreFileEvent OnStoreFile;
  TVZOnExtractFileEvent OnExtractFile;
  TVZNoticeEvent OnNotice;

  // --- Dispatchers ------------------------------------------------------------------------
  // Each gives the answers their defaults, calls the handler when one is assigned and
  // otherwise behaves as the component's default: often a prompt through the prompt service.
  // Volume numbers are zero-based here and reach handlers one-based.

  void DoOverallProgress(double Progress, TVZProcessOperation Operation,
                         TVZProgressPhase ProgressPhase, bool& Cancel) override;
  void DoFileProgress(const WideString& FileName, double Progress, TVZProcessOperation Operation,
                      TVZProgressPhase ProgressPhase, bool& Cancel) override;
  void DoCopyTempFileProgress(double Progress, TVZProgressPhase ProgressPhase,
                              bool& Cancel) override;
  // Unassigned: asks "Overwrite file ... with ..." with Yes, No, No to All and Yes to All;
  // the last two also change Options().OverwriteMode.
  void DoConfirmOverwrite(const WideString& SourceFileName, WideString& DestFileName,
                          bool& Confirm) override;
  void DoConfirmProcessFile(const WideString& FileName, TVZProcessOperation Operation,
                            bool& Confirm) override;
  // Unassigned: the password dialog; Cancel skips the file and keeps NewPassword.
  void DoPassword(const WideString& FileName, std::string& NewPassword, bool& SkipFile) override;
  // Unassigned: 45 aborts, 61 asks Abort/Ignore, others ask Abort/Retry/Ignore.
  void DoProcessFileFailure(const WideString& FileName, TVZProcessOperation Operation,
                            std::int32_t NativeError, std::int32_t ErrorCode,
                            const WideString& ErrorMessage, TVZAction& Action) override;
  virtual void DoRequestBlankVolume(std::int32_t VolumeNumber, WideString& VolumeFileName,
                                    bool& Cancel);
  virtual void DoRequestFirstVolume(WideString& VolumeFileName, bool& Cancel);
  virtual void DoRequestLastVolume(WideString& VolumeFileName, bool& Cancel);
  virtual void DoRequestMiddleVolume(std::int32_t VolumeNumber, WideString& VolumeFileName,
                                     bool& Cancel);
  void DoDiskFull(std::int32_t VolumeNumber, const WideString& VolumeFileName,
                  bool& Cancel) override;
  bool AsksOnDiskFull() const override;
  // FileName is a stored name ('/' separators) before and after the handler.
  void DoStoreFile(WideString& FileName, std::uint32_t& FileAttr, std::string& Comment,
                   const WideString& OriginalFileName) override;
  void DoExtractFile(WideString& FileName, std::uint32_t& FileAttr,
                     const std::string& Comment) override;
  void DoAfterOpen();
  // Unassigned: nothing.
  virtual void DoNotice(const WideString& Message);

  // Volume `number` (-1 the last) of the archive named `name`, by the current naming, or by
  // the naming of `mode`.
  WideString VolumeFileName(const WideString& name, std::int32_t number, bool check) const;
  WideString VolumeFileName(const WideString& name, std::int32_t number, bool check,
                            TVZSpanningMode mode, bool advancedNaming) const;

protected:
  // Sets CompressionMethod from CompressionMode; here to "no method".
  virtual void UpdateCompressionMethod();

  std::uint16_t compressionMethod_ = 0xFFFF;
  bool active_ = false;
  std::uint16_t openMode_ = 0;
  std::int32_t updateCount_ = 0;
  bool batchCommitted_ = false;
  std::int32_t reusedEntries_ = 0;
  bool cancelRequested_ = false;
  WideString currentVolumeName_;
  WideString effectiveBaseDir_;

private:
  const platform::TComponent* Owner() const override { return this; }
  TVZDirManager& Catalogue() override { return *dirManager_; }
  bool& CancelFlag() override { return cancelRequested_; }
  void SetEffectiveBaseDir(const WideString& directory) override { effectiveBaseDir_ = directory; }

  // Runs the update pass when a batch is pending.
  void CommitUpdate();
  // Gives the files that the running batch adds and whose data an entry of Options.ReuseFrom
  // (or of Options.ReuseArchive, open already) holds that entry as their source. Nothing for
  // a multi-volume archive, for ReuseFrom naming this archive, or for an earlier archive that
  // is a volume set or was rebuilt; with a password, nothing unless it opens an entry of the
  // earlier archive. Raises the errors of opening ReuseFrom.
  void MarkReusableEntries();
  // The preconditions of changing the open archive's entries: 13, then 52.
  void CheckEntriesChangeable() const;
  // The catalogue indexes that RenameFile (oldName, ...) renames; empty when none.
  std::vector<std::int32_t> EntriesNamed(const WideString& oldName) const;
  // Extracts or tests the selected entries.
  void ProcessSelected(const WideString& fileMask, std::int32_t searchAttr,
                       const WideString& exclusionMask, TVZProcessOperation operation);
  void OpenOrCreate();
  void CreateNewArchive();
  void OpenExistingArchive();
  void OpenSelfExtractor();
  // Opens the existing archive the normal or the self-extractor way.
  void OpenExisting();
  // Reads the catalogue of the archive just opened and settles an interrupted update whose
  // journal lies beside it; false when the archive was released and rolled back, to be
  // opened again.
  bool ReadCatalogueOrRollBack();
  void NoticeJournal(const std::string& message);
  void DetectVolumeKind(bool endRecordFound, std::uint16_t diskNumber);
  void CreateVolume(const TVZVolumeNumberInfo& request);
  void OpenVolumeToRead(const TVZVolumeNumberInfo& request);
  // Closes the archive stream and opens `name` in `mode` as the new one (none when empty).
  void SetArchiveStream(const WideString& name, std::uint16_t mode);
  void ReleaseArchive() noexcept;
  void MoveArchiveToFile();

  bool extractCorruptedFiles_ = false;
  TVZCompressionLevel compressionLevel_ = clNone;
  std::uint8_t compressionMode_ = 0;
  std::string password_;
  WideString fileName_;
  WideString baseDir_;
  WideString tempDir_;
  TVZSpanningMode spanningMode_ = smNone;
  WideString sfxStub_;
  bool inMemory_ = false;
  TVZJournalAction journalAction_ = jaAuto;
  TZip64Mode zip64Mode_ = zmAuto;
  bool unicodeFilenames_ = true;
  TVZCryptoAlgorithm encryptionMethod_ = caPkzipClassic;
  int threads_ = 1;
  std::unique_ptr<TWorkerPool> workerPool_;

  TVZOptions options_;
  TWideStrings fileMasks_;
  TWideStrings exclusionMasks_;
  TWideStrings noCompressionMasks_;
  TVZSpanningOptions spanningOptions_;
  TVZVolumeNumberInfo volumeInfo_;
  // The manager uses the stream, so it is declared after it and destroyed before it.
  std::unique_ptr<platform::TStream> archiveStream_;
  std::unique_ptr<TVZDirManager> dirManager_;
};

// The class that is instantiated: deflate for new entries, Zip64 only when asked.
class TVZArchiver : public TVZBaseArchiver {
public:
  explicit TVZArchiver(platform::TComponent* owner = nullptr);

  // An empty current password first resets EncryptionMethod to caPkzipClassic.
  void SetPassword(const std::string& password) override;

protected:
  void UpdateCompressionMethod() override;
};

} // namespace vorlune
