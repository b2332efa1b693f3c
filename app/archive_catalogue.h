// What a backup holds, read once from its catalogue: the names, sizes and dates that the
// restore page lists and browses.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace vorlune::app {

struct TCatalogueEntry {
  QString Name; // the stored name, '/' separators; a folder's ends with '/'
  qint64 Size = 0;
  bool Folder = false;
  bool Encrypted = false;
  // The modification time as the entry holds it: exact, or an MS-DOS stamp in local time,
  // turned into seconds only when shown (each turn asks the time zone).
  std::optional<qint64> ModifiedUtc;
  quint16 DosDate = 0;
  quint16 DosTime = 0;

  // Seconds since 1970 UTC.
  qint64 Modified() const;
};

struct TCatalogue {
  QString Archive;
  std::vector<TCatalogueEntry> Entries;
  // What is wrong with the catalogue, one finding each; the entries are those that read.
  QStringList Damage;
  bool Encrypted() const;
};

// Reads the catalogue of `archive` without changing the file; raises EVZException or the
// platform's error with the reason when it cannot be opened or read.
TCatalogue ReadCatalogue(const QString& archive);

} // namespace vorlune::app
