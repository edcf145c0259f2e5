// burnbox.exe: the one-button update window. Everything comes from IAP\IAP.ini beside the
// program; it needs no input.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/run/exit_status.h"
#include "app/screen/window_program.h"
#include "app/settings/device_choice.h"
#include "app/win32/burnbox_app.h"
#include "app/win32/win_app.h"

namespace {

// The command line after the program's name, as UTF-8.
std::vector<std::string> ProgramArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) {
    return arguments;
  }
  for (int i = 1; i < count; ++i) {
    arguments.push_back(burnbox::win32::Narrow(words[i]));
  }
  ::LocalFree(words);
  return arguments;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/,
                    int /*show*/) {
  std::vector<std::string> arguments = ProgramArguments();
  // Help and the version go to standard output (a console or a file that the caller gave),
  // before any window or device.
  if (const std::optional<std::string> text = burnbox::HelpOrVersionText(arguments)) {
    std::fputs(text->c_str(), stdout);
    return 0;
  }
  // Handed to the library before its first object, which the worker makes.
  const std::optional<std::string> device =
      burnbox::ChooseDevice(burnbox::TakeDeviceArgument(arguments));
  const burnbox::WindowArguments asked = burnbox::TakeWindowArguments(arguments);
  if (!asked.error.empty()) {
    std::fprintf(stderr, "burnbox: %s\n", asked.error.c_str());
    return burnbox::kExitUsage;
  }
  burnbox::win32::CBurnboxApp program(device, asked);
  program.SetArguments(std::move(arguments));
  program.InitInstance();
  return program.ExitStatus();
}
