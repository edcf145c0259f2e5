#include "app/window/burnbox_app.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <cstdio>

#include "app/exit_status.h"
#include "app/program_state.h"

namespace burnbox {

CBurnboxApp::CBurnboxApp(DialogOptions options) : options_(std::move(options)) {}

int CBurnboxApp::InitInstance() {
  return InitInstance(QCoreApplication::arguments().mid(1));
}

int CBurnboxApp::InitInstance(const QStringList& arguments) {
  if (!InitSingleInstance(kBurnboxUid, arguments)) {
    // Said on the terminal too, for a copy started from a script.
    std::fprintf(stderr, "burnbox: %s\n", kSingleInstanceText);
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Burnbox"),
                    QString::fromLatin1(kSingleInstanceText), QMessageBox::Ok);
    box.exec();
    return kExitAlreadyRunning;
  }
  {
    CBurnboxDlg dialog(options_);
    mainWindow_ = &dialog;
    g_mainDlg = &dialog;
    dialog.exec();
    // The window waits for the worker before it is gone; only then is it no longer the
    // worker's view.
    mainWindow_ = nullptr;
  }
  g_mainDlg = nullptr;
  return ExitStatusFor(g_result.load());
}

}  // namespace burnbox
