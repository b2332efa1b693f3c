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

  // Set by Cancel; cleared when the window is created and whenever it becomes visible.
  bool Cancelled = false;
  // Runs after Cancel has set the flag: the owner logs the cancellation of a backup.
  std::function<void()> OnCancel;

  QProgressBar* cxgOverall;
  QLabel* lbFile;
  QProgressBar* cxgFile;
  QPushButton* TebtCancel;

  void TebtCancelClick();

protected:
  void showEvent(QShowEvent* event) override;
};

// `progress` rounded to the nearest integer, halves to even.
int RoundProgress(double progress);

} // namespace vorlune::jobs
