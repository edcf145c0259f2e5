#include "app/window/burnbox_app.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

#include "app/run/exit_status.h"
#include "app/run/run_state.h"

namespace burnbox {

CBurnboxApp::CBurnboxApp(DialogOptions options, std::optional<std::string> device)
    : options_(std::move(options)), device_(std::move(device)) {}

int CBurnboxApp::InitInstance() {
  return InitInstance(QCoreApplication::arguments().mid(1));
}

int CBurnboxApp::InitInstance(const QStringList& arguments) {
  if (!InitSingleInstance(InstanceUid(device_ ? device_->c_str() : nullptr).c_str(), arguments)) {
    // Said on the terminal too, for a copy started from a script.
    std::fprintf(stderr, "burnbox: %s\n", kSingleInstanceText);
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Burnbox"),
                    QString::fromLatin1(kSingleInstanceText), QMessageBox::Ok);
    box.exec();
    return kExitAlreadyRunning;
  }
  int status = 0;
  {
    CBurnboxDlg dialog(run_, options_);
    mainWindow_ = &dialog;
    dialog.exec();
    // Read inside the block, while the dialog still exists; its destructor runs at the closing
    // brace.
    status = dialog.ExitStatus();
    // The window waits for the worker before it is gone; only then is it no longer the
    // worker's view.
    mainWindow_ = nullptr;
  }
  return status;
}

}  // namespace burnbox
