// An edit with a browse button beside it.
#pragma once

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

namespace vorlune::app {

class TButtonEdit : public QWidget {
  Q_OBJECT

public:
  TButtonEdit(const QString& objectName, QWidget* parent);

  QString text() const { return edit_->text(); }
  // Fires textChanged only when the text differs, as a user's edit does.
  void setText(const QString& text);
  QLineEdit* Edit() const { return edit_; }
  QToolButton* Button() const { return button_; }

signals:
  void textChanged(const QString& text);
  void buttonClicked();

private:
  QLineEdit* edit_;
  QToolButton* button_;
};

} // namespace vorlune::app
