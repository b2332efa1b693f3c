// The small window that shows the overall progress and that of the current file while the
// archiver works, with the Cancel button.
#pragma once

#include "jobs/archive_job.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <functional>

namespace vorlune::app {

class TfrmProgress : public QWidget {
public:
  TfrmProgress();

  // Runs when Cancel is pressed: the owner cancels the running job.
  std::function<void()> OnCancel;

  QProgressBar* cxgOverall;
  QLabel* lbFile;
  QProgressBar* cxgFile;
  QLabel* lbCount;
  QLabel* lbRate;
  QPushButton* TebtCancel;

  void TebtCancelClick();
  // Names the current file, elided in the middle when it is wider than the label.
  void ShowFile(const QString& name);
  // "file N of M" ("checking file N of M" while the entries are tested) and, once the run has gone
  // on for a moment, the throughput and the time left; `elapsedMs` is the time since the operation
  // started.
  void ShowCounts(const jobs::TRunCounts& counts, qint64 elapsedMs);
  // Shows the window in its searching state: the overall bar moves without a percentage and
  // the label counts the files found.
  void ShowSearching(int found);
  // The new archive going to the remote `remoteFile`: its name, the bytes sent, the rate and
  // the time left (`secondsLeft` -1 when rclone does not know it yet).
  void ShowCopy(const QString& remoteFile, qint64 bytes, qint64 totalBytes, double bytesPerSecond,
                qint64 secondsLeft);
  // Back to percentages, both bars at 0, no file named.
  void Reset();
};

// `progress` rounded to the nearest integer, halves to even.
int RoundProgress(double progress);
// A time left, coarser the longer it is: "45 s left", "3 min 20 s left", "2 h 5 min left".
QString TimeLeftText(qint64 seconds);

} // namespace vorlune::app
