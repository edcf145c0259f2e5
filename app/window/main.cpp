// burnbox: the one-button update window. Everything comes from IAP/IAP.ini beside the
// program; it needs no input.
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/run/exit_status.h"
#include "app/settings/device_choice.h"
#include "app/window/burnbox_app.h"
#include "app/window/stop_signals.h"

int main(int argc, char** argv) {
  // Help and the version are printed before the window's toolkit starts: no display is
  // needed, and no device is touched.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const std::optional<std::string> text = burnbox::HelpOrVersionText(arguments)) {
    std::fputs(text->c_str(), stdout);
    return 0;
  }
  // A line to standard error whose reader is gone (`burnbox 2>&1 | tee log`, the tee ended)
  // fails instead of ending the window, perhaps in the middle of a phase.
  std::signal(SIGPIPE, SIG_IGN);
  // Before the toolkit's and the library's threads, which inherit the blocked signals.
  const burnbox::StopSignals stopSignals;
  // Handed to the library before its first object, which the worker makes.
  const std::optional<std::string> device =
      burnbox::ChooseDevice(burnbox::TakeDeviceArgument(arguments));
  const burnbox::WindowArguments asked = burnbox::TakeWindowArguments(arguments);
  if (!asked.error.empty()) {
    std::fprintf(stderr, "burnbox: %s\n", asked.error.c_str());
    return burnbox::kExitUsage;
  }
  burnbox::DialogOptions options;
  options.loop = asked.loop;
  options.recordFile = asked.recordFile;
  options.metricsFile = asked.metricsFile;
  options.stationFile = asked.stationFile;
  options.operatorName = asked.operatorName;
  options.device = device.value_or("");
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Burnbox"));
  burnbox::CBurnboxApp program(options, device);
  QStringList rest;
  for (const std::string& argument : arguments) {
    rest << QString::fromStdString(argument);
  }
  return program.InitInstance(rest);
}
