// burnbox: the one-button update window. Everything comes from IAP/IAP.ini beside the
// program; it needs no input.
#include <QApplication>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/window/burnbox_app.h"

int main(int argc, char** argv) {
  // Help and the version are printed before the window's toolkit starts: no display is
  // needed, and no device is touched.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const std::optional<std::string> text = burnbox::HelpOrVersionText(arguments)) {
    std::fputs(text->c_str(), stdout);
    return 0;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Burnbox"));
  burnbox::CBurnboxApp program;
  return program.InitInstance();
}
