/*
 * Reads the program's options out of its arguments and runs the progress window behind a
 * single-instance guard. The device selector given to the constructor goes through InstanceUid
 * into the guard's id, so InitInstance refuses a second copy only for the same selector text. The
 * guard comes before the window, because constructing the window already reads the settings and
 * sets the update's start timer. Window and application share run_, and the window's exit status
 * becomes the program's.
 */
#include "app/window/burnbox_app.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/exit_status.h"
#include "app/run_state.h"

namespace burnbox {

std::optional<std::string> HelpOrVersionText(const std::vector<std::string>& arguments) {
  // The first match in command-line order decides: "--help --version" prints the usage, not the
  // version.
  for (const std::string& argument : arguments) {
    if (argument == "--version") {
      return "burnbox 1.1\n";
    }
    if (argument == "--help" || argument == "-h") {
      return "Usage: burnbox\n"
             "Burnbox: updates the touch controller's chips as its settings file says, in one\n"
             "window, without input. The settings are IAP/IAP.ini in the program's folder; their\n"
             "relative paths are taken from that folder. Before any device is touched, the\n"
             "settings and the files of the phases that are on are checked, and a run that\n"
             "cannot give a programmed unit is refused with the reason. On success the window\n"
             "closes itself; on failure it shows the failed phase, the library's last error and\n"
             "the next step, and waits to be closed. One copy runs at a time.\n"
             "\n"
             "  --device SEL  take only this device (a hidraw node, a USB serial number or a\n"
             "                USB port path such as 1-1.4; as FLASHLINK_DEVICE). One copy runs\n"
             "                per device, so windows for different devices run side by side.\n"
             "  -h, --help    print this text and exit\n"
             "  --version     print the version and exit\n"
             "\n"
             "Exit status: 0 on success, otherwise the result code's magnitude (-2 no device\n"
             "gives 2, -109 a page that never programs gives 109); 66 a settings or firmware\n"
             "file that cannot be read, 75 another copy runs or the device is in use, 78\n"
             "settings or files that cannot give a programmed unit.\n"
             "burnbox-cli, beside it, runs the same update in a terminal (burnbox-cli --help).\n";
    }
  }
  return std::nullopt;
}

std::string InstanceUid(const char* device) {
  if (device == nullptr || *device == '\0') {
    return kBurnboxUid;
  }
  // FNV-1a: the same in every build, so every copy for the device finds every other.
  std::uint64_t hash = 14695981039346656037ull;
  // The cast keeps bytes above 127 from being sign-extended where char is signed, which would
  // change the hash between platforms. The unsigned product wraps modulo 2^64, as the hash needs.
  for (const char* c = device; *c != '\0'; ++c) {
    hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
  }
  // A dash, 16 hex digits and the terminator take 18 bytes.
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, "-%016llx", static_cast<unsigned long long>(hash));
  return kBurnboxUid + std::string(suffix);
}

std::optional<std::string> TakeDeviceArgument(std::vector<std::string>& arguments) {
  std::optional<std::string> device;
  // The loop header has no increment: erase returns the element after the removed ones, and
  // stepping again would skip it.
  for (auto it = arguments.begin(); it != arguments.end();) {
    if (*it == "--device") {
      // Without a value it names no device, as --device "" does.
      device = it + 1 != arguments.end() ? *(it + 1) : std::string();
      // The value was copied out before this. From {"--device", "1-1.4", "x"} two elements go and
      // the iterator stands on "x"; a final "--device" goes alone.
      it = arguments.erase(it, it + (it + 1 != arguments.end() ? 2 : 1));
    } else if (it->starts_with("--device=")) {
      // "--device=" is 9 characters long; the rest is the selector.
      device = it->substr(9);
      it = arguments.erase(it);
    } else {
      ++it;
    }
  }
  if (device && device->empty()) {
    // Refused as a blank selector is (an empty FLASHLINK_DEVICE would mean that none was
    // given: any device).
    device = " ";
  }
  return device;
}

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
