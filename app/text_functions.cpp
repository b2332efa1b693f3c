#include "app/text_functions.h"

#include <QStringList>

namespace vorlune::app {

namespace {

constexpr QChar PathSeparator = u'/';

QString FileNameWithoutExtension(const QString& path) {
  const QString name = path.mid(path.lastIndexOf(PathSeparator) + 1);
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot < 0 ? name : name.left(dot);
}

} // namespace

QString ReplaceChar(const QString& text, const QString& oldText, const QString& newText) {
  if (oldText.isEmpty())
    return text;
  QString result = text;
  return result.replace(oldText, newText);
}

QString GetToken(const QString& text, const QString& separator, int index) {
  QStringList lines = separator.isEmpty() ? QStringList{text} : text.split(separator);
  if (lines.size() > 1 && lines.back().isEmpty())
    lines.removeLast();
  if (text.isEmpty())
    lines.clear();
  return index >= 0 && index < lines.size() ? lines[index] : QString();
}

QString DeriveZipName(const QString& path, int typeIndex) {
  if (typeIndex == 1)
    return GetToken(path, QString(PathSeparator), static_cast<int>(path.count(PathSeparator)));
  return FileNameWithoutExtension(path);
}

} // namespace vorlune::app
