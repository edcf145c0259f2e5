// The single-instance guard inside one process: two guards on the same runtime directory
// meet as two copies of the program would (the lock is per open file, the socket is the
// socket). Starting the real program twice is in burnbox_dlg_test.
#include <sys/stat.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "app/window/win_app_ex.h"

using burnbox::CommandLineInfo;
using burnbox::CWinAppEx;
using burnbox::ShellCommand;

Q_DECLARE_METATYPE(CommandLineInfo)

namespace {

constexpr char kUid[] = "{0F4E8A21-7C3B-4D59-A6E0-93B1C5D7F248}";

// A copy of the program whose window is a plain widget.
class Copy : public CWinAppEx {
 public:
  QWidget* MainWindow() const override { return window.get(); }
  std::unique_ptr<QWidget> window;
};

}  // namespace

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    runtime_ = std::make_unique<QTemporaryDir>();
    ::chmod(runtime_->path().toLocal8Bit().constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime_->path().toLocal8Bit());
  }

  void cleanup() { runtime_.reset(); }

  void CommandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<CommandLineInfo>("expected");
    const auto row = [](const char* name, QStringList arguments, ShellCommand command,
                        QString file) {
      QTest::newRow(name) << arguments << CommandLineInfo{command, file};
    };
    row("plain start", {}, ShellCommand::kFileNew, "");
    row("a file", {"fw.bin"}, ShellCommand::kFileOpen, "fw.bin");
    row("an absolute path is a file", {"/home/tech/IAP/fw.bin"}, ShellCommand::kFileOpen,
        "/home/tech/IAP/fw.bin");
    row("the first file counts", {"a.bin", "b.bin"}, ShellCommand::kFileOpen, "a.bin");
    row("unknown switches are passed over", {"--verbose", "-x"}, ShellCommand::kFileNew, "");
    row("print", {"-p", "fw.bin"}, ShellCommand::kFilePrint, "fw.bin");
    row("print, slash form", {"/P", "fw.bin"}, ShellCommand::kFilePrint, "fw.bin");
    row("print to", {"/pt", "fw.bin", "printer", "driver", "port"}, ShellCommand::kFilePrintTo,
        "fw.bin");
    row("dde", {"-dde"}, ShellCommand::kFileDde, "");
    row("register", {"/Register"}, ShellCommand::kAppRegister, "");
    row("regserver", {"--regserver"}, ShellCommand::kAppRegister, "");
    row("unregister", {"-unregister"}, ShellCommand::kAppUnregister, "");
    row("unregserver", {"/UNREGSERVER"}, ShellCommand::kAppUnregister, "");
    row("embedding", {"-Embedding"}, ShellCommand::kFileNothing, "");
    row("automation", {"/automation"}, ShellCommand::kFileNothing, "");
  }

  void CommandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(CommandLineInfo, expected);
    const CommandLineInfo parsed = burnbox::ParseCommandLine(arguments);
    QCOMPARE(parsed.shellCommand, expected.shellCommand);
    QCOMPARE(parsed.fileName, expected.fileName);
  }

  // Only a directory of this user's that nobody else can enter holds the lock and the
  // socket; otherwise a private one of the user's own is made in the temporary folder.
  void InstanceDirectory() {
    std::string problem;
    std::optional<std::filesystem::path> directory = burnbox::InstanceDirectory(problem);
    QVERIFY(directory);
    QCOMPARE(QString::fromStdString(directory->string()), runtime_->path());

    QTemporaryDir temp;
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    const std::filesystem::path fallback = std::filesystem::path(temp.path().toStdString()) /
                                           ("burnbox-" + std::to_string(::geteuid()));
    ::chmod(runtime_->path().toLocal8Bit().constData(), 0755);
    directory = burnbox::InstanceDirectory(problem);
    QVERIFY(directory);
    QCOMPARE(*directory, fallback);
    struct stat status {};
    QCOMPARE(::stat(fallback.c_str(), &status), 0);
    QCOMPARE(status.st_mode & 0777, 0700u);

    qunsetenv("XDG_RUNTIME_DIR");
    directory = burnbox::InstanceDirectory(problem);
    QVERIFY(directory);
    QCOMPARE(*directory, fallback);

    // A fallback that others can enter is not used at all.
    ::chmod(fallback.c_str(), 0777);
    QVERIFY(!burnbox::InstanceDirectory(problem));
    QVERIFY(!problem.empty());
    ::chmod(fallback.c_str(), 0700);
    qunsetenv("TMPDIR");
  }

  // The second copy stops and wakes the first, handing it the file it was given; the
  // print and registration switches start a copy anyway; once the first copy is gone, a
  // new copy is the first.
  void SecondCopyWakesTheFirst() {
    Copy first;
    QVERIFY(first.InitSingleInstance(kUid, {}));
    QSignalSpy woken(&first, &CWinAppEx::AnotherInstanceStarted);

    {
      Copy second;
      QVERIFY(!second.InitSingleInstance(kUid, {}));
    }
    QTRY_COMPARE_WITH_TIMEOUT(woken.size(), 1, 2000);
    QCOMPARE(woken.takeFirst().at(0).toString(), QString());

    {
      Copy second;
      QVERIFY(!second.InitSingleInstance(kUid, {"/home/tech/IAP/fw.bin"}));
    }
    QTRY_COMPARE_WITH_TIMEOUT(woken.size(), 1, 2000);
    QCOMPARE(woken.takeFirst().at(0).toString(), QStringLiteral("/home/tech/IAP/fw.bin"));

    for (const QStringList& switches :
         {QStringList{"-p", "fw.bin"}, QStringList{"/regserver"}, QStringList{"-dde"}}) {
      Copy other;
      QVERIFY2(other.InitSingleInstance(kUid, switches), qPrintable(switches.join(' ')));
    }
    QTest::qWait(50);
    QCOMPARE(woken.size(), 0);

    QVERIFY(Copy().InitSingleInstance(nullptr, {}));  // no id: no guard
  }

  void NextCopyStartsAfterTheFirstEnded() {
    {
      Copy first;
      QVERIFY(first.InitSingleInstance(kUid, {}));
      QVERIFY(std::filesystem::exists(first.SocketPath()));
    }
    Copy next;
    QVERIFY(next.InitSingleInstance(kUid, {}));
    QSignalSpy woken(&next, &CWinAppEx::AnotherInstanceStarted);
    Copy late;
    QVERIFY(!late.InitSingleInstance(kUid, {}));
    QTRY_COMPARE_WITH_TIMEOUT(woken.size(), 1, 2000);
  }

  // The wake-up brings the window back from the task bar and to the front.
  void WakeUpRestoresAMinimisedWindow() {
    Copy first;
    first.window = std::make_unique<QWidget>();
    first.window->resize(200, 100);
    first.window->showMinimized();
    QVERIFY(first.window->isMinimized());
    QVERIFY(first.InitSingleInstance(kUid, {}));
    QSignalSpy woken(&first, &CWinAppEx::AnotherInstanceStarted);
    QVERIFY(!Copy().InitSingleInstance(kUid, {}));
    QTRY_COMPARE_WITH_TIMEOUT(woken.size(), 1, 2000);
    QVERIFY(!first.window->isMinimized());
    QVERIFY(first.window->isVisible());

    first.window->hide();
    QVERIFY(!Copy().InitSingleInstance(kUid, {}));
    QTRY_COMPARE_WITH_TIMEOUT(woken.size(), 2, 2000);
    QVERIFY(first.window->isVisible());
  }

 private:
  std::unique_ptr<QTemporaryDir> runtime_;
};

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
