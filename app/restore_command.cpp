#include "app/restore_command.h"

#include "app/places.h"
#include "app/secret_store.h"
#include "jobs/remote_copy.h"
#include "platform/paths.h"

#include <QByteArray>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>

namespace vorlune::app {

namespace {

const char* const Usage = "usage: vorlune --restore ARCHIVE --to DIR [--only MASK]... "
                          "[--overwrite never|newer|always]\n";

// Set by a signal; the job reads it at its next event.
std::atomic<bool> interrupted = false;

void Interrupt(int) {
  interrupted = true;
}

void WatchInterrupts(jobs::TRestoreJob& job) {
  interrupted = false;
  std::signal(SIGINT, Interrupt);
  std::signal(SIGTERM, Interrupt);
  auto cancelWhenInterrupted = [&job] {
    if (interrupted)
      job.Cancel();
  };
  job.Listener.OverallProgress = [cancelWhenInterrupted](double, TVZProgressPhase) {
    cancelWhenInterrupted();
  };
  job.Listener.FileProgress = [cancelWhenInterrupted](const QString&, double) {
    cancelWhenInterrupted();
  };
}

// The password this copy of the program keeps for its backups, when the desktop's secret
// store holds one; a store that cannot be reached leaves it empty, and the encrypted entries
// are then left out with the reason.
std::string StoredPassword() {
  try {
    QString why;
    const QString key =
        BackupPasswordKey(PlacesOf(QString::fromStdString(platform::ExecutablePath())).IniFileName);
    return TKeychainStore().Read(key, why).value_or(QString()).toStdString();
  } catch (const std::exception&) {
    return {};
  }
}

} // namespace

bool IsRestoreCommand(const QStringList& arguments) {
  return !arguments.isEmpty() && arguments.first() == u"--restore";
}

TRestoreCommand ParseRestoreCommand(const QStringList& arguments) {
  TRestoreCommand command;
  jobs::TRestoreRequest& request = command.Request;
  request.Policy = jobs::TOverwritePolicy::opIfNewer;
  request.Mode = jobs::TRunMode::rmLeaveOut;
  request.Password = qgetenv("VZIP_PASSWORD").toStdString();
  request.StoredPassword = StoredPassword;
  auto fail = [&command](const QString& why) {
    command.Error = why;
    return command;
  };
  if (!IsRestoreCommand(arguments))
    return fail(QStringLiteral("--restore must come first"));
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    const bool takesValue =
        argument == u"--to" || argument == u"--only" || argument == u"--overwrite";
    if (takesValue && i + 1 >= arguments.size())
      return fail(argument + QStringLiteral(" needs a value"));
    if (argument == u"--to") {
      request.Target = arguments[++i];
    } else if (argument == u"--only") {
      request.Only << arguments[++i];
    } else if (argument == u"--overwrite") {
      const auto policy = jobs::OverwritePolicyNamed(arguments[++i]);
      if (!policy)
        return fail(QStringLiteral("--overwrite takes never, newer or always, not \"%1\"")
                        .arg(arguments[i]));
      request.Policy = *policy;
    } else if (!argument.startsWith(u"--") && request.Archive.isEmpty()) {
      request.Archive = argument;
    } else {
      return fail(QStringLiteral("\"%1\" is not understood").arg(argument));
    }
  }
  if (request.Archive.isEmpty())
    return fail(QStringLiteral("no archive is named"));
  if (request.Target.isEmpty())
    return fail(QStringLiteral("no folder to restore into is named (--to)"));
  return command;
}

int RestoreExitStatus(const jobs::TRestoreOutcome& outcome) {
  if (outcome.Unreadable)
    return resUnreadable;
  return outcome.Complete() ? resComplete : resLeftOut;
}

int RunRestoreCommand(const QStringList& arguments, std::FILE* out, std::FILE* err) {
  const TRestoreCommand command = ParseRestoreCommand(arguments);
  if (!command.Error.isEmpty()) {
    std::fprintf(err, "vorlune: %s\n%s", command.Error.toLocal8Bit().constData(), Usage);
    return resUnreadable;
  }
  jobs::TRestoreJob job;
  WatchInterrupts(job);
  jobs::TRestoreRequest request = command.Request;
  // A backup on a remote comes down into a folder of its own, removed with it at the end.
  QTemporaryDir download;
  if (jobs::IsRemotePath(request.Archive)) {
    const QString local = download.filePath(QFileInfo(request.Archive).fileName());
    jobs::TRemoteCopy remote;
    remote.StopRequested = [] { return interrupted.load(); };
    const jobs::TRemoteResult result =
        download.isValid()
            ? remote.Download(request.Archive, local)
            : jobs::TRemoteResult{
                  false, false, "No temporary folder: " + download.errorString(), {}};
    if (!result.Ok) {
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTERM, SIG_DFL);
      std::fprintf(err, "vorlune: %s\n", result.Error.toLocal8Bit().constData());
      return result.Cancelled ? resLeftOut : resUnreadable;
    }
    request.Archive = local;
  }
  const jobs::TRestoreOutcome outcome = job.Run(request);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::fprintf(out, "%s\n", outcome.Summary().toLocal8Bit().constData());
  std::fflush(out);
  return RestoreExitStatus(outcome);
}

} // namespace vorlune::app
