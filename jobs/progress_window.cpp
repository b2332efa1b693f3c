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
  if (OnCancel)
    OnCancel();
}

void TfrmProgress::ShowSearching(int found) {
  cxgOverall->setRange(0, 0);
  lbFile->setText(
      QStringLiteral("Searching: %1 %2 found").arg(found).arg(found == 1 ? "file" : "files"));
  if (!isVisible())
    show();
}

void TfrmProgress::Reset() {
  cxgOverall->setRange(0, 100);
  cxgOverall->setValue(0);
  cxgFile->setValue(0);
  lbFile->clear();
}

} // namespace vorlune::jobs
