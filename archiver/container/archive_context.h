// What the parts of the engine below the component (container, write, select) see of it
// while they run one of its operations: its settings, the open archive and its catalogue,
// the events, the switching of volumes, and the working state of the operation. The
// component implements it; the parts never see the component itself.
#pragma once

#include "archiver/container/volume_number_info.h"
#include "archiver/errors.h"
#include "archiver/options.h"
#include "archiver/types.h"
#include "platform/component.h"
#include "platform/stream.h"

#include <cstdint>
#include <string>

namespace vorlune {

class TVZDirManager;
class TWorkerPool;

// The events of an operation. Each gives the answers their defaults, calls the handler when
// one is assigned and otherwise behaves as the component's default, often a prompt. Volume
// numbers are zero-based here.
class TVZEventSink {
public:
  virtual void DoOverallProgress(double Progress, TVZProcessOperation Operation,
                                 TVZProgressPhase ProgressPhase, bool& Cancel) = 0;
  virtual void DoFileProgress(const WideString& FileName, double Progress,
                              TVZProcessOperation Operation, TVZProgressPhase ProgressPhase,
                              bool& Cancel) = 0;
  virtual void DoCopyTempFileProgress(double Progress, TVZProgressPhase ProgressPhase,
                                      bool& Cancel) = 0;
  virtual void DoConfirmOverwrite(const WideString& SourceFileName, WideString& DestFileName,
                                  bool& Confirm) = 0;
  virtual void DoConfirmProcessFile(const WideString& FileName, TVZProcessOperation Operation,
                                    bool& Confirm) = 0;
  virtual void DoPassword(const WideString& FileName, std::string& NewPassword, bool& SkipFile) = 0;
  virtual void DoProcessFileFailure(const WideString& FileName, TVZProcessOperation Operation,
                                    std::int32_t NativeError, std::int32_t ErrorCode,
                                    const WideString& ErrorMessage, TVZAction& Action) = 0;
  virtual void DoDiskFull(std::int32_t VolumeNumber, const WideString& VolumeFileName,
                          bool& Cancel) = 0;
  // Whether DoDiskFull has anyone to ask: a handler, or the spanning prompt. Without anyone
  // its Cancel is nobody's decision, and a write that the medium refused is a failure.
  virtual bool AsksOnDiskFull() const = 0;
  virtual void DoStoreFile(WideString& FileName, std::uint32_t& FileAttr, std::string& Comment,
                           const WideString& OriginalFileName) = 0;
  virtual void DoExtractFile(WideString& FileName, std::uint32_t& FileAttr,
                             const std::string& Comment) = 0;

protected:
  ~TVZEventSink() = default;
};

// Makes another volume of a split or spanned archive the archive stream.
class TVZVolumeSwitcher {
public:
  // Makes the volume that `request` names the archive stream, asking for it through the
  // volume events when needed (raises neVolumeCancelled when the request is cancelled).
  virtual void OpenVolumeFile(const TVZVolumeNumberInfo& request) = 0;
  // Gives the last volume its final name once the end record is written.
  virtual void FinishVolumes() = 0;

protected:
  ~TVZVolumeSwitcher() = default;
};

class TArchiveContext : public TVZEventSink, public TVZVolumeSwitcher {
public:
  // --- Settings ---------------------------------------------------------------------------

  // The component that names the exceptions raised on its behalf.
  virtual const platform::TComponent* Owner() const = 0;
  virtual const WideString& FileName() const = 0;
  virtual const WideString& BaseDir() const = 0;
  virtual const WideString& TempDir() const = 0;
  virtual const WideString& SFXStub() const = 0;
  virtual const TVZOptions& Options() const = 0;
  virtual TVZSpanningMode SpanningMode() const = 0;
  virtual const TVZSpanningOptions& SpanningOptions() const = 0;
  virtual std::uint8_t CompressionMode() const = 0;
  virtual std::uint16_t CompressionMethod() const = 0;
  virtual TZip64Mode Zip64Mode() const = 0;
  virtual bool UnicodeFilenames() const = 0;
  virtual TVZCryptoAlgorithm EncryptionMethod() const = 0;
  virtual const TWideStrings& NoCompressionMasks() const = 0;
  virtual bool ExtractCorruptedFiles() const = 0;
  virtual bool InMemory() const = 0;
  virtual int Threads() const = 0;
  // The workers that deflate chunks, started when first needed; none for one thread.
  virtual TWorkerPool* WorkerPool() = 0;
  virtual const std::string& Password() const = 0;
  virtual void SetPassword(const std::string& password) = 0;

  // --- The open archive -------------------------------------------------------------------

  // The stream of the current volume; null while closed.
  virtual platform::TStream* ArchiveStream() const = 0;
  // The catalogue manager of the open archive, to read (null while closed) and to change.
  virtual const TVZDirManager* DirManager() const = 0;
  virtual TVZDirManager& Catalogue() = 0;
  virtual TVZVolumeNumberInfo& VolumeInfo() = 0;
  virtual const WideString& CurrentVolumeName() const = 0;

  // --- Working state of an operation ------------------------------------------------------

  // Where the progress events write their Cancel answer; the running operation reads it.
  virtual bool& CancelFlag() = 0;
  // The base directory an operation resolves paths against; set by its first use.
  virtual const WideString& EffectiveBaseDir() const = 0;
  virtual void SetEffectiveBaseDir(const WideString& directory) = 0;
  // Drops the batch, the catalogue going back to where it began.
  virtual void CancelUpdate() = 0;

protected:
  ~TArchiveContext() = default;
};

} // namespace vorlune
