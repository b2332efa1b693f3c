#include "cli/progress_line.h"

#include "cli/listing.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace vorlune::cli {

namespace {

constexpr double RedrawInterval = 0.1;

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// `text` cut at the front to `columns` UTF-8 characters, with "..." where it was cut.
std::string TailOf(const std::string& text, std::size_t columns) {
  std::size_t characters = 0;
  for (unsigned char c : text)
    characters += (c & 0xC0) != 0x80;
  if (characters <= columns)
    return text;
  if (columns <= 3)
    return "";
  std::size_t skip = characters - (columns - 3);
  std::size_t at = 0;
  while (at < text.size() && (skip > 0 || (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80)
      --skip;
    ++at;
  }
  return "..." + text.substr(at);
}

} // namespace

std::string FormatThroughput(std::int64_t bytes, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  const char* units[] = {"B/s", "KB/s", "MB/s", "GB/s"};
  double value = rate;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

TProgressLine::TProgressLine(std::ostream& out, TSizeOf sizeOf, int width, TClock clock)
    : out_(out), sizeOf_(std::move(sizeOf)), width_(width < 20 ? 20 : width),
      clock_(clock ? std::move(clock) : SteadySeconds) {}

TProgressLine::~TProgressLine() {
  Clear();
}

void TProgressLine::FileProgress(const WideString& name, double percent, TVZProgressPhase phase) {
  const std::string utf8 = VisibleName(platform::WideToUtf8(name));
  if (phase == ppStart || utf8 != fileName_) {
    fileName_ = utf8;
    fileSize_ = sizeOf_ ? sizeOf_(name) : 0;
  }
  filePercent_ = percent;
  if (phase == ppEnd) {
    finishedBytes_ += fileSize_;
    fileSize_ = 0;
    filePercent_ = 0;
  }
  Redraw();
}

void TProgressLine::OverallProgress(double percent, TVZProgressPhase phase) {
  overall_ = percent;
  if (phase == ppEnd)
    Clear();
  else
    Redraw();
}

std::int64_t TProgressLine::BytesDone() const {
  return finishedBytes_ +
         static_cast<std::int64_t>(static_cast<double>(fileSize_) * filePercent_ / 100.0);
}

std::string TProgressLine::Text() const {
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(std::floor(overall_)));
  const double elapsed = started_ < 0 ? 0 : clock_() - started_;
  const std::string rate = FormatThroughput(BytesDone(), elapsed);
  // The line stays one column short of the width, so that the terminal never wraps it.
  const auto room = static_cast<std::size_t>(width_ - 1);
  const std::size_t fixed = std::string(percent).size() + rate.size() + 4;
  return std::string(percent) + "  " + TailOf(fileName_, room > fixed ? room - fixed : 0) + "  " +
         rate;
}

void TProgressLine::Redraw() {
  const double now = clock_();
  if (started_ < 0)
    started_ = now;
  if (drawn_ && now - lastDrawn_ < RedrawInterval)
    return;
  lastDrawn_ = now;
  drawn_ = true;
  out_ << "\r" << Text() << "\x1b[K" << std::flush;
}

void TProgressLine::Clear() {
  if (!drawn_)
    return;
  out_ << "\r\x1b[K" << std::flush;
  drawn_ = false;
}

} // namespace vorlune::cli
