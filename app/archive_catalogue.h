// What a backup holds, read once from its catalogue: the names, sizes and dates that the
// restore page lists and browses.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

namespace vorlune::app {

struct TCatalogueEntry {
  QString Name; // the stored name, '/' separators; a folder's ends with '/'
  qint64 Size = 0;
  QDateTime Modified;
  bool Folder = false;
  bool Encrypted = false;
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
