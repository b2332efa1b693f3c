#include "archiver/archiver.h"

#include "archiver/container/dir_manager.h"
#include "archiver/write/worker_pool.h"
#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/processor_cores.h"

#include <algorithm>
#include <charconv>

namespace vorlune {

TVZBaseArchiver::TVZBaseArchiver(platform::TComponent* owner)
    : platform::TComponent(owner), threads_(platform::AvailableCores()) {
  SetCompressionLevel(clFastest);
}

TVZBaseArchiver::~TVZBaseArchiver() {
  CloseArchive();
}

bool TVZBaseArchiver::CatalogueRebuilt() const {
  return dirManager_ && dirManager_->Rebuilt;
}

std::vector<std::string> TVZBaseArchiver::CatalogueDamage() const {
  std::vector<std::string> damage;
  if (!dirManager_)
    return damage;
  if (dirManager_->Rebuilt)
    damage.push_back("central directory missing: " + std::to_string(EntryCount()) +
                     " entries recovered from local headers");
  if (dirManager_->TrailingBytes > 0)
    damage.push_back(std::to_string(dirManager_->TrailingBytes) +
                     " bytes after the end of the archive");
  if (dirManager_->CommentCut)
    damage.push_back("archive comment cut short");
  if (dirManager_->OverlappingEntries > 0)
    damage.push_back(std::to_string(dirManager_->OverlappingEntries) +
                     " entries overlap other entries' data (refused: a possible zip bomb)");
  return damage;
}

std::int32_t TVZBaseArchiver::EntryCount() const {
  return dirManager_ ? dirManager_->Items.Count() : 0;
}

void TVZBaseArchiver::SetThreads(int threads) {
  threads_ = std::max(1, threads);
  workerPool_.reset();
}

TWorkerPool* TVZBaseArchiver::WorkerPool() {
  if (threads_ > 1 && !workerPool_)
    workerPool_ = std::make_unique<TWorkerPool>(threads_);
  return workerPool_.get();
}

void TVZBaseArchiver::SetCompressionLevel(TVZCompressionLevel level) {
  static constexpr std::uint8_t modes[] = {0, 1, 6, 9};
  compressionLevel_ = level;
  compressionMode_ = modes[level];
  UpdateCompressionMethod();
}

void TVZBaseArchiver::SetCompressionMode(int mode) {
  if (mode < 0 || mode > 9)
    throw EVZException(neCompressionMode, this);
  compressionMode_ = static_cast<std::uint8_t>(mode);
  compressionLevel_ = mode == 0 ? clNone : mode <= 3 ? clFastest : mode <= 6 ? clNormal : clMax;
  UpdateCompressionMethod();
}

WideString TVZBaseArchiver::CurrentVersion() const {
  // to_chars ignores the locale, so the separator is always a point.
  char text[16];
  auto end = std::to_chars(text, text + sizeof text, 5.01, std::chars_format::fixed, 2).ptr;
  return platform::Utf8ToWide(std::string(text, end) + " ");
}

void TVZBaseArchiver::SetPassword(const std::string& password) {
  password_ = password;
}

void TVZBaseArchiver::SetSpanningMode(TVZSpanningMode mode) {
  if (active_)
    throw platform::Exception("Cannot set spanning mode on open archive");
  spanningMode_ = mode;
}

void TVZBaseArchiver::UpdateCompressionMethod() {
  compressionMethod_ = 0xFFFF;
}

WideString TVZBaseArchiver::VolumeFileName(const WideString& name, std::int32_t number,
                                           bool check) const {
  return VolumeFileName(name, number, check, spanningMode_, spanningOptions_.AdvancedNaming);
}

WideString TVZBaseArchiver::VolumeFileName(const WideString& name, std::int32_t number, bool check,
                                           TVZSpanningMode mode, bool advancedNaming) const {
  TVolumeNaming naming;
  naming.Mode = mode;
  naming.AdvancedNaming = advancedNaming;
  naming.StubArchive =
      !sfxStub_.empty() || (dirManager_ && dirManager_->StubSize != 0) ||
      platform::WideLowerCase(platform::ExtractFileExt(name)).find(u".exe") != WideString::npos;
  return vorlune::VolumeFileName(name, number, check, naming);
}

TVZArchiver::TVZArchiver(platform::TComponent* owner) : TVZBaseArchiver(owner) {
  // A base constructor cannot reach this class's override, so the method is settled here.
  UpdateCompressionMethod();
  SetZip64Mode(zmDisabled);
}

void TVZArchiver::SetPassword(const std::string& password) {
  if (Password().empty())
    SetEncryptionMethod(caPkzipClassic);
  TVZBaseArchiver::SetPassword(password);
}

void TVZArchiver::UpdateCompressionMethod() {
  compressionMethod_ = CompressionMode() != 0 ? 8 : 0;
}

} // namespace vorlune
