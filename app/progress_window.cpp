#include "app/progress_window.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace vorlune::app {

namespace {

QProgressBar* MakeBar(QWidget* parent, const char* name) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(name);
  bar->setRange(0, 100);
  bar->setValue(0);
  return bar;
}

// A label of one line whose text never widens the window: long names are elided to it.
QLabel* MakeLine(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->setMinimumHeight(label->fontMetrics().height());
  return label;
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
  setWindowTitle("Progress");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 12);
  cxgOverall = MakeBar(this, "cxgOverall");
  cxgOverall->setAccessibleName("Overall progress");
  lbFile = MakeLine(this, "lbFile");
  cxgFile = MakeBar(this, "cxgFile");
  cxgFile->setAccessibleName("Progress of the file");
  lbCount = MakeLine(this, "lbCount");
  lbRate = MakeLine(this, "lbRate");
  lbRate->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  TebtCancel = new QPushButton("&Cancel", this);
  TebtCancel->setObjectName("TebtCancel");
  column->addWidget(cxgOverall);
  column->addWidget(lbFile);
  column->addWidget(cxgFile);
  auto* counts = new QHBoxLayout;
  counts->addWidget(lbCount, 1);
  counts->addWidget(lbRate, 1);
  column->addLayout(counts);
  column->addWidget(TebtCancel, 0, Qt::AlignHCenter);
  // Wide enough for a name of some length and "checking file 12345 of 12345" beside a rate,
  // in the user's font at any scale.
  setMinimumWidth(fontMetrics().horizontalAdvance(QString(48, u'x')));
  connect(TebtCancel, &QPushButton::clicked, this, [this] { TebtCancelClick(); });
  adjustSize();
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

void TfrmProgress::ShowCopy(const QString& remoteFile, qint64 bytes, qint64 totalBytes,
                            double bytesPerSecond, qint64 secondsLeft) {
  const int percent = totalBytes > 0 ? static_cast<int>(bytes * 100 / totalBytes) : 0;
  cxgOverall->setRange(0, 100);
  cxgOverall->setValue(percent);
  cxgFile->setValue(percent);
  ShowFile(remoteFile.isEmpty() ? QStringLiteral("Downloading the backup")
                                : "Copying to " + remoteFile);
  const QLocale locale;
  lbCount->setText(locale.formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat) + " of " +
                   locale.formattedDataSize(totalBytes, 1, QLocale::DataSizeTraditionalFormat));
  QString rate = locale.formattedDataSize(static_cast<qint64>(bytesPerSecond), 1,
                                          QLocale::DataSizeTraditionalFormat) +
                 "/s";
  if (secondsLeft >= 0)
    rate += ", " + TimeLeftText(secondsLeft);
  lbRate->setText(rate);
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
