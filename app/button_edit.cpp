#include "app/button_edit.h"

#include <QHBoxLayout>

namespace vorlune::app {

TButtonEdit::TButtonEdit(const QString& objectName, QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), button_(new QToolButton(this)) {
  setObjectName(objectName);
  button_->setText("...");
  button_->setObjectName(objectName + "Button");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(edit_);
  layout->addWidget(button_);
  connect(edit_, &QLineEdit::textChanged, this, &TButtonEdit::textChanged);
  connect(button_, &QToolButton::clicked, this, &TButtonEdit::buttonClicked);
}

void TButtonEdit::setText(const QString& text) {
  if (text != edit_->text())
    edit_->setText(text);
}

} // namespace vorlune::app
