#include "app/dialogs.h"

#include <QFileDialog>
#include <QStringList>

namespace vorlune::app {

namespace {

class TQtDialogs : public TDialogs {
public:
  std::optional<QString> OpenFile(QWidget* parent, const QString& title, const QString& filter,
                                  const QString& startFile) override {
    const QString chosen = QFileDialog::getOpenFileName(parent, title, startFile, filter);
    return chosen.isEmpty() ? std::nullopt : std::optional(chosen);
  }

  std::optional<QString> BrowseFolder(QWidget* parent, const QString& prompt,
                                      const QString& initialDirectory) override {
    const QString chosen = QFileDialog::getExistingDirectory(parent, prompt, initialDirectory);
    return chosen.isEmpty() ? std::nullopt : std::optional(chosen);
  }
};

std::shared_ptr<TDialogs>& Installed() {
  static std::shared_ptr<TDialogs> dialogs = std::make_shared<TQtDialogs>();
  return dialogs;
}

// "*.*" means every file; Qt writes that "*".
QString QtPatterns(const QString& patterns) {
  QStringList list = patterns.split(u';', Qt::SkipEmptyParts);
  for (QString& pattern : list)
    pattern = pattern.trimmed() == "*.*" ? "*" : pattern.trimmed();
  return list.join(u' ');
}

} // namespace

QString ToQtFilter(const QString& filter) {
  const QStringList parts = filter.split(u'|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i];
    const qsizetype bracket = description.indexOf(u'(');
    if (bracket >= 0)
      description = description.left(bracket);
    filters << description.trimmed() + " (" + QtPatterns(parts[i + 1]) + ")";
  }
  return filters.join(";;");
}

TDialogs& Dialogs() {
  return *Installed();
}

std::shared_ptr<TDialogs> InstallDialogs(std::shared_ptr<TDialogs> dialogs) {
  auto previous = Installed();
  Installed() = dialogs ? std::move(dialogs) : std::make_shared<TQtDialogs>();
  return previous;
}

bool TFileNameEdit::Execute(QWidget* parent) {
  const auto chosen = Dialogs().OpenFile(parent, Title, ToQtFilter(Filter), Text);
  if (chosen)
    Text = *chosen;
  return chosen.has_value();
}

bool TDirectoryEdit::Execute(QWidget* parent) {
  const auto chosen = Dialogs().BrowseFolder(parent, Prompt, InitialDir);
  if (chosen)
    Text = *chosen;
  return chosen.has_value();
}

} // namespace vorlune::app
