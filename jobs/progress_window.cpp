#include "jobs/progress_window.h"

#include <QScreen>
#include <cmath>

namespace vorlune::jobs {

namespace {

QProgressBar* MakeBar(QWidget* parent, const char* name, int top) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(name);
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setGeometry(16, top, 281, 17);
  return bar;
}

} // namespace

int RoundProgress(double progress) {
  return static_cast<int>(std::nearbyint(progress));
}

TfrmProgress::TfrmProgress() {
  setObjectName("frmProgress");
  setWindowTitle("Progress...");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(320, 159);
  cxgOverall = MakeBar(this, "cxgOverall", 24);
  lbFile = new QLabel(this);
  lbFile->setObjectName("lbFile");
  lbFile->setGeometry(18, 53, 279, 13);
  cxgFile = MakeBar(this, "cxgFile", 72);
  TebtCancel = new QPushButton("&Cancel", this);
  TebtCancel->setObjectName("TebtCancel");
  TebtCancel->setGeometry(117, 99, 75, 25);
  connect(TebtCancel, &QPushButton::clicked, this, [this] { TebtCancelClick(); });
  if (const QScreen* screen = this->screen())
    move(screen->availableGeometry().center() - rect().center());
}

void TfrmProgress::TebtCancelClick() {
  Cancelled = true;
  if (OnCancel)
    OnCancel();
}

void TfrmProgress::showEvent(QShowEvent* event) {
  Cancelled = false;
  QWidget::showEvent(event);
}

} // namespace vorlune::jobs
