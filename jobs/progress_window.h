// The small window that shows the overall progress and that of the current file while the
// archiver works, with the Cancel button.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <functional>

namespace vorlune::jobs {

class TfrmProgress : public QWidget {
public:
  TfrmProgress();

  // Runs when Cancel is pressed: the owner cancels the running job.
  std::function<void()> OnCancel;

  QProgressBar* cxgOverall;
  QLabel* lbFile;
  QProgressBar* cxgFile;
  QPushButton* TebtCancel;

  void TebtCancelClick();
  // Shows the window in its searching state: the overall bar moves without a percentage and
  // the label counts the files found.
  void ShowSearching(int found);
  // Back to percentages, both bars at 0, no file named.
  void Reset();
};

// `progress` rounded to the nearest integer, halves to even.
int RoundProgress(double progress);

} // namespace vorlune::jobs
