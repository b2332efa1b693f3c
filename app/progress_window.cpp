#include "app/progress_window.h"

#include <QLocale>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace vorlune::app {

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

QString TimeLeftText(qint64 seconds) {
  if (seconds < 60)
    return QStringLiteral("%1 s left").arg(seconds);
  if (seconds < 3600)
    return QStringLiteral("%1 min %2 s left").arg(seconds / 60).arg(seconds % 60);
  return QStringLiteral("%1 h %2 min left").arg(seconds / 3600).arg(seconds / 60 % 60);
}

TfrmProgress::TfrmProgress() {
  setObjectName("frmProgress");
  setWindowTitle("Progress...");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(320, 175);
  cxgOverall = MakeBar(this, "cxgOverall", 24);
  lbFile = new QLabel(this);
  lbFile->setObjectName("lbFile");
  lbFile->setGeometry(18, 53, 279, 13);
  cxgFile = MakeBar(this, "cxgFile", 72);
  lbCount = new QLabel(this);
  lbCount->setObjectName("lbCount");
  lbCount->setGeometry(18, 94, 110, 15);
  lbRate = new QLabel(this);
  lbRate->setObjectName("lbRate");
  lbRate->setGeometry(128, 94, 169, 15);
  lbRate->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  TebtCancel = new QPushButton("&Cancel", this);
  TebtCancel->setObjectName("TebtCancel");
  TebtCancel->setGeometry(117, 120, 75, 25);
  connect(TebtCancel, &QPushButton::clicked, this, [this] { TebtCancelClick(); });
  if (const QScreen* screen = this->screen())
    move(screen->availableGeometry().center() - rect().center());
}

void TfrmProgress::TebtCancelClick() {
  if (OnCancel)
    OnCancel();
}

void TfrmProgress::ShowFile(const QString& name) {
  lbFile->setToolTip(name);
  lbFile->setText(lbFile->fontMetrics().elidedText(name, Qt::ElideMiddle, lbFile->width()));
}

void TfrmProgress::ShowCounts(const jobs::TRunCounts& counts, qint64 elapsedMs) {
  // Too early a rate jumps about.
  constexpr qint64 SteadyAfterMs = 1500;
  if (counts.Files > 0)
    lbCount->setText(QStringLiteral("%1 %2 of %3")
                         .arg(counts.Testing ? "checking file" : "file")
                         .arg(counts.File)
                         .arg(counts.Files));
  if (elapsedMs < SteadyAfterMs || counts.DoneBytes <= 0) {
    lbRate->clear();
    return;
  }
  const double perSecond = static_cast<double>(counts.DoneBytes) * 1000.0 / elapsedMs;
  const auto left = static_cast<qint64>(
      static_cast<double>(std::max<std::int64_t>(counts.TotalBytes - counts.DoneBytes, 0)) /
      perSecond);
  lbRate->setText(QLocale().formattedDataSize(static_cast<qint64>(perSecond), 1,
                                              QLocale::DataSizeTraditionalFormat) +
                  "/s, " + TimeLeftText(left));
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
  lbFile->setToolTip(QString());
  lbCount->clear();
  lbRate->clear();
}

} // namespace vorlune::app
