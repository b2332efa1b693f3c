#include "archiver/write/entry_reuse.h"

namespace vorlune {

namespace {

bool SameMethod(const TDirItem& previous, const TDirItem& queued) {
  if (previous.ActualMethod == queued.ActualMethod)
    return true;
  // Data that deflating would not shrink is stored by every run alike.
  return queued.ActualMethod == MethodDeflate && previous.ActualMethod == MethodStored;
}

bool SameEncryption(const TDirItem& previous, const TReuseSettings& settings) {
  if (previous.IsEncrypted() != settings.Encrypted)
    return false;
  return !settings.Encrypted ||
         (settings.PasswordProven && previous.EncryptionAlgorithm == settings.Cipher);
}

} // namespace

bool MayReuse(const TDirItem& previous, const TDirItem& queued, const TReuseSettings& settings) {
  if (queued.IsDirectory() || queued.IsSymbolicLink() || queued.Source().SourceStream ||
      previous.IsDirectory() || previous.IsSymbolicLink() || previous.Overlaps ||
      previous.DiskStart() != 0 || !previous.ModifiedUtc)
    return false;
  return previous.Name == queued.Name && previous.UncompressedSize() == queued.UncompressedSize() &&
         *previous.ModifiedUtc == queued.ModificationTime() &&
         previous.Header.ExternalAttributes == queued.Header.ExternalAttributes &&
         previous.Comment == queued.Comment && SameMethod(previous, queued) &&
         SameEncryption(previous, settings);
}

TReuseIndex::TReuseIndex(const TVZDirArray& items) {
  for (std::int32_t i = 0; i < items.Count(); ++i) {
    // Of two entries of one name, neither is surely the file's.
    const auto [at, added] = byName_.emplace(items.ItemAt(i).Name, i);
    if (!added)
      at->second = -1;
  }
}

std::optional<std::int32_t> TReuseIndex::Find(const WideString& name) const {
  const auto found = byName_.find(name);
  if (found == byName_.end() || found->second < 0)
    return std::nullopt;
  return found->second;
}

} // namespace vorlune
