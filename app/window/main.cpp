// burnbox: the one-button update window. Everything comes from IAP/IAP.ini beside the
// program; it needs no input.
#include <QApplication>

#include "app/window/burnbox_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Burnbox"));
  burnbox::CBurnboxApp program;
  return program.InitInstance();
}
