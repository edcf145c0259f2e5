// burnbox.exe as a Windows station runs it, driven from another process through the
// system's calls, as a technician's desktop or a test robot sees it: the window found by
// its caption, the status line read with WM_GETTEXT, the progress with PBM_GETPOS, keys and
// close requests sent to it. The program's trace (BURNBOX_TRACE) tells what another process
// cannot read back: the Close item's state as the program reads it, the status colour, the
// calls that bring the window to the front. The update runs on the simulated demo with the
// protocol on the virtual clock; the window's own waits (half a second to start, a second
// to close, the settings' waits) are real, since they are what is checked.
#include <windows.h>
// After windows.h, whose types it uses.
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/firmware_generator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kIdStatus = 1003;
constexpr int kIdProgress = 1000;
constexpr int kIdElapsed = 1001;
constexpr int kIdRemaining = 1002;
constexpr int kIdDetail = 1004;
constexpr int kIdCounts = 1005;
constexpr int kMessageBoxText = 0xFFFF;
constexpr char kCaption[] = "TARVO Burnbox One Button Tool";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::string Backslashes(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (const wchar_t c : text) {
    narrow += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return narrow;
}

// A window's text, read as another program reads it.
std::string TextOf(HWND window) {
  wchar_t text[1024] = {};
  DWORD_PTR length = 0;
  if (::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text),
                            SMTO_ABORTIFHUNG, 2000, &length) == 0) {
    return {};
  }
  return Narrow(std::wstring(text, length));
}

std::string ClassOf(HWND window) {
  char name[64] = {};
  ::GetClassNameA(window, name, sizeof name);
  return name;
}

bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct FoundWindow {
  DWORD process;
  std::string captionStart;
  HWND window = nullptr;
};

// EnumWindows' callback, a CALLBACK (stdcall) function: on 32-bit x86 a lambda converts
// only to a cdecl pointer, which WNDENUMPROC is not.
BOOL CALLBACK TakeTheDialogSought(HWND window, LPARAM parameter) {
  auto& found = *reinterpret_cast<FoundWindow*>(parameter);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner == found.process && ::IsWindowVisible(window) && ClassOf(window) == "#32770" &&
      TextOf(window).rfind(found.captionStart, 0) == 0) {
    found.window = window;
    return FALSE;
  }
  return TRUE;
}

// The visible dialog of `process` whose caption starts with `captionStart`.
HWND FindDialog(DWORD process, const std::string& captionStart) {
  FoundWindow search{process, captionStart};
  ::EnumWindows(TakeTheDialogSought, reinterpret_cast<LPARAM>(&search));
  return search.window;
}

// One start of burnbox.exe; its standard error (the trace among it) goes to a file.
class Program {
 public:
  Program(const fs::path& exe, const std::string& arguments, const fs::path& errors)
      : errors_(errors) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // By the system's wide calls: the station's folder may be named outside ASCII.
    const HANDLE file =
        ::CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = file;
    startup.hStdError = file;
    std::wstring command = L"\"" + exe.wstring() + L"\" " + fs::path(arguments).wstring();
    // Started from another folder: the program finds its settings beside itself.
    started_ = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                fs::temp_directory_path().c_str(), &startup, &process_) != 0;
    ::CloseHandle(file);
  }
  ~Program() {
    if (started_) {
      if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.hProcess, 1);
        ::WaitForSingleObject(process_.hProcess, 5000);
      }
      ::CloseHandle(process_.hThread);
      ::CloseHandle(process_.hProcess);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Started() const { return started_; }
  DWORD Id() const { return process_.dwProcessId; }
  std::string Errors() const { return ReadFile(errors_); }
  bool Said(const std::string& text) const { return Errors().find(text) != std::string::npos; }

  HWND WaitForDialog(const std::string& captionStart = kCaption) const {
    HWND window = nullptr;
    Until([&] { return (window = FindDialog(Id(), captionStart)) != nullptr; }, 20s);
    return window;
  }
  // The exit status once the program has ended within `limit`; none while it runs.
  std::optional<DWORD> WaitForExit(std::chrono::milliseconds limit) const {
    if (::WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) !=
        WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD status = 0;
    ::GetExitCodeProcess(process_.hProcess, &status);
    return status;
  }

 private:
  fs::path errors_;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

class BurnboxWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    station_ = fs::temp_directory_path() /
               ("burnbox-window-" + std::to_string(::GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(station_);
    fs::create_directories(station_ / "IAP");
    fs::copy_file(BURNBOX_EXE, station_ / "burnbox.exe");
    fs::copy_file(FLASHLINK_DLL, station_ / "flashlink.dll");
    bootCode_ = flashlink::sim::GenerateFirmware(1, 0, 11);
    firmware_ = flashlink::sim::GenerateFirmware(2, 0, 7);
    ASSERT_TRUE(
        flashlink::sim::WriteFile((station_ / "IAP" / "boot_code.bin").string(), bootCode_));
    ASSERT_TRUE(flashlink::sim::WriteFile((station_ / "IAP" / "firmware.bin").string(), firmware_));
    WriteSettings("Update_Boot_Code=1\r\nUpdate_FW=1\r\nUpdate_BC_Time=1\r\nREK_DELAY_TIME=1\r\n");
    Environment("FLASHLINK_SIMULATE", Backslashes(fs::absolute(DEMO_SCENARIO).string()));
    Environment("FLASHLINK_SIM_CLOCK", "virtual");
    Environment("FLASHLINK_SIM_DUMP", (station_ / "dump").string());
    Environment("BURNBOX_TRACE", "1");
  }
  void TearDown() override {
    for (const std::string& name : set_) {
      ::SetEnvironmentVariableA(name.c_str(), nullptr);
    }
    std::error_code error;
    fs::remove_all(station_, error);
  }

  // The demo's settings (three I2C chips on the bridge board) with `phases` after them.
  void WriteSettings(const std::string& phases) {
    std::ofstream(station_ / "IAP" / "IAP.ini", std::ios::binary)
        << "[IAP]\r\nWIN8_BRIDGE=0\r\nNEW_IAP=1\r\nINTERFACE=2\r\nMASTER_ADDR=0x20\r\n"
           "SLAVE1_ADDR=0x22\r\nSLAVE2_ADDR=0x24\r\nPID=0x0\r\nVDD=1\r\nVIO=1\r\n"
           "BC_FILE_PATH=.\\IAP\\boot_code.bin\r\nFW_FILE_PATH=.\\IAP\\firmware.bin\r\n"
        << phases;
  }
  void Environment(const std::string& name, const std::string& value) {
    ::SetEnvironmentVariableA(name.c_str(), value.c_str());
    set_.push_back(name);
  }
  // The demo's scenario with a page of slave 1 that never programs.
  void UseFailingScenario() {
    const fs::path failing = station_ / "failing.ini";
    std::ofstream(failing, std::ios::binary)
        << ReadFile(DEMO_SCENARIO)
        << "\n[fault]\nkind = corrupt_page\nchip = slave1\npage = 0\ncount = 0\n";
    Environment("FLASHLINK_SIMULATE", Backslashes(failing.string()));
  }
  std::unique_ptr<Program> Start(const std::string& arguments = "",
                                 const std::string& errors = "errors.txt") {
    auto program =
        std::make_unique<Program>(station_ / "burnbox.exe", arguments, station_ / errors);
    EXPECT_TRUE(program->Started());
    return program;
  }
  // Starts a run that fails (its window then stays open) and waits for its red status.
  std::unique_ptr<Program> StartFailedWindow(HWND& window) {
    UseFailingScenario();
    std::unique_ptr<Program> program = Start();
    window = program->WaitForDialog();
    EXPECT_NE(window, nullptr) << program->Errors();
    EXPECT_TRUE(Until([&] { return program->Said("FAILED("); }, 20s)) << program->Errors();
    return program;
  }

  fs::path station_;
  std::vector<std::uint8_t> bootCode_;
  std::vector<std::uint8_t> firmware_;
  std::vector<std::string> set_;
};

// Every line of the trace, in order, that starts with `prefix`.
std::vector<std::string> TraceLines(const std::string& errors, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(errors);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();  // standard error is a text stream
    }
    if (line.rfind("burnbox: trace: " + prefix, 0) == 0) {
      lines.push_back(line.substr(16));
    }
  }
  return lines;
}

TEST_F(BurnboxWindowTest, RunsTheDemoToItsEndAndEndsOneSecondAfterSuccess) {
  std::unique_ptr<Program> program = Start();
  const HWND window = program->WaitForDialog();
  ASSERT_NE(window, nullptr) << program->Errors();
  EXPECT_EQ(TextOf(window), std::string(kCaption) + " Ver 1.1 - SIMULATED");
  const HWND status = ::GetDlgItem(window, kIdStatus);
  const HWND progress = ::GetDlgItem(window, kIdProgress);
  EXPECT_EQ(ClassOf(progress), "msctls_progress32");
  EXPECT_EQ(TextOf(::GetDlgItem(window, kIdRemaining)), "99:99:99");

  // The boot code is in, and the second's wait for the chips to install it shows; the bar
  // stands part of the way.
  ASSERT_TRUE(Until([&] { return TextOf(status) == "Boot Code Updating...(Wait 1 s)"; }, 20s))
      << TextOf(status) << "\n"
      << program->Errors();
  const LRESULT total = ::SendMessageW(progress, PBM_GETRANGE, FALSE, 0);
  const LRESULT bootCodeSteps = ::SendMessageW(progress, PBM_GETPOS, 0, 0);
  EXPECT_GT(bootCodeSteps, 0);
  EXPECT_LT(bootCodeSteps, total);
  // Nothing the user does ends the window while the update runs.
  ::PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
  ::PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);

  ASSERT_TRUE(Until([&] { return TextOf(status) == "ReK..."; }, 20s)) << program->Errors();
  EXPECT_TRUE(::IsWindow(window));
  EXPECT_EQ(::SendMessageW(progress, PBM_GETPOS, 0, 0), total);
  // The clock ran through the boot code's wait and stopped before the recalibration.
  const std::regex clock("[0-9]{2}:[0-9]{2}:[0-9]{2}");
  const std::string elapsed = TextOf(::GetDlgItem(window, kIdElapsed));
  EXPECT_TRUE(std::regex_match(elapsed, clock)) << elapsed;
  EXPECT_NE(elapsed, "00:00:00");
  EXPECT_TRUE(std::regex_match(TextOf(::GetDlgItem(window, kIdRemaining)), clock));

  Clock::time_point succeeded{};
  ASSERT_TRUE(Until([&] { return program->Said("the program ends in 1000 ms"); }, 20s))
      << program->Errors();
  succeeded = Clock::now();
  const std::optional<DWORD> status0 = program->WaitForExit(10s);
  ASSERT_TRUE(status0.has_value());
  EXPECT_EQ(*status0, 0u) << program->Errors();
  const auto closing = Clock::now() - succeeded;
  EXPECT_GE(closing, 800ms);
  EXPECT_LE(closing, 5s);

  const std::string errors = program->Errors();
  EXPECT_EQ(TraceLines(errors, "status text"),
            (std::vector<std::string>{"status text \"Boot Code Downloading...\"",
                                      "status text \"Boot Code Updating...(Wait 1 s)\"",
                                      "status text \"F/W Updating...\"", "status text \"ReK...\""}))
      << errors;
  const std::vector<std::string> close = TraceLines(errors, "Close item");
  ASSERT_EQ(close.size(), 1u) << errors;
  EXPECT_NE(close[0].find("greyed (grey and disabled: yes)"), std::string::npos) << close[0];
  // Esc, and the close requests (which come to the dialog as Cancel).
  EXPECT_GE(TraceLines(errors, "Cancel ignored").size(), 2u) << errors;
  EXPECT_EQ(TraceLines(errors, "OK ignored").size(), 1u) << errors;
  EXPECT_EQ(TraceLines(errors, "status colour"),
            (std::vector<std::string>{"status colour 0xff0000"}));

  // The boot code went first; the firmware is what the chips hold at the end.
  const std::string expected(firmware_.begin(), firmware_.end());
  for (const char* chip : {"master", "slave1", "slave2"}) {
    EXPECT_TRUE(ReadFile(station_ / "dump" / (std::string(chip) + ".bin")) == expected) << chip;
  }
}

TEST_F(BurnboxWindowTest, AFailedRunStaysOpenInRedUntilItIsClosed) {
  HWND window = nullptr;
  std::unique_ptr<Program> program = StartFailedWindow(window);
  ASSERT_NE(window, nullptr);
  const std::string failure = TextOf(::GetDlgItem(window, kIdStatus));
  EXPECT_EQ(failure, "F/W Updating... FAILED(-109)") << program->Errors();
  EXPECT_NE(TextOf(::GetDlgItem(window, kIdDetail)).find("Last error:"), std::string::npos);
  // It does not end by itself.
  EXPECT_FALSE(program->WaitForExit(1500ms).has_value());
  const std::string errors = program->Errors();
  EXPECT_EQ(TraceLines(errors, "status colour").back(), "status colour 0x0000ff") << errors;
  const std::vector<std::string> close = TraceLines(errors, "Close item");
  ASSERT_EQ(close.size(), 2u) << errors;
  EXPECT_NE(close[1].find("enabled (grey and disabled: no)"), std::string::npos) << close[1];

  // The system command 0x0010, which only comes from outside, shows the About box over it.
  ::PostMessageW(window, WM_SYSCOMMAND, 0x0010, 0);
  const HWND about = program->WaitForDialog("?? Burnbox");
  ASSERT_NE(about, nullptr) << program->Errors();
  EXPECT_EQ(::GetWindow(about, GW_OWNER), window);
  ::PostMessageW(about, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(Until([&] { return !::IsWindow(about); }, 10s));

  // Now the Close item ends it, with the result's magnitude.
  ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  const std::optional<DWORD> status = program->WaitForExit(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 109u);
}

// The display resolution that programs started from now on take, from the prefix's
// registry (HKCU\Control Panel\Desktop\LogPixels, which Wine reads when a program
// starts), for as long as this lives; then the value as it was.
class Resolution {
 public:
  explicit Resolution(DWORD dpi) {
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                          KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_,
                          nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD size = sizeof old_;
    DWORD type = 0;
    had_ = ::RegQueryValueExW(key_, kName, nullptr, &type, reinterpret_cast<BYTE*>(&old_), &size) ==
               ERROR_SUCCESS &&
           type == REG_DWORD;
    set_ = ::RegSetValueExW(key_, kName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                            sizeof dpi) == ERROR_SUCCESS;
  }
  ~Resolution() { Restore(); }
  Resolution(const Resolution&) = delete;
  Resolution& operator=(const Resolution&) = delete;

  bool Set() const { return set_; }
  // The value as it was, at once: the program has read its resolution once its window is up.
  void Restore() {
    if (key_ == nullptr) {
      return;
    }
    if (had_) {
      ::RegSetValueExW(key_, kName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old_),
                       sizeof old_);
    } else {
      ::RegDeleteValueW(key_, kName);
    }
    ::RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  static constexpr wchar_t kName[] = L"LogPixels";
  HKEY key_ = nullptr;
  DWORD old_ = 0;
  bool had_ = false;
  bool set_ = false;
};

// A control's place in its dialog's client area.
RECT PlaceOf(HWND dialog, HWND control) {
  RECT place{};
  ::GetWindowRect(control, &place);
  ::MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&place), 2);
  return place;
}

// What `text` takes in `face` at `points` on a display of `dpi`: wrapped at `width`, or on
// one line when `width` is 0.
SIZE TextSize(const std::string& text, const wchar_t* face, int points, int dpi, int width) {
  LOGFONTW description{};
  description.lfHeight = -::MulDiv(points, dpi, 72);
  description.lfWeight = FW_NORMAL;
  std::wcsncpy(description.lfFaceName, face, LF_FACESIZE - 1);
  const HFONT font = ::CreateFontIndirectW(&description);
  const HDC dc = ::CreateCompatibleDC(nullptr);
  const HGDIOBJ previous = ::SelectObject(dc, font);
  RECT measured = {0, 0, width, 0};
  const std::wstring wide(text.begin(), text.end());
  ::DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &measured,
              DT_CALCRECT | DT_LEFT | (width > 0 ? DT_WORDBREAK : DT_SINGLELINE));
  ::SelectObject(dc, previous);
  ::DeleteDC(dc);
  ::DeleteObject(font);
  return SIZE{measured.right - measured.left, measured.bottom - measured.top};
}

// The height that `text` takes wrapped at `width` in the status line's font (Arial at 14
// points) at `dpi`.
int StatusTextHeight(const std::string& text, int width, int dpi) {
  return TextSize(text, L"Arial", 14, dpi, width).cy;
}

// The template's labels (the static texts without an id of their own) of `dialog`.
std::vector<HWND> LabelsOf(HWND dialog) {
  std::vector<HWND> labels;
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    const int id = ::GetDlgCtrlID(child);
    if ((id == -1 || id == 0xFFFF) && ClassOf(child) == "Static") {
      labels.push_back(child);
    }
  }
  return labels;
}

// The longest failure the window shows (the boot code's, on the first page of the master)
// and its longest warning (the last page of slave 2 not confirmed), at 96 and 144 dpi: the
// status line holds all of its lines, the lines beneath it, the bar and the clocks follow
// one below the other, each inside the window, and the clocks' labels hold their text.
TEST_F(BurnboxWindowTest, NothingCoversTheStatusAtAnyResolution) {
  struct Case {
    const char* name;
    const char* settings;
    const char* fault;
    const char* ready;
    const char* status;
  };
  const Case cases[] = {
      {"failure", "Update_Boot_Code=1\r\nUpdate_FW=1\r\n",
       "kind = corrupt_page\nchip = master\npage = 0\ncount = 0\n", "FAILED(",
       "Boot Code Downloading... FAILED(-109)"},
      {"warning", "Update_FW=1\r\n",
       "kind = replace\ncommand = feedback\nchip = slave2\nskip = 1\nanswer = ec 00\n",
       "not confirmed", nullptr},
  };
  // A boot code of two pages: only a page before the last can fail.
  ASSERT_TRUE(flashlink::sim::WriteFile((station_ / "IAP" / "boot_code.bin").string(),
                                        flashlink::sim::GenerateFirmware(2, 0, 11)));
  std::map<int, LONG> widths;
  for (const int dpi : {96, 144}) {
    for (const Case& shown : cases) {
      SCOPED_TRACE(std::string(shown.name) + " at " + std::to_string(dpi) + " dpi");
      WriteSettings(shown.settings);
      const fs::path scenario = station_ / (std::string(shown.name) + ".ini");
      std::ofstream(scenario, std::ios::binary) << ReadFile(DEMO_SCENARIO) << "\n[fault]\n"
                                                << shown.fault;
      Environment("FLASHLINK_SIMULATE", Backslashes(scenario.string()));
      Resolution resolution(static_cast<DWORD>(dpi));
      ASSERT_TRUE(resolution.Set());
      std::unique_ptr<Program> program = Start();
      const HWND window = program->WaitForDialog();
      resolution.Restore();
      ASSERT_NE(window, nullptr) << program->Errors();
      ASSERT_TRUE(Until([&] { return program->Said(shown.ready); }, 20s)) << program->Errors();
      const HWND status = ::GetDlgItem(window, kIdStatus);
      HWND detail = nullptr;
      ASSERT_TRUE(Until(
          [&] {
            detail = ::GetDlgItem(window, kIdDetail);
            return detail != nullptr && ::IsWindowVisible(detail) != 0;
          },
          5s))
          << program->Errors();
      const std::string text = TextOf(status);
      if (shown.status != nullptr) {
        EXPECT_EQ(text, shown.status);
      }
      RECT client{};
      ::GetClientRect(window, &client);
      widths[dpi] = client.right;
      const RECT statusPlace = PlaceOf(window, status);
      const RECT detailPlace = PlaceOf(window, detail);
      const int statusWidth = statusPlace.right - statusPlace.left;
      EXPECT_GE(statusPlace.bottom - statusPlace.top, StatusTextHeight(text, statusWidth, dpi))
          << text;
      EXPECT_LE(statusPlace.bottom, detailPlace.top) << TextOf(detail);
      EXPECT_NE(TextOf(detail), "");
      // Then the bar, and the clocks' labels beneath it, all inside the window.
      const RECT bar = PlaceOf(window, ::GetDlgItem(window, kIdProgress));
      EXPECT_LE(detailPlace.bottom, bar.top);
      for (const int id : {kIdElapsed, kIdRemaining}) {
        const RECT clock = PlaceOf(window, ::GetDlgItem(window, id));
        EXPECT_LE(bar.bottom, clock.top);
        EXPECT_LE(clock.bottom, client.bottom);
      }
      // Each label is as wide as its text on one line in the dialog's font (MS Shell Dlg
      // at 9 points).
      const std::vector<HWND> labels = LabelsOf(window);
      EXPECT_EQ(labels.size(), 2u);
      for (const HWND label : labels) {
        const RECT place = PlaceOf(window, label);
        const SIZE needed = TextSize(TextOf(label), L"MS Shell Dlg", 9, dpi, 0);
        EXPECT_GE(place.right - place.left, needed.cx) << TextOf(label);
        EXPECT_GE(place.bottom - place.top, needed.cy) << TextOf(label);
      }
      ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      EXPECT_TRUE(program->WaitForExit(10s).has_value());
    }
  }
  // The program took each resolution: its window grew with it.
  EXPECT_GT(widths[144] * 4, widths[96] * 5) << widths[96] << " " << widths[144];
}

// The lines of standard error that start with "burnbox: unit " and say a unit's result.
std::vector<std::string> UnitResults(const std::string& errors) {
  std::vector<std::string> lines;
  std::istringstream in(errors);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.rfind("burnbox: unit ", 0) == 0 && line.find(" | ") != std::string::npos) {
      lines.push_back(line.substr(9, line.find(" | ") - 9));
    }
  }
  return lines;
}

// The production loop, from the settings' Loop=1, on the simulator's timeline of boards that
// arrive and go: one run per board, a board removed mid-unit never passes, the window stays
// open between units (green for a pass, back to waiting once the board has gone), and it
// closes with 0 only while it waits.
TEST_F(BurnboxWindowTest, TheLoopProgramsEachArrivingBoardOnce) {
  WriteSettings("Update_FW=1\r\n[Station]\r\nLoop=1\r\n");
  const fs::path scenario = station_ / "line.ini";
  std::ofstream(scenario, std::ios::binary)
      << ReadFile(DEMO_SCENARIO)
      << "\n[plug1]\nserial = UNIT-1\nusb_port = 1-1.4\nplugged_ms = 1000\n"
         "unplugged_ms = 30000\n"
         "[plug2]\nserial = UNIT-2\nusb_port = 1-1.4\nplugged_ms = 40000\nunplugged_ms = 41000\n"
         "[plug3]\nserial = UNIT-3\nusb_port = 1-1.4\nplugged_ms = 50000\n";
  Environment("FLASHLINK_SIMULATE", Backslashes(scenario.string()));
  const fs::path record = station_ / "units.jsonl";
  std::unique_ptr<Program> program = Start("--record \"" + Backslashes(record.string()) + "\"");
  const HWND window = program->WaitForDialog();
  ASSERT_NE(window, nullptr) << program->Errors();
  ASSERT_TRUE(Until([&] { return UnitResults(program->Errors()).size() == 3; }, 30s))
      << program->Errors();
  const std::vector<std::string> units = UnitResults(program->Errors());
  EXPECT_EQ(units[0], "unit 1: PASS");
  EXPECT_EQ(units[1].rfind("unit 2: FAIL -", 0), 0u) << units[1];
  EXPECT_EQ(units[2], "unit 3: PASS");
  // The last board stays: its pass stays on show, and the window does not end by itself.
  EXPECT_TRUE(Until(
      [&] { return TextOf(::GetDlgItem(window, kIdStatus)) == "PASS - remove the board"; }, 10s));
  EXPECT_FALSE(program->WaitForExit(1000ms).has_value());
  EXPECT_EQ(UnitResults(program->Errors()).size(), 3u);
  EXPECT_EQ(TextOf(::GetDlgItem(window, kIdCounts)).rfind("Passed 2, failed 1, yield 66.7%", 0), 0u)
      << TextOf(::GetDlgItem(window, kIdCounts));
  const std::string errors = program->Errors();
  const std::vector<std::string> statuses = TraceLines(errors, "status text");
  // Waiting, the unit, its pass, and back to waiting once the first board has gone.
  const auto at = [&](const std::string& text) {
    return std::find(statuses.begin(), statuses.end(), "status text \"" + text + "\"") -
           statuses.begin();
  };
  EXPECT_LT(at("Waiting for the next board..."), at("F/W Updating..."));
  EXPECT_LT(at("PASS - remove the board"), static_cast<long>(statuses.size()));
  EXPECT_EQ(
      std::count(statuses.begin(), statuses.end(), "status text \"Waiting for the next board...\""),
      3)
      << errors;
  EXPECT_NE(std::find(TraceLines(errors, "status colour").begin(),
                      TraceLines(errors, "status colour").end(), "status colour 0x009600"),
            TraceLines(errors, "status colour").end());
  ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  const std::optional<DWORD> status = program->WaitForExit(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0u);
  // One record line per unit, with its board and result, and the firmware's SHA-256 from
  // BCrypt: the digest that OpenSSL gives for the same bytes on Linux.
  std::istringstream lines(ReadFile(record));
  std::vector<std::string> recorded;
  for (std::string line; std::getline(lines, line);) {
    recorded.push_back(line);
  }
  ASSERT_EQ(recorded.size(), 3u) << ReadFile(record);
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    const std::string& line = recorded[i];
    const std::string n = std::to_string(i + 1);
    EXPECT_NE(line.find("\"unit\":" + n + ",\"device\":{"), std::string::npos) << line;
    EXPECT_NE(line.find("\"serial\":\"UNIT-" + n + "\""), std::string::npos) << line;
    EXPECT_NE(
        line.find(
            "\"sha256\":\"fecfac3ad06229d0b0ddc99acd9787e0d4e93321d47c5495c133a2f05ba81d5c\""),
        std::string::npos)
        << line;
    EXPECT_NE(line.find(i == 1 ? "\"success\":false" : "\"success\":true"), std::string::npos)
        << line;
  }
}

// The key trigger, for a bridge board that stays: Enter (the dialog's OK) starts each board.
TEST_F(BurnboxWindowTest, TheKeyLoopStartsEachBoardOnEnter) {
  WriteSettings("Update_FW=1\r\n");
  std::unique_ptr<Program> program = Start("--loop=key");
  const HWND window = program->WaitForDialog();
  ASSERT_NE(window, nullptr) << program->Errors();
  for (std::size_t unit = 1; unit <= 2; ++unit) {
    ASSERT_TRUE(Until(
        [&] {
          const std::string status = TextOf(::GetDlgItem(window, kIdStatus));
          return status == "Connect the next board, then press Enter" ||
                 status == "PASS - change the board, then press Enter";
        },
        20s))
        << program->Errors();
    ::PostMessageW(window, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(Until([&] { return UnitResults(program->Errors()).size() == unit; }, 20s))
        << program->Errors();
  }
  EXPECT_EQ(UnitResults(program->Errors()),
            (std::vector<std::string>{"unit 1: PASS", "unit 2: PASS"}));
  ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  const std::optional<DWORD> status = program->WaitForExit(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0u);
}

// The scanning loop: a scanner types each label and its ending into the window as a keyboard
// does, the characters and then Enter or Tab. Tab ends the label rather than moving the focus;
// a label that is no label of the station is refused in amber and starts nothing; a good one
// runs its unit, its label beside the counts and in its record line.
TEST_F(BurnboxWindowTest, TheScanLoopTakesTheLabelsTypedIntoTheWindow) {
  WriteSettings("Update_FW=1\r\n");
  const fs::path stationFile = station_ / "station.ini";
  std::ofstream(stationFile, std::ios::binary)
      << "[Station]\r\nName=Line 3\r\nUnitIdPattern=SN-[0-9]{4}\r\n";
  const fs::path record = station_ / "units.jsonl";
  std::unique_ptr<Program> program =
      Start("--loop=scan --record \"" + Backslashes(record.string()) + "\" --station \"" +
            Backslashes(stationFile.string()) + "\" --operator Ada");
  const HWND window = program->WaitForDialog();
  ASSERT_NE(window, nullptr) << program->Errors();
  const auto status = [&] { return TextOf(::GetDlgItem(window, kIdStatus)); };
  const auto scan = [&](const std::string& label, WPARAM ending) {
    for (const char c : label) {
      ::PostMessageW(window, WM_CHAR, static_cast<WPARAM>(c), 1);
    }
    ::PostMessageW(window, WM_KEYDOWN, ending, 1);
  };
  ASSERT_TRUE(Until([&] { return status() == "Scan the next unit's label"; }, 20s))
      << program->Errors();
  scan("SN-12", VK_RETURN);
  ASSERT_TRUE(Until([&] { return status() == "Scan refused - scan again"; }, 20s))
      << program->Errors();
  EXPECT_EQ(TextOf(::GetDlgItem(window, kIdDetail)),
            "Label \"SN-12\": the label does not match the station's UnitIdPattern SN-[0-9]{4}");
  EXPECT_NE(
      std::find(TraceLines(program->Errors(), "status colour").begin(),
                TraceLines(program->Errors(), "status colour").end(), "status colour 0x0060b0"),
      TraceLines(program->Errors(), "status colour").end());
  scan("SN-0001", VK_TAB);
  ASSERT_TRUE(Until([&] { return UnitResults(program->Errors()).size() == 1; }, 20s))
      << program->Errors();
  EXPECT_EQ(UnitResults(program->Errors()), std::vector<std::string>{"unit 1: PASS"});
  EXPECT_TRUE(Until(
      [&] {
        return TextOf(::GetDlgItem(window, kIdCounts))
                   .rfind("Unit SN-0001 | Passed 1, failed 0", 0) == 0;
      },
      10s))
      << TextOf(::GetDlgItem(window, kIdCounts));
  EXPECT_TRUE(Until([&] { return status() == "PASS - scan the next unit's label"; }, 10s));
  ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  const std::optional<DWORD> exit = program->WaitForExit(10s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, 0u);
  const std::string line = ReadFile(record);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_NE(line.find("\"unit_id\":\"SN-0001\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"operator\":\"Ada\""), std::string::npos) << line;
}

TEST_F(BurnboxWindowTest, ASecondCopyWakesTheFirstAndEndsWithoutTouchingTheDevice) {
  HWND window = nullptr;
  std::unique_ptr<Program> first = StartFailedWindow(window);
  ASSERT_NE(window, nullptr);

  struct Case {
    const char* name;
    std::string arguments;
    std::string file;  // handed over in an atom
  };
  const std::string file = "fw-" + std::to_string(::GetCurrentProcessId()) + ".bin";
  for (const Case& copy : {Case{"plain", "", ""}, Case{"with a file", file, file}}) {
    SCOPED_TRACE(copy.name);
    // The first copy's window is minimised: the wake-up restores it.
    ::ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(Until([&] { return ::IsIconic(window) != 0; }, 5s));
    Environment("FLASHLINK_SIM_DUMP", (station_ / "second-dump").string());
    std::unique_ptr<Program> second = Start(copy.arguments, "second.txt");
    const HWND box = second->WaitForDialog("Burnbox");
    ASSERT_NE(box, nullptr) << second->Errors();
    EXPECT_EQ(TextOf(::GetDlgItem(box, kMessageBoxText)),
              "Only allow single instance.\nError= -999");
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    const std::optional<DWORD> status = second->WaitForExit(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 75u);
    // It read no settings and made no library object: nothing but its one line.
    EXPECT_EQ(second->Errors().find("burnbox: trace: broadcast of the instance message"), 0u)
        << second->Errors();
    EXPECT_TRUE(second->Said("burnbox: Only allow single instance.")) << second->Errors();
    EXPECT_FALSE(second->Said("setup")) << second->Errors();
    EXPECT_FALSE(fs::exists(station_ / "second-dump"));

    // The first copy came to the front, and took the atom away.
    const std::string woken = copy.file.empty()
                                  ? "another copy was started"
                                  : "another copy was started with the file \"" + copy.file + "\"";
    EXPECT_TRUE(Until([&] { return first->Said(woken); }, 10s)) << first->Errors();
    EXPECT_TRUE(Until([&] { return ::IsIconic(window) == 0; }, 10s));
    if (!copy.file.empty()) {
      const std::wstring name(copy.file.begin(), copy.file.end());
      EXPECT_TRUE(Until([&] { return ::GlobalFindAtomW(name.c_str()) == 0; }, 5s));
    }
  }
  EXPECT_TRUE(::IsWindow(window));
  EXPECT_EQ(TraceLines(first->Errors(), "ShowWindow").size(), 2u) << first->Errors();
  const std::vector<std::string> front = TraceLines(first->Errors(), "BringWindowToTop");
  ASSERT_EQ(front.size(), 2u) << first->Errors();
  EXPECT_NE(front[0].find("SetForegroundWindow"), std::string::npos);

  // A copy for another device is not stopped: one copy runs per device. That device is not
  // there, so its run fails with no device.
  std::unique_ptr<Program> other = Start("--device serial:ELSEWHERE", "other.txt");
  const HWND otherWindow = other->WaitForDialog();
  ASSERT_NE(otherWindow, nullptr) << other->Errors();
  ASSERT_TRUE(Until([&] { return other->Said("FAILED(-2)"); }, 20s)) << other->Errors();
  ::PostMessageW(otherWindow, WM_CLOSE, 0, 0);
  const std::optional<DWORD> otherStatus = other->WaitForExit(10s);
  ASSERT_TRUE(otherStatus.has_value());
  EXPECT_EQ(*otherStatus, 2u);
}

TEST_F(BurnboxWindowTest, ARefusedRunNeverStartsAndNeverPasses) {
  struct Case {
    const char* name;
    std::function<void()> make;
    DWORD status;
    const char* reason;
  };
  const Case cases[] = {
      {"no settings", [&] { fs::remove(station_ / "IAP" / "IAP.ini"); }, 66, "IAP.ini"},
      {"no phase", [&] { WriteSettings("Update_Boot_Code=0\r\nUpdate_FW=0\r\n"); }, 78, "phase"},
      {"a firmware file without a whole page",
       [&] { std::ofstream(station_ / "IAP" / "firmware.bin", std::ios::binary) << "short"; }, 78,
       "firmware.bin"},
  };
  for (const Case& refused : cases) {
    SCOPED_TRACE(refused.name);
    WriteSettings("Update_Boot_Code=1\r\nUpdate_FW=1\r\n");
    refused.make();
    std::unique_ptr<Program> program = Start();
    const HWND window = program->WaitForDialog();
    ASSERT_NE(window, nullptr) << program->Errors();
    ASSERT_TRUE(
        Until([&] { return TextOf(::GetDlgItem(window, kIdStatus)) == "Setup FAILED"; }, 10s));
    EXPECT_NE(TextOf(::GetDlgItem(window, kIdDetail)).find(refused.reason), std::string::npos)
        << TextOf(::GetDlgItem(window, kIdDetail));
    EXPECT_EQ(TraceLines(program->Errors(), "status colour").back(), "status colour 0x0000ff");
    // The start timer never runs: no phase, no device.
    EXPECT_FALSE(program->WaitForExit(700ms).has_value());
    EXPECT_EQ(TraceLines(program->Errors(), "status text"),
              (std::vector<std::string>{"status text \"Setup FAILED\""}));
    ::PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    const std::optional<DWORD> status = program->WaitForExit(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, refused.status) << program->Errors();
    fs::remove(station_ / "IAP" / "firmware.bin");
    ASSERT_TRUE(flashlink::sim::WriteFile((station_ / "IAP" / "firmware.bin").string(), firmware_));
  }
}

// A station in a folder named outside ASCII runs the demo to its pass: the program's folder,
// its settings and images and the dumps are named by the system's wide calls.
TEST_F(BurnboxWindowTest, RunsTheDemoInAFolderNamedOutsideAscii) {
  WriteSettings("Update_FW=1\r\n");  // no waits of the demo's: only where the files are
  for (const wchar_t* name :
       {L"Linie 3\\Pr\u00FCfplatz", L"Zku\u0161ebna \u010D1", L"\u6E2C\u8A66"}) {
    const fs::path folder = station_ / name;
    SCOPED_TRACE(Narrow(name));
    fs::create_directories(folder / "IAP");
    fs::copy_file(station_ / "burnbox.exe", folder / "burnbox.exe");
    fs::copy_file(station_ / "flashlink.dll", folder / "flashlink.dll");
    for (const char* file : {"IAP.ini", "boot_code.bin", "firmware.bin"}) {
      fs::copy_file(station_ / "IAP" / file, folder / "IAP" / file);
    }
    ::SetEnvironmentVariableW(L"FLASHLINK_SIM_DUMP", (folder / "dump").c_str());
    Program program(folder / "burnbox.exe", "", station_ / "errors.txt");
    ASSERT_TRUE(program.Started());
    const std::optional<DWORD> status = program.WaitForExit(30s);
    ASSERT_TRUE(status.has_value()) << program.Errors();
    EXPECT_EQ(*status, 0u) << program.Errors();
    EXPECT_TRUE(ReadFile(folder / "dump" / "master.bin") ==
                std::string(firmware_.begin(), firmware_.end()));
  }
}

}  // namespace
