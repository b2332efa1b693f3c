// The single progress line of vzip on a terminal: overall percentage, current file and
// throughput, redrawn in place from the component's progress events and cleared at the end.
#pragma once

#include "archiver/types.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace vorlune::cli {

class TProgressLine {
public:
  // Seconds on a monotonic clock.
  using TClock = std::function<double()>;
  // The size in bytes of a file as the progress events name it; 0 when unknown.
  using TSizeOf = std::function<std::int64_t(const WideString& name)>;

  // Draws on `out`, which must be a terminal `width` columns wide. Redraws at most ten times
  // a second by `clock` (a steady clock when empty).
  TProgressLine(std::ostream& out, TSizeOf sizeOf, int width, TClock clock = {});
  // Clears the line.
  ~TProgressLine();
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  // To be called from OnFileProgress and OnOverallProgress with their arguments.
  void FileProgress(const WideString& name, double percent, TVZProgressPhase phase);
  void OverallProgress(double percent, TVZProgressPhase phase);
  // Erases the line and leaves the cursor at its start.
  void Clear();

  // The text of the line as it stands, without terminal controls.
  std::string Text() const;

private:
  void Redraw();
  std::int64_t BytesDone() const;

  std::ostream& out_;
  TSizeOf sizeOf_;
  int width_;
  TClock clock_;
  double started_ = -1;
  double lastDrawn_ = -1;
  bool drawn_ = false;
  double overall_ = 0;
  std::string fileName_;
  std::int64_t fileSize_ = 0;
  double filePercent_ = 0;
  std::int64_t finishedBytes_ = 0;
};

// "12.3 MB/s" style throughput of `bytes` over `seconds`.
std::string FormatThroughput(std::int64_t bytes, double seconds);

} // namespace vorlune::cli
