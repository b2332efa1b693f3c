#include "tests/app/remote_server.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <pwd.h>
#include <set>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorlune::testing {

namespace {

namespace fs = std::filesystem;

const char* const WebdavUser = "vorlune";
const char* const WebdavPassword = "webdav-secret";
// Told, rclone asks the server nothing about its shell and hash commands before each call.
const char* const SftpShell =
    "shell_type = unix\nmd5sum_command = md5sum\nsha1sum_command = sha1sum\n\n";
// s3rver knows this key pair alone.
const char* const S3Key = "S3RVER";

int FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

std::string UserName() {
  const passwd* entry = getpwuid(getuid());
  return entry ? entry->pw_name : "root";
}

QByteArray Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(60000);
  return process.readAllStandardOutput();
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The processes below `root`, found through their parents: sshd's connection processes
// start sessions of their own, out of reach of a signal to the process group.
std::set<pid_t> Descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::string stat = ReadText(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
      continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2)
      children.emplace(parent, std::stoi(name));
  }
  std::set<pid_t> found;
  std::vector<pid_t> next{root};
  while (!next.empty()) {
    const pid_t pid = next.back();
    next.pop_back();
    for (auto [it, end] = children.equal_range(pid); it != end; ++it)
      if (found.insert(it->second).second)
        next.push_back(it->second);
  }
  return found;
}

} // namespace

RemoteServer::RemoteServer(TServerKind kind, const std::string& dir, const std::string& config)
    : kind_(kind), dir_(dir), config_(config) {
  fs::create_directories(dir_ + "/store");
  if (kind_ != TServerKind::skSftp || !Missing().empty())
    return;
  const QString keys = QString::fromStdString(dir_);
  for (const char* key : {"host", "client", "wrong"})
    Run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", keys + "/" + key});
  fs::copy_file(dir_ + "/client.pub", dir_ + "/authorized_keys");
}

RemoteServer::~RemoteServer() {
  Stop();
}

std::string RemoteServer::Missing() const {
  switch (kind_) {
  case TServerKind::skSftp:
    return fs::exists("/usr/sbin/sshd") ? "" : "sshd (openssh-server) is not installed";
  case TServerKind::skWebdav:
    return "";
  case TServerKind::skS3:
    return S3rverProgram().empty() ? "npm could not install s3rver into the build tree" : "";
  }
  return {};
}

bool RemoteServer::Start(std::string& why) {
  Stop();
  port_ = FreePort();
  const QString port = QString::number(port_);
  const QString dir = QString::fromStdString(dir_);
  process_ = std::make_unique<QProcess>();
  process_->setProcessChannelMode(QProcess::MergedChannels);
  process_->setStandardOutputFile(dir + "/server.log", QIODevice::Append);
  // Its own process group, so that Stop reaches everything it started.
  process_->setChildProcessModifier([] { ::setpgid(0, 0); });
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  switch (kind_) {
  case TServerKind::skSftp:
    Write(dir_ + "/sshd_config", "ListenAddress 127.0.0.1\nPort " + port.toStdString() +
                                     "\nHostKey " + dir_ + "/host\nAuthorizedKeysFile " + dir_ +
                                     "/authorized_keys\nPidFile none\nStrictModes no\nUsePAM no\n"
                                     "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                     "PermitRootLogin prohibit-password\n"
                                     "Subsystem sftp internal-sftp\n");
    // sshd started by root wants its privilege separation folder.
    if (getuid() == 0)
      fs::create_directories("/run/sshd");
    process_->start("/usr/sbin/sshd", {"-D", "-e", "-f", dir + "/sshd_config"});
    break;
  case TServerKind::skWebdav:
    environment.insert("RCLONE_USER", WebdavUser);
    environment.insert("RCLONE_PASS", WebdavPassword);
    environment.remove("RCLONE_CONFIG");
    process_->setProcessEnvironment(environment);
    process_->start("rclone", {"serve", "webdav", dir + "/store", "--addr", "127.0.0.1:" + port});
    break;
  case TServerKind::skS3:
    process_->start(QString::fromStdString(S3rverProgram()),
                    {"-d", dir + "/store", "-a", "127.0.0.1", "-p", port, "--silent"});
    break;
  }
  if (!process_->waitForStarted(10000)) {
    why = "the server did not start: " + process_->errorString().toStdString();
    return false;
  }
  WriteConfig();
  // Up to 20 s for the server to listen.
  for (int attempt = 0; attempt < 100; ++attempt) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port_);
    if (socket.waitForConnected(200))
      return true;
    if (process_->state() == QProcess::NotRunning)
      break;
    process_->waitForFinished(200);
  }
  why = "the server does not listen: " + ReadText(dir_ + "/server.log");
  return false;
}

void RemoteServer::Stop() {
  if (!process_)
    return;
  const pid_t pid = static_cast<pid_t>(process_->processId());
  if (pid > 0) {
    for (pid_t child : Descendants(pid))
      ::kill(child, SIGKILL);
    ::kill(-pid, SIGKILL);
  }
  process_->waitForFinished(10000);
  process_.reset();
}

void RemoteServer::WriteConfig() const {
  const std::string port = std::to_string(port_);
  std::string text;
  switch (kind_) {
  case TServerKind::skSftp: {
    Write(dir_ + "/known_hosts", "[127.0.0.1]:" + port + " " + ReadText(dir_ + "/host.pub"));
    for (const char* key : {"client", "wrong"})
      text += std::string("[") + (key == std::string("client") ? "good" : "wrong") +
              "]\ntype = sftp\nhost = 127.0.0.1\nport = " + port + "\nuser = " + UserName() +
              "\nkey_file = " + dir_ + "/" + key + "\nknown_hosts_file = " + dir_ +
              "/known_hosts\n" + SftpShell;
    break;
  }
  case TServerKind::skWebdav:
    for (const char* password : {WebdavPassword, "not-the-password"})
      text += std::string("[") + (password == WebdavPassword ? "good" : "wrong") +
              "]\ntype = webdav\nurl = http://127.0.0.1:" + port +
              "\nvendor = other\nuser = " + WebdavUser +
              "\npass = " + Run("rclone", {"obscure", password}).trimmed().toStdString() + "\n\n";
    break;
  case TServerKind::skS3:
    for (const char* key : {S3Key, "UNKNOWNKEY"})
      text += std::string("[") + (key == std::string(S3Key) ? "good" : "wrong") +
              "]\ntype = s3\nprovider = Other\nendpoint = http://127.0.0.1:" + port +
              "\nforce_path_style = true\naccess_key_id = " + key +
              "\nsecret_access_key = " + S3Key + "\n\n";
    break;
  }
  Write(config_, text);
}

QString RemoteServer::Folder(const std::string& folder) const {
  return Remote("good", folder);
}

QString RemoteServer::WrongFolder(const std::string& folder) const {
  return Remote("wrong", folder);
}

QString RemoteServer::Remote(const char* name, const std::string& folder) const {
  // SFTP paths are the server's own; the others are below the store.
  const std::string path = kind_ == TServerKind::skSftp ? dir_ + "/store/" + folder : folder;
  return QString::fromStdString(std::string(name) + ":" + path);
}

const char* RemoteServer::Name() const {
  switch (kind_) {
  case TServerKind::skSftp:
    return "SFTP";
  case TServerKind::skWebdav:
    return "WebDAV";
  case TServerKind::skS3:
    return "S3";
  }
  return "";
}

QByteArray RemoteContent(const QString& remotePath) {
  return Run("rclone", {"cat", remotePath});
}

// S3 knows no folders: a path that names no object there reads as an empty folder.
bool RemoteExists(const QString& remotePath) {
  QProcess process;
  process.start("rclone", {"lsjson", "--stat", remotePath});
  process.waitForFinished(60000);
  const QJsonObject found = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
         !found.isEmpty() &&
         !(found.value("IsDir").toBool() && found.value("Size").toInteger() < 0);
}

std::string S3rverProgram() {
  const std::string program = S3RVER_PATH;
  return fs::exists(program) ? program : std::string();
}

} // namespace vorlune::testing
