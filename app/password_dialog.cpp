#include "app/password_dialog.h"

#include "platform/prompt_service.h"

#include <QFontMetricsF>
#include <QScreen>
#include <cmath>

namespace vorlune::app {

QPointF TPasswordDialog::DialogUnit(const QFont& font) {
  const QFontMetricsF metrics(font);
  const double averageWidth =
      metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52;
  return {averageWidth / 4, metrics.height() / 8};
}

TPasswordDialog::TPasswordDialog(const QString& title, const QString& prompt, QWidget* parent)
    : QDialog(parent), unit_(DialogUnit(font())) {
  setObjectName("PasswordDialog");
  setWindowTitle(title);
  setModal(true);
  prompt_ = new QLabel(prompt, this);
  prompt_->adjustSize();
  prompt_->move(Units(8, 8, 0, 0).topLeft());
  edit_ = new QLineEdit(this);
  edit_->setObjectName("Password");
  edit_->setEchoMode(QLineEdit::Password);
  edit_->setMaxLength(static_cast<int>(platform::MaxPasswordLength));
  edit_->setGeometry(Units(8, 19, 164, 12));
  ok_ = new QPushButton("OK", this);
  ok_->setDefault(true);
  ok_->setGeometry(Units(38, 41, 50, 14));
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setGeometry(Units(92, 41, 50, 14));
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  setFixedSize(Units(0, 0, 180, 63).size());
  if (const QScreen* screen = this->screen())
    move(screen->availableGeometry().center() - rect().center());
}

QRect TPasswordDialog::Units(int left, int top, int width, int height) const {
  auto x = [this](int units) { return static_cast<int>(std::lround(units * unit_.x())); };
  auto y = [this](int units) { return static_cast<int>(std::lround(units * unit_.y())); };
  return {x(left), y(top), x(width), y(height)};
}

} // namespace vorlune::app
