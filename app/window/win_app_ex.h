// CWinAppEx: the application base that lets only one copy of the program run for a user.
//
// The first copy takes an exclusive lock on a file named by the program's unique id and
// listens on a local socket beside it, both in the user's runtime directory
// ($XDG_RUNTIME_DIR, or a private directory of the user's when that is unusable), so only
// the same user's copies ever meet. A later copy finds the lock taken, wakes the first
// through the socket (handing it the file name it was given, if any) and ends. The kernel
// drops the lock when a copy ends or is killed, so the next copy starts normally.
#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <filesystem>
#include <optional>
#include <string>

#include "app/screen/window_program.h"

namespace burnbox {

struct CommandLineInfo {
  ShellCommand shellCommand = ShellCommand::kFileNew;
  QString fileName;
  bool operator==(const CommandLineInfo&) const = default;
};

// ParseShellCommand of the arguments after the program's name.
CommandLineInfo ParseCommandLine(const QStringList& arguments);

// The directory of the lock and the socket: $XDG_RUNTIME_DIR when it is a directory of
// this user's that no one else can enter, else <temp>/burnbox-<uid>, made with mode 0700
// and used only under the same conditions. None when neither will do; `problem` then
// says why.
std::optional<std::filesystem::path> InstanceDirectory(std::string& problem);

class CWinAppEx : public QObject {
  Q_OBJECT

 public:
  CWinAppEx();
  ~CWinAppEx() override;
  CWinAppEx(const CWinAppEx&) = delete;
  CWinAppEx& operator=(const CWinAppEx&) = delete;

  // True when this copy may run: it is the first (it then holds the lock and listens for
  // later copies), no guard could be set up, or its command line asks for something other
  // than a plain start or opening a file. False when another copy runs; that copy has
  // been woken. A null `uid` lets the copy run unguarded.
  bool InitSingleInstance(const char* uid);
  bool InitSingleInstance(const char* uid, const QStringList& arguments);

  // Wakes the running copy, handing it `fileName` (empty: none). False when it could not
  // be reached.
  bool NotifyFirstInstance(const QString& fileName);

  // The first copy's side: another copy was started (with `fileName`, when it was given
  // one). Brings the window to the front, restored if it was minimised. Always true.
  virtual bool OnAnotherInstanceMessage(const QString& fileName);

  // The window that a wake-up brings to the front; none by default.
  virtual QWidget* MainWindow() const { return nullptr; }

  // Where this copy's socket is, when it is the first one.
  const std::filesystem::path& SocketPath() const { return socketPath_; }

 signals:
  // Another copy was started; emitted after the window was brought to the front.
  void AnotherInstanceStarted(const QString& fileName);

 private:
  void AcceptConnections();

  int lockFile_ = -1;
  QLocalServer* server_ = nullptr;
  std::filesystem::path socketPath_;
};

}  // namespace burnbox
