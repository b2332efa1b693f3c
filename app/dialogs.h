// The file-open dialog and the folder browser, behind a seam so that tests can answer them,
// and the hidden edits of the main window that run them.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

namespace vorlune::app {

// A filter written as "Description (*.*)|*.*|..." in Qt's form: "Description (*)";;...
QString ToQtFilter(const QString& filter);

class TDialogs {
public:
  virtual ~TDialogs() = default;
  // The chosen file, nothing when the dialog was cancelled. `filter` is in Qt's form.
  virtual std::optional<QString> OpenFile(QWidget* parent, const QString& title,
                                          const QString& filter, const QString& startFile) = 0;
  // The chosen folder, nothing when the browser was cancelled. `prompt` is its title.
  virtual std::optional<QString> BrowseFolder(QWidget* parent, const QString& prompt,
                                              const QString& initialDirectory) = 0;
};

// The dialogs in force: Qt's until others are installed.
TDialogs& Dialogs();
// Installs `dialogs` (nullptr restores Qt's) and returns the ones replaced.
std::shared_ptr<TDialogs> InstallDialogs(std::shared_ptr<TDialogs> dialogs);

// A hidden file-name edit: its text is the start file and, after a chosen file, the choice.
struct TFileNameEdit {
  QString Title;  // what the dialog chooses
  QString Filter; // "Description (*.*)|*.*" form
  QString Text;
  // Runs the dialog; true when a file was chosen.
  bool Execute(QWidget* parent);
};

// A hidden directory edit with the system's folder browser.
struct TDirectoryEdit {
  QString Prompt;
  QString InitialDir;
  QString Text;
  bool Execute(QWidget* parent);
};

} // namespace vorlune::app
