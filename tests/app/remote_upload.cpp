// Copies LOCAL to the rclone path REMOTE as a backup's copy goes (part, move, check) and
// prints the result; bench/remote_upload times it beside a plain `rclone copyto`. STRAIGHT,
// when given, is the size from which an upload to S3 goes straight to its name.
#include "jobs/remote_copy.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: remote_upload LOCAL REMOTE [STRAIGHT]\n");
    return 2;
  }
  QCoreApplication application(argc, argv);
  vorlune::jobs::TRemoteCopy copy;
  if (argc == 4)
    copy.StraightUploadFrom = QByteArray(argv[3]).toLongLong();
  const vorlune::jobs::TRemoteResult result =
      copy.Upload(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
  std::printf("%s\n", (result.Ok ? "OK, " + result.Check : result.Error).toLocal8Bit().constData());
  return result.Ok ? 0 : 1;
}
