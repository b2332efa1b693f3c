#include "app/archive_catalogue.h"

#include "archiver/archiver.h"
#include "archiver/container/dir_manager.h"
#include "archiver/container/zip_records.h"

#include <algorithm>

namespace vorlune::app {

qint64 TCatalogueEntry::Modified() const {
  return ModifiedUtc ? *ModifiedUtc : UnixTimeOfDos(DosDate, DosTime);
}

bool TCatalogue::Encrypted() const {
  return std::any_of(Entries.begin(), Entries.end(),
                     [](const TCatalogueEntry& entry) { return entry.Encrypted; });
}

TCatalogue ReadCatalogue(const QString& archive) {
  TVZArchiver archiver;
  archiver.SetFileName(archive.toStdU16String());
  archiver.OpenArchive(OpenModeReadOnly);
  TCatalogue catalogue;
  catalogue.Archive = archive;
  const std::int32_t count = archiver.EntryCount();
  catalogue.Entries.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    const TDirItem& item = archiver.DirManager()->Items.ItemAt(i);
    TCatalogueEntry entry;
    entry.Name = QString::fromStdU16String(item.Name);
    entry.Folder = item.IsDirectory() || entry.Name.endsWith(u'/');
    entry.Size = static_cast<qint64>(item.UncompressedSize());
    entry.ModifiedUtc = item.ModifiedUtc;
    entry.DosDate = item.Header.Date;
    entry.DosTime = item.Header.Time;
    entry.Encrypted = item.IsEncrypted();
    catalogue.Entries.push_back(std::move(entry));
  }
  for (const std::string& finding : archiver.CatalogueDamage())
    catalogue.Damage << QString::fromStdString(finding);
  archiver.CloseArchive();
  return catalogue;
}

} // namespace vorlune::app
