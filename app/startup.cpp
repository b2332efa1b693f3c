#include "app/startup.h"

#include <QFileInfo>
#include <cstdlib>

namespace vorlune::app {

bool IsUnattended(const QStringList& arguments) {
  return !arguments.isEmpty() && arguments.first().toLower() == "-a";
}

QString MutexName(const QString& executablePath) {
  QString name = executablePath;
  name.replace(u'/', u'-');
  for (QChar& c : name)
    if (c >= u'a' && c <= u'z')
      c = QChar(c.unicode() - u'a' + u'A');
  return name;
}

std::unique_ptr<platform::TNamedMutex> CreateInstanceMutex(const QString& name) {
  if (name.trimmed().isEmpty())
    std::exit(0);
  return platform::TNamedMutex::Create(name.toStdString());
}

QString IniFileName(const QString& executablePath) {
  const QFileInfo info(executablePath);
  QString name = info.fileName();
  if (name.endsWith(".exe", Qt::CaseInsensitive))
    name.chop(4);
  return info.absolutePath() + "/" + name + ".ini";
}

} // namespace vorlune::app
