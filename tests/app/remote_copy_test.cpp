#include "app/backup_plan.h"
#include "app/backup_service.h"
#include "jobs/backup_log.h"
#include "jobs/remote_copy.h"
#include "tests/app/remote_server.h"
#include "tests/app/unattended_run.h"
#include "tests/app/window_fixture.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_prompts.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QStandardPaths>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <utility>

namespace vorlune::testing {
namespace {

namespace fs = std::filesystem;
using app::BackupService;

QByteArray Sha256(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray FileBytes(const std::string& path) {
  QFile file(QString::fromStdString(path));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The same cases against each kind of server.
class RemoteCopyTest : public ::testing::TestWithParam<TServerKind> {
protected:
  void SetUp() override {
    if (const std::string missing = server_.Missing(); !missing.empty())
      GTEST_SKIP() << server_.Name() << ": " << missing;
    std::string why;
    ASSERT_TRUE(server_.Start(why)) << server_.Name() << ": " << why;
    WriteTree(dir_.File("source"), {{"a.txt", Text(4000)}, {"sub/b.txt", "beta"}});
    remote_ = server_.Folder("backups/pc1");
    WriteSettings(remote_);
  }

  void WriteSettings(const QString& remote) const {
    dir_.Write("vorlune.ini", "[Backup]\nDirectory=" + dir_.File("source") +
                                  "\nToDirectory=" + dir_.File("target") +
                                  "\nKeep=2\nType=1\nRemote=" + remote.toStdString() + "\n");
  }
  std::unique_ptr<BackupService> MakeService() {
    app::TStartup startup;
    startup.executablePath = QString::fromStdString(dir_.File("vorlune"));
    startup.unattended = true;
    startup.now = [] { return QDateTime(QDate(2011, 3, 7), QTime(23, 30)); };
    startup.steadyMs = [ms = std::make_shared<std::atomic<qint64>>(0)] { return ms->fetch_add(1); };
    auto service = std::make_unique<BackupService>(startup);
    service->Notify = [this](const QString& title, const QString&) { notes_ << title; };
    return service;
  }
  int RunBackup() { return RunUnattended(*MakeService()); }
  // The program itself: "-a", or "--restore".
  int RunProgram(const QStringList& arguments, std::string* errors = nullptr) {
    const std::string program = dir_.File("vorlune");
    if (!fs::exists(program))
      fs::copy_file(VORLUNE_PATH, program);
    QProcess process;
    process.start(QString::fromStdString(program), arguments);
    EXPECT_TRUE(process.waitForFinished(120000));
    if (errors)
      *errors = process.readAllStandardError().toStdString();
    return process.exitCode();
  }
  std::string Archive() const { return dir_.File("target/source-M-07.zip"); }
  QString RemoteArchive() const { return remote_ + "/source-M-07.zip"; }
  std::string Log() const { return ReadFile(dir_.File("Log/Vorlune/Vorlune201103.log")); }

  // rclone's retries would only slow a failure down; plain HTTP needs no CA bundle, and
  // rclone 1.60 fails to load the one this variable may name.
  ScopedEnvironment retries_{"RCLONE_RETRIES", "1"};
  ScopedEnvironment lowLevelRetries_{"RCLONE_LOW_LEVEL_RETRIES", "1"};
  ScopedEnvironment noBundle_{"AWS_CA_BUNDLE", nullptr};
  TempDir dir_;
  ScopedEnvironment config_{"RCLONE_CONFIG", dir_.File("rclone.conf").c_str()};
  RemoteServer server_{GetParam(), dir_.File("server"), dir_.File("rclone.conf")};
  ScopedPrompts prompts_;
  QString remote_;
  QStringList notes_;
};

// A folder that does not exist yet is made; the copy is the archive byte for byte (hashed
// here, apart from rclone's own check); the next run of the slot replaces it, and nothing of
// the upload's part stays behind.
TEST_P(RemoteCopyTest, CopiesEachBackupIntoItsSlotOnTheRemote) {
  ASSERT_FALSE(RemoteExists(remote_));
  ASSERT_EQ(RunBackup(), 0) << Log();
  const QByteArray first = FileBytes(Archive());
  EXPECT_EQ(Sha256(RemoteContent(RemoteArchive())), Sha256(first));
  EXPECT_NE(Log().find("\r\n" + std::string(32, ' ') +
                       " - Copy To: " + RemoteArchive().toStdString() + "\r\n"),
            std::string::npos)
      << Log();
  EXPECT_NE(Log().find(" - Copy   : OK, size"), std::string::npos) << Log();

  WriteTree(dir_.File("source"), {{"c.txt", Text(9000)}});
  ASSERT_EQ(RunBackup(), 0) << Log();
  const QByteArray second = FileBytes(Archive());
  ASSERT_NE(Sha256(second), Sha256(first));
  EXPECT_EQ(Sha256(RemoteContent(RemoteArchive())), Sha256(second));
  EXPECT_FALSE(RemoteExists(RemoteArchive() + ".part"));
  EXPECT_TRUE(notes_.isEmpty()) << notes_.join(", ").toStdString();
}

// The server goes away in the middle of an upload: the remote keeps the archive it had, the
// run is Failed with rclone's reason and the desktop is told, while the new archive keeps
// its slot here. The program's "-a" ends with 1 while the server is down.
TEST_P(RemoteCopyTest, AServerLostDuringTheUploadFailsTheRunButNotTheLocalBackup) {
  ASSERT_EQ(RunBackup(), 0) << Log();
  const QByteArray kept = RemoteContent(RemoteArchive());
  ASSERT_FALSE(kept.isEmpty());

  WriteTree(dir_.File("source"), {{"big.bin", Noise(6 << 20, 1)}});
  ScopedEnvironment slow("RCLONE_BWLIMIT", "1M");
  auto service = MakeService();
  qint64 sentWhenStopped = -1;
  // Told on this thread, where the server's process lives.
  QObject::connect(service.get(), &BackupService::Copying, service.get(),
                   [&](const QString&, qint64 bytes, qint64 total) {
                     if (sentWhenStopped < 0 && bytes > 0 && bytes < total) {
                       sentWhenStopped = bytes;
                       server_.Stop();
                     }
                   });
  EXPECT_EQ(RunUnattended(*service), 1);
  ASSERT_GT(sentWhenStopped, 0) << "the upload was never seen under way";
  EXPECT_NE(Log().find(" - Failed     - Backup : "), std::string::npos) << Log();
  EXPECT_NE(Log().find(" - Copy   : Failed\r\n"), std::string::npos) << Log();
  EXPECT_NE(Log().find(" - Error  : Not kept offsite: The upload to " +
                       RemoteArchive().toStdString() + " failed: "),
            std::string::npos)
      << Log();
  EXPECT_EQ(notes_, QStringList{"Backup not kept offsite"});
  EXPECT_TRUE(SelfTestProblems(Archive()).empty());
  const std::vector<std::string> names = ArchiveNames(Archive());
  EXPECT_NE(std::find(names.begin(), names.end(), "big.bin"), names.end())
      << "the new archive has its slot";

  std::string errors;
  EXPECT_EQ(RunProgram({"-a"}, &errors), 1);
  EXPECT_NE(errors.find("Not kept offsite"), std::string::npos) << errors;

  std::string why;
  ASSERT_TRUE(server_.Start(why)) << why;
  EXPECT_EQ(Sha256(RemoteContent(RemoteArchive())), Sha256(kept));
}

// Cancel during the upload: the part goes, the remote keeps its archive, the run is
// Cancelled.
TEST_P(RemoteCopyTest, ACancelledUploadLeavesTheRemoteAsItWas) {
  ASSERT_EQ(RunBackup(), 0) << Log();
  const QByteArray kept = RemoteContent(RemoteArchive());
  WriteTree(dir_.File("source"), {{"big.bin", Noise(4 << 20, 2)}});
  ScopedEnvironment slow("RCLONE_BWLIMIT", "1M");
  auto service = MakeService();
  QObject::connect(service.get(), &BackupService::Copying, [&](const QString&, qint64 bytes) {
    if (bytes > 0)
      service->Cancel();
  });
  EXPECT_EQ(RunUnattended(*service), 2);
  EXPECT_NE(Log().find(" - Cancelled  - Backup : "), std::string::npos) << Log();
  EXPECT_NE(Log().find(" - Copy   : Cancelled\r\n"), std::string::npos) << Log();
  EXPECT_EQ(Sha256(RemoteContent(RemoteArchive())), Sha256(kept));
  EXPECT_FALSE(RemoteExists(RemoteArchive() + ".part"));
}

// The plan's time limit stops an upload that outlasts it, and its part goes with it. The
// clock jumps past the limit once rclone runs.
TEST_P(RemoteCopyTest, AnUploadThatOutlastsTheTimeLimitIsGivenUp) {
  const std::string big = dir_.Write("big.zip", Noise(4 << 20, 3));
  ScopedEnvironment slow("RCLONE_BWLIMIT", "1M");
  jobs::TRemoteCopy copy;
  copy.TimeLimitSeconds = 60;
  qint64 now = 0;
  copy.SteadyMs = [&now] { return std::exchange(now, 61000); };
  const jobs::TRemoteResult result = copy.Upload(QString::fromStdString(big), remote_ + "/big.zip");
  EXPECT_FALSE(result.Ok);
  EXPECT_FALSE(result.Cancelled);
  EXPECT_TRUE(result.Error.contains("did not end within the time limit of 1 minute(s)"))
      << result.Error.toStdString();
  EXPECT_FALSE(RemoteExists(remote_ + "/big.zip.part"));
  EXPECT_FALSE(RemoteExists(remote_ + "/big.zip"));
}

// An upload to S3 goes straight to its name, since an object replaces the one there only once
// it is complete; every other remote takes a part first. On S3 the upload is one start of
// rclone, whose own check against the server's MD5 the result names; the remote's type comes
// from the configuration file, not from a call of rclone. rclone is run through a program
// that records each call's arguments, so that a part named only for a moment is seen too.
TEST_P(RemoteCopyTest, AnUploadGoesStraightToItsNameOnS3Only) {
  const std::string calls = dir_.File("calls");
  const std::string recorder = dir_.Write("rclone-recorder", "#!/bin/sh\necho \"$*\" >> '" + calls +
                                                                 "'\nexec rclone \"$@\"\n");
  fs::permissions(recorder, fs::perms::owner_all, fs::perm_options::add);
  const std::string archive = dir_.Write("data.zip", Noise(1 << 20, 4));
  jobs::TRemoteCopy copy;
  copy.Program = QString::fromStdString(recorder);
  copy.StraightUploadFrom = 0;
  const QString target = remote_ + "/data.zip";
  const auto madeAt = fs::last_write_time(archive);
  const bool s3 = GetParam() == TServerKind::skS3;
  for (int run = 0; run < 2; ++run) {
    const jobs::TRemoteResult result = copy.Upload(QString::fromStdString(archive), target);
    ASSERT_TRUE(result.Ok) << result.Error.toStdString();
    EXPECT_EQ(Sha256(RemoteContent(target)), Sha256(FileBytes(archive))) << "run " << run;
    EXPECT_EQ(result.Check.contains("checked by rclone as it copied"), s3)
        << result.Check.toStdString();
    // The next archive of the slot has the same size and time: it still replaces the first.
    dir_.Write("data.zip", Noise(1 << 20, 5));
    fs::last_write_time(archive, madeAt);
  }
  const std::string called = ReadFile(calls);
  EXPECT_EQ(called.find(".part") != std::string::npos, !s3) << called;
  EXPECT_EQ(called.find("listremotes"), std::string::npos) << called;
  if (s3) {
    EXPECT_EQ(std::count(called.begin(), called.end(), '\n'), 2) << called;
  }
  EXPECT_FALSE(RemoteExists(target + ".part"));
}

// Uploads in parts are S3's alone.
class S3RemoteCopyTest : public RemoteCopyTest {};

// A cancelled upload in parts to S3 is aborted on the server, whose parts would otherwise
// stay there unseen and paid for: rclone is asked to stop, not killed, and sends the abort.
// s3rver does not implement the abort, so rclone's log shows that it was sent.
TEST_P(S3RemoteCopyTest, ACancelledUploadInPartsIsAbortedOnTheServer) {
  const std::string log = dir_.File("rclone.log");
  const std::string teller =
      dir_.Write("rclone-teller", "#!/bin/sh\nexec rclone \"$@\" --log-file '" + log + "'\n");
  fs::permissions(teller, fs::perms::owner_all, fs::perm_options::add);
  const std::string archive = dir_.Write("data.zip", Noise(8 << 20, 6));
  // rclone reads the archive for its MD5 at this rate too, before the upload begins.
  ScopedEnvironment slow("RCLONE_BWLIMIT", "4M");
  jobs::TRemoteCopy copy;
  copy.Program = QString::fromStdString(teller);
  copy.StraightUploadFrom = 0;
  // Once the upload has begun on the server.
  copy.StopRequested = [&log] {
    return ReadFile(log).find("multipart upload starting chunk 1") != std::string::npos;
  };
  const jobs::TRemoteResult result =
      copy.Upload(QString::fromStdString(archive), remote_ + "/data.zip");
  EXPECT_TRUE(result.Cancelled) << result.Error.toStdString();
  EXPECT_FALSE(RemoteExists(remote_ + "/data.zip"));
  const std::string said = ReadFile(log);
  EXPECT_NE(said.find("Cancelling multipart upload"), std::string::npos) << said;
}

// The program killed during an upload in parts: rclone, which logs into a file rather than
// into a pipe that the death breaks, is told to stop as its parent dies and aborts the
// upload on the server. The file it logs into is found in the arguments it was called with.
TEST_P(S3RemoteCopyTest, AnUploadInPartsIsAbortedWhenTheProgramIsKilled) {
  const std::string calls = dir_.File("calls");
  const std::string wrapper = dir_.Write(
      "bin/rclone", "#!/bin/sh\necho \"$@\" >> '" + calls + "'\nexec '" +
                        QStandardPaths::findExecutable("rclone").toStdString() + "' \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all, fs::perm_options::add);
  const std::string archive = dir_.Write("data.zip", Noise(8 << 20, 7));
  fs::create_directories(dir_.File("tmp"));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("PATH",
                     QString::fromStdString(dir_.File("bin")) + ":" + environment.value("PATH"));
  environment.insert("TMPDIR", QString::fromStdString(dir_.File("tmp")));
  // rclone reads the archive for its MD5 at this rate too, before the upload begins.
  environment.insert("RCLONE_BWLIMIT", "4M");
  QProcess upload;
  upload.setProcessEnvironment(environment);
  upload.start(REMOTE_UPLOAD_PATH,
               {QString::fromStdString(archive), remote_ + "/data.zip", QStringLiteral("0")});
  const auto logged = [&calls] {
    const std::string called = ReadFile(calls);
    const std::string flag = "--log-file ";
    const std::size_t at = called.find(flag);
    if (at == std::string::npos)
      return std::string();
    const std::size_t from = at + flag.size();
    return ReadFile(called.substr(from, called.find_first_of(" \n", from) - from));
  };
  const auto awaitLogged = [&logged](const char* text) {
    for (int poll = 0; poll < 400; ++poll) {
      if (logged().find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  ASSERT_TRUE(awaitLogged("multipart upload starting chunk 1")) << logged();
  upload.kill();
  upload.waitForFinished();
  EXPECT_TRUE(awaitLogged("Cancelling multipart upload")) << logged();
  EXPECT_FALSE(RemoteExists(remote_ + "/data.zip"));
}

// A key or password that the server refuses: the run fails with the server's answer, and the
// Test button says why instead of what the folder holds.
TEST_P(RemoteCopyTest, ARefusedKeyOrPasswordFailsTheCopyWithTheReason) {
  const QString wrong = server_.WrongFolder("backups/pc1");
  WriteSettings(wrong);
  EXPECT_EQ(RunBackup(), 1);
  const std::string log = Log();
  const std::size_t reason = log.find(" failed: ");
  ASSERT_NE(reason, std::string::npos) << log;
  EXPECT_GT(log.find("\r\n", reason), reason + 12) << "rclone's reason follows";
  EXPECT_TRUE(SelfTestProblems(Archive()).empty());
  const QString answer = jobs::TRemoteCopy().Test(wrong);
  EXPECT_TRUE(answer.contains("failed: ")) << answer.toStdString();
}

// The remote's archives listed for a restore, and "--restore" from a remote path: the backup
// comes down, is restored as a local one would be, and its download goes away.
TEST_P(RemoteCopyTest, RestoresABackupFromTheRemote) {
  EXPECT_TRUE(jobs::TRemoteCopy().Test(remote_).contains("does not exist yet"));
  ASSERT_EQ(RunBackup(), 0) << Log();
  QString error;
  const std::vector<jobs::TRemoteArchive> archives = jobs::TRemoteCopy().List(remote_, error);
  ASSERT_EQ(archives.size(), 1u) << error.toStdString();
  EXPECT_EQ(archives[0].Name, "source-M-07.zip");
  EXPECT_EQ(archives[0].Path, RemoteArchive());
  EXPECT_EQ(archives[0].Size, static_cast<qint64>(fs::file_size(Archive())));
  EXPECT_TRUE(jobs::TRemoteCopy().Test(remote_).contains("holds 1 archive(s)"));

  fs::create_directories(dir_.File("tmp"));
  ScopedEnvironment tmp("TMPDIR", dir_.File("tmp").c_str());
  std::string errors;
  EXPECT_EQ(RunProgram({"--restore", RemoteArchive(), "--to",
                        QString::fromStdString(dir_.File("restored"))},
                       &errors),
            0)
      << errors;
  EXPECT_EQ(ReadFile(dir_.File("restored/a.txt")), Text(4000));
  EXPECT_EQ(ReadFile(dir_.File("restored/sub/b.txt")), "beta");
  EXPECT_TRUE(fs::is_empty(dir_.File("tmp")));

  // The service's restore, which the restore page starts, takes the remote's path as well.
  auto service = MakeService();
  std::optional<jobs::TRestoreOutcome> restored;
  QObject::connect(service.get(), &BackupService::RestoreFinished, service.get(),
                   [&](const jobs::TRestoreOutcome& outcome) { restored = outcome; });
  jobs::TRestoreRequest request;
  request.Archive = archives[0].Path;
  request.Target = QString::fromStdString(dir_.File("again"));
  ASSERT_TRUE(service->StartRestore(request));
  while (!restored)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_TRUE(restored->Complete()) << restored->Summary().toStdString();
  EXPECT_EQ(ReadFile(dir_.File("again/sub/b.txt")), "beta");
  EXPECT_TRUE(fs::is_empty(dir_.File("tmp")));

  EXPECT_EQ(RunProgram({"--restore", remote_ + "/none.zip", "--to",
                        QString::fromStdString(dir_.File("none"))},
                       &errors),
            2);
  EXPECT_NE(errors.find("The download of " + (remote_ + "/none.zip").toStdString() + " failed"),
            std::string::npos)
      << errors;
  EXPECT_FALSE(fs::exists(dir_.File("none/a.txt")));
}

std::string ServerName(const ::testing::TestParamInfo<TServerKind>& info) {
  switch (info.param) {
  case TServerKind::skSftp:
    return "Sftp";
  case TServerKind::skWebdav:
    return "Webdav";
  case TServerKind::skS3:
    return "S3";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteCopyTest,
                         ::testing::Values(TServerKind::skSftp, TServerKind::skWebdav,
                                           TServerKind::skS3),
                         ServerName);
INSTANTIATE_TEST_SUITE_P(Servers, S3RemoteCopyTest, ::testing::Values(TServerKind::skS3),
                         ServerName);

// What counts as a remote for "--restore": rclone's "name:path" and connection strings, but
// not a local path, nor a local file whose name holds a colon.
TEST(RemotePath, IsToldFromALocalPath) {
  TempDir dir;
  const std::string local = dir.Write("a:b.zip", "x");
  const struct {
    QString path;
    bool remote;
  } cases[] = {
      {"nas:backups/Data-M-07.zip", true},
      {"my remote:Data.zip", true},
      {":sftp,host=example.org:backups/Data.zip", true},
      {":local:/srv/Data.zip", true},
      {"/home/ann/Data.zip", false},
      {"Data.zip", false},
      {"./nas:Data.zip", false},
      {QString::fromStdString(local), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(jobs::IsRemotePath(c.path), c.remote) << c.path.toStdString();
}

// A connection string with a password, a key or a token would put it into the settings file
// and onto rclone's command line; a named remote or a connection string without one is fine.
TEST(RemoteRefusal, RefusesSecretsInAConnectionString) {
  const struct {
    QString remote;
    bool refused;
  } cases[] = {
      {"nas:backups", false},
      {":sftp,host=example.org,user=ann:backups", false},
      {":sftp,host=example.org,pass=abc:backups", true},
      {":s3,provider=Other,secret_access_key=abc:bucket", true},
      {"drive,token=xyz:backups", true},
      {":webdav,url=http://h/,user=a,PASS=b:f", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!app::RemoteRefusal(c.remote).isEmpty(), c.refused) << c.remote.toStdString();
  // Nor does such a string reach rclone when the settings file holds it all the same.
  jobs::TRemoteCopy copy;
  copy.Program = "/nonexistent/rclone";
  const jobs::TRemoteResult result =
      copy.Upload("/etc/hostname", ":sftp,host=example.org,pass=abc:backups/x.zip");
  EXPECT_FALSE(result.Ok);
  EXPECT_TRUE(result.Error.startsWith("The remote holds a password")) << result.Error.toStdString();
}

// The remote and its time limit live in the settings file beside the rest of the plan.
TEST(RemotePlan, KeepsTheRemoteInTheSettingsFile) {
  TempDir dir;
  const QString ini = QString::fromStdString(dir.File("vorlune.ini"));
  app::BackupPlan plan;
  plan.Remote = "nas:backups/pc1";
  plan.RemoteTimeLimit = 90;
  app::SavePlan(ini, plan);
  const std::string text = ReadFile(dir.File("vorlune.ini"));
  EXPECT_NE(text.find("Remote=nas:backups/pc1"), std::string::npos) << text;
  EXPECT_NE(text.find("RemoteTimeLimit=90"), std::string::npos) << text;
  const app::BackupPlan loaded = app::LoadPlan(ini);
  EXPECT_EQ(loaded.Remote, plan.Remote);
  EXPECT_EQ(loaded.RemoteTimeLimit, 90);
  EXPECT_EQ(loaded.Inputs().remote, plan.Remote);
  EXPECT_EQ(loaded.Inputs().remoteTimeLimitMinutes, 90);
}

// The plan page's "Copy to remote": saved as it is edited, refused with its reason when it
// carries a secret; "Test" lists the folder on a thread of its own and says what it found.
TEST_F(WindowTest, TheRemoteFieldIsSavedAndItsTestSaysWhatTheFolderHolds) {
  ScopedEnvironment noConfig("RCLONE_CONFIG", dir_.File("rclone.conf").c_str());
  WriteSettings("[Backup]\nType=1\nDirectory=" + dir_.File("data") +
                "\nToDirectory=" + dir_.File("backup") + "\n");
  app::TfrmMainMenu& w = Start();
  w.Timer1Timer();
  const QString remote = QString::fromStdString(":local:" + dir_.File("offsite"));
  w.cxTextEditRemote->setText(remote);
  EXPECT_EQ(app::LoadPlan(QString::fromStdString(IniPath())).Remote, remote);

  const auto test = [&w] {
    w.TeButtonTestRemote->click();
    while (!w.TeButtonTestRemote->isEnabled())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return w.LabelRemoteNote->text();
  };
  EXPECT_TRUE(test().contains("does not exist yet")) << w.LabelRemoteNote->text().toStdString();
  dir_.Write("offsite/Data-M-07.zip", "not really an archive");
  EXPECT_TRUE(test().contains("holds 1 archive(s)")) << w.LabelRemoteNote->text().toStdString();

  w.cxTextEditRemote->setText(":sftp,host=example.org,pass=abc:backups");
  EXPECT_TRUE(w.LabelProblems->text().contains("holds a password"))
      << w.LabelProblems->text().toStdString();
  EXPECT_EQ(app::LoadPlan(QString::fromStdString(IniPath())).Remote, remote);
}

// The restore page lists the remote's backups beside the local ones, fetches the catalogue of
// one chosen there while the window goes on, and restores a ticked file from it; the local
// archive is gone, so what comes back came from the remote. A remote out of reach is one row
// with rclone's reason.
TEST_F(WindowTest, TheRestorePageRestoresAFileFromTheRemotesBackup) {
  ScopedEnvironment config("RCLONE_CONFIG", dir_.File("rclone.conf").c_str());
  ScopedEnvironment retries("RCLONE_RETRIES", "1");
  ScopedEnvironment lowLevelRetries("RCLONE_LOW_LEVEL_RETRIES", "1");
  RemoteServer server(TServerKind::skWebdav, dir_.File("server"), dir_.File("rclone.conf"));
  if (const std::string missing = server.Missing(); !missing.empty())
    GTEST_SKIP() << missing;
  std::string why;
  ASSERT_TRUE(server.Start(why)) << why;
  const QString remote = server.Folder("backups/pc1");
  WriteTree(dir_.File("source"), {{"a.txt", Text(3000)}, {"b.txt", "beta"}});
  WriteSettings("[Backup]\nDirectory=" + dir_.File("source") + "\nToDirectory=" +
                dir_.File("target") + "\nKeep=2\nType=1\nRemote=" + remote.toStdString() + "\n");
  SetNow("2011-03-07T23:30:00");
  app::TfrmMainMenu& w = Start();
  w.Timer1Timer();
  w.TeButtonBackup->click();
  Settle(w);
  const QString remoteArchive = remote + "/source-M-07.zip";
  ASSERT_TRUE(RemoteExists(remoteArchive));
  fs::remove(dir_.File("target/source-M-07.zip"));
  fs::remove(dir_.File("source/a.txt"));

  const auto rowsWhere = [&w](const QString& where) {
    QList<QTreeWidgetItem*> rows;
    for (int row = 0; row < w.cxListBackups->topLevelItemCount(); ++row)
      if (w.cxListBackups->topLevelItem(row)->text(5) == where)
        rows << w.cxListBackups->topLevelItem(row);
    return rows;
  };
  w.cxPageControl1->setCurrentWidget(w.cxTabSheetRestore);
  ASSERT_EQ(rowsWhere("local").size(), 1) << "the missing archive the log names";
  while (rowsWhere("remote").isEmpty())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  ASSERT_EQ(w.cxListBackups->topLevelItemCount(), 2);
  QTreeWidgetItem* backup = rowsWhere("remote").front();
  EXPECT_EQ(backup->text(1), "M-07");
  EXPECT_EQ(backup->toolTip(0), remoteArchive);
  EXPECT_EQ(backup->text(4), "OK") << "the logged copy's result";
  EXPECT_EQ(backup->text(3), "") << "no local archive to count";

  w.cxListBackups->setCurrentItem(backup);
  while (w.LabelRestoreTree->text().startsWith("Fetching"))
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(w.RestoreTree->Catalogue().Archive, remoteArchive);
  ASSERT_EQ(w.RestoreTree->rowCount(), 2) << w.LabelRestoreTree->text().toStdString();
  EXPECT_EQ(rowsWhere("remote").front()->text(3), "2") << "counted once fetched";
  EXPECT_EQ(w.cxListBackups->currentItem(), rowsWhere("remote").front());
  ASSERT_TRUE(
      w.RestoreTree->setData(w.RestoreTree->IndexOf("a.txt"), Qt::Checked, Qt::CheckStateRole));
  w.TeButtonRestore->click();
  Settle(w);
  EXPECT_EQ(ReadFile(dir_.File("source/a.txt")), Text(3000));
  EXPECT_EQ(w.cxMemoRestoreSummary->toPlainText(),
            "All files were added and extracted successfully.");

  server.Stop();
  w.TeButtonRefreshBackups->click();
  while (rowsWhere("remote").isEmpty())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  ASSERT_EQ(rowsWhere("remote").size(), 1);
  EXPECT_TRUE(rowsWhere("remote").front()->text(4).contains("failed: "))
      << rowsWhere("remote").front()->text(4).toStdString();
}

} // namespace
} // namespace vorlune::testing
