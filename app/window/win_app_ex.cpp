#include "app/window/win_app_ex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

namespace burnbox {
namespace {

// The copies talk on the same machine; a reply that takes longer than this means the
// other side is stuck, and waiting longer would keep a technician from the message.
constexpr int kNotifyTimeoutMs = 2000;
// A message is a file name and its terminating zero byte; a path is never longer.
constexpr qsizetype kMaxMessageBytes = 4096 + 1;

// A directory that this user owns and no one else can enter or list; a symbolic link is
// not taken, so nobody can point the lock and the socket elsewhere.
bool IsPrivateDirectory(const std::filesystem::path& path, std::string& problem) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    problem = path.string() + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    problem = path.string() + " is not a directory";
    return false;
  }
  if (status.st_uid != ::geteuid()) {
    problem = path.string() + " belongs to another user";
    return false;
  }
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    problem = path.string() + " is open to other users";
    return false;
  }
  return true;
}

bool PeerIsThisUser(qintptr descriptor) {
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) !=
      0) {
    return false;
  }
  return credentials.uid == ::geteuid();
}

}  // namespace

CommandLineInfo ParseCommandLine(const QStringList& arguments) {
  std::vector<std::string> texts;
  for (const QString& argument : arguments) {
    texts.push_back(argument.toStdString());
  }
  const ShellCommandLine parsed = ParseShellCommand(texts);
  return {parsed.shellCommand, QString::fromStdString(parsed.fileName)};
}

std::optional<std::filesystem::path> InstanceDirectory(std::string& problem) {
  std::string runtimeProblem;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    if (IsPrivateDirectory(runtime, runtimeProblem)) {
      return std::filesystem::path(runtime);
    }
  } else {
    runtimeProblem = "XDG_RUNTIME_DIR is not set";
  }
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) {
    temp = "/tmp";
  }
  const std::filesystem::path fallback = temp / ("burnbox-" + std::to_string(::geteuid()));
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
    problem = runtimeProblem + "; " + fallback.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string fallbackProblem;
  if (!IsPrivateDirectory(fallback, fallbackProblem)) {
    problem = runtimeProblem + "; " + fallbackProblem;
    return std::nullopt;
  }
  return fallback;
}

CWinAppEx::CWinAppEx() = default;

CWinAppEx::~CWinAppEx() {
  if (server_ != nullptr) {
    // Removes the socket file while this copy still holds the lock.
    server_->close();
  }
  if (lockFile_ >= 0) {
    ::close(lockFile_);
  }
}

bool CWinAppEx::InitSingleInstance(const char* uid) {
  return InitSingleInstance(uid, QCoreApplication::arguments().mid(1));
}

bool CWinAppEx::InitSingleInstance(const char* uid, const QStringList& arguments) {
  if (uid == nullptr) {
    return true;
  }
  std::string problem;
  const std::optional<std::filesystem::path> directory = InstanceDirectory(problem);
  if (!directory) {
    // No place that only this user can reach: run without the guard rather than meet
    // another user's copies.
    std::fprintf(stderr, "burnbox: no single-instance guard: %s\n", problem.c_str());
    return true;
  }
  const std::filesystem::path lockPath = *directory / (std::string(uid) + ".lock");
  socketPath_ = *directory / (std::string(uid) + ".socket");

  const int file = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (file < 0) {
    std::fprintf(stderr, "burnbox: no single-instance guard: %s: %s\n", lockPath.c_str(),
                 std::strerror(errno));
    return true;
  }
  if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
    const int lockError = errno;
    ::close(file);
    if (lockError != EWOULDBLOCK) {
      std::fprintf(stderr, "burnbox: no single-instance guard: %s: %s\n", lockPath.c_str(),
                   std::strerror(lockError));
      return true;
    }
    // Another copy runs. A plain start and a start with a file wake it; the other
    // commands of the command line start this copy as well.
    const CommandLineInfo commandLine = ParseCommandLine(arguments);
    if (commandLine.shellCommand == ShellCommand::kFileNew ||
        commandLine.shellCommand == ShellCommand::kFileOpen) {
      NotifyFirstInstance(commandLine.fileName);
      return false;
    }
    return true;
  }

  // The first copy. The lock stays held (and the file open) for the copy's life; a socket
  // file left by a copy that was killed is stale, since the lock was free.
  lockFile_ = file;
  const QString socketName = QString::fromStdString(socketPath_.string());
  QLocalServer::removeServer(socketName);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &CWinAppEx::AcceptConnections);
  if (!server_->listen(socketName)) {
    std::fprintf(stderr, "burnbox: later copies cannot wake this one: %s\n",
                 server_->errorString().toLocal8Bit().constData());
  }
  return true;
}

bool CWinAppEx::NotifyFirstInstance(const QString& fileName) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(socketPath_.string()));
  if (!socket.waitForConnected(kNotifyTimeoutMs)) {
    return false;
  }
  QByteArray message = fileName.toUtf8();
  message.append('\0');
  socket.write(message);
  const bool sent = socket.waitForBytesWritten(kNotifyTimeoutMs);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) {
    socket.waitForDisconnected(kNotifyTimeoutMs);
  }
  return sent;
}

void CWinAppEx::AcceptConnections() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!PeerIsThisUser(socket->socketDescriptor())) {
      socket->abort();
      continue;
    }
    // A peer that says nothing is dropped; it must not hold a connection for ever.
    QTimer::singleShot(kNotifyTimeoutMs, socket, [socket] { socket->abort(); });
    auto received = std::make_shared<QByteArray>();
    const auto read = [this, socket, received] {
      if (socket->state() != QLocalSocket::ConnectedState) {
        return;
      }
      received->append(socket->readAll());
      const qsizetype end = received->indexOf('\0');
      if (end < 0) {
        if (received->size() > kMaxMessageBytes) {
          socket->abort();
        }
        return;
      }
      const QString fileName = QString::fromUtf8(received->left(end));
      socket->disconnectFromServer();
      OnAnotherInstanceMessage(fileName);
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    if (socket->bytesAvailable() > 0) {
      read();
    }
  }
}

bool CWinAppEx::OnAnotherInstanceMessage(const QString& fileName) {
  // The program opens no documents: the name is only noted.
  if (fileName.isEmpty()) {
    std::fprintf(stderr, "burnbox: another copy was started\n");
  } else {
    std::fprintf(stderr, "burnbox: another copy was started with the file %s\n",
                 fileName.toLocal8Bit().constData());
  }
  QWidget* main = MainWindow();
  if (main != nullptr) {
    // The window in front: the About box when one is open over the dialog.
    QWidget* popup = QApplication::activeModalWidget();
    if (popup == nullptr) {
      popup = main;
    }
    popup->raise();
    if (!main->isVisible() || main->isMinimized()) {
      main->showNormal();
    }
    popup->raise();
    popup->activateWindow();
  }
  emit AnotherInstanceStarted(fileName);
  return true;
}

}  // namespace burnbox
