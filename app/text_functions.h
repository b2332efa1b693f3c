// The small string functions of the desktop program.
#pragma once

#include <QString>

namespace vorlune::app {

// `text` with every `oldText` replaced by `newText` (an empty one deletes it).
QString ReplaceChar(const QString& text, const QString& oldText, const QString& newText);

// Line `index` (from 0) of `text` split at `separator` the way a text list splits lines: an
// empty piece inside counts, a separator at the very end adds no line. Empty when there
// are not that many lines.
QString GetToken(const QString& text, const QString& separator, int index);

// The archive base name a source path gives: for a directory backup (`typeIndex` 1) the
// path's last component, empty when the path ends in a separator; for a file backup its
// file name without the extension.
QString DeriveZipName(const QString& path, int typeIndex);

} // namespace vorlune::app
