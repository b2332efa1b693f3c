// The password dialog, laid out in dialog units: a prompt, a masked edit of at most 255
// characters, OK and Cancel.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace vorlune::app {

class TPasswordDialog : public QDialog {
public:
  TPasswordDialog(const QString& title, const QString& prompt, QWidget* parent = nullptr);

  QString Password() const { return edit_->text(); }

  // Pixels of one horizontal and one vertical dialog unit for the dialog's font.
  static QPointF DialogUnit(const QFont& font);

private:
  QRect Units(int left, int top, int width, int height) const;

  QPointF unit_;
  QLabel* prompt_;
  QLineEdit* edit_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

} // namespace vorlune::app
