/*
 * Sends console text either as bytes to a stream or through the calls of a ConsoleSink, chosen by
 * whether the writer's sink is null. On a stream, escape sequences clear and colour the line and
 * no width is tracked. A sink gets plain characters, so the writer remembers how many columns the
 * last redrawn line took and blanks the rest with spaces. Any ordinary write resets that count,
 * because the cursor has then left the redrawn line.
 */
#include "app/cli/console_writer.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <algorithm>
#include <cstdint>

namespace burnbox::cli {

namespace {

constexpr char kClearLine[] = "\r\033[K";
constexpr char kPlain[] = "\033[0m";

const char* Escape(Colour colour) {
  switch (colour) {
    case Colour::kRed:
      return "\033[31m";
    case Colour::kGreen:
      return "\033[32m";
    case Colour::kYellow:
      return "\033[33m";
    case Colour::kPlain:
      break;
  }
  return kPlain;
}

// The code points of the East Asian scripts that a console shows two columns wide.
bool Wide(std::uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

#ifdef _WIN32

class WindowsConsole final : public ConsoleSink {
 public:
  WindowsConsole(HANDLE handle, WORD attributes) : handle_(handle), original_(attributes) {}

  bool IsConsole() const override {
    DWORD mode = 0;
    return ::GetConsoleMode(handle_, &mode) != 0;
  }

  int Width() const override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(handle_, &info) && info.srWindow.Right > info.srWindow.Left) {
      // Both edges are inclusive, hence the added one: Left 0 and Right 119 give 120 columns.
      return info.srWindow.Right - info.srWindow.Left + 1;
    }
    return 0;
  }

  void Write(std::string_view text) override {
    if (text.empty()) {
      return;
    }
    // Bytes that are not UTF-8 show as the replacement character.
    const int size = static_cast<int>(text.size());
    // The first call only measures: it returns the count of UTF-16 units, which sizes the buffer
    // that the second call fills.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) {
      return;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    const wchar_t* next = wide.data();
    DWORD left = static_cast<DWORD>(wide.size());
    // A call may take fewer units than offered, so the loop goes on from where the last one
    // stopped. Zero units written counts as failure, or the loop would never end.
    while (left > 0) {
      DWORD written = 0;
      if (!::WriteConsoleW(handle_, next, left, &written, nullptr) || written == 0) {
        return;  // a console that went away: the run goes on without it
      }
      next += written;
      left -= written;
    }
  }

  void SetColour(Colour colour) override {
    // The background and the intensity stay as they were; only the foreground changes.
    const auto background = static_cast<WORD>(original_ & 0xFFF0u);
    WORD attributes = original_;
    switch (colour) {
      case Colour::kRed:
        attributes = static_cast<WORD>(background | FOREGROUND_RED);
        break;
      case Colour::kGreen:
        attributes = static_cast<WORD>(background | FOREGROUND_GREEN);
        break;
      case Colour::kYellow:
        attributes = static_cast<WORD>(background | FOREGROUND_RED | FOREGROUND_GREEN);
        break;
      case Colour::kPlain:
        break;
    }
    ::SetConsoleTextAttribute(handle_, attributes);
  }

 private:
  HANDLE handle_;
  WORD original_;  // the attributes before the program changed them
};

#endif

}  // namespace

std::unique_ptr<ConsoleSink> OpenConsole(bool error) {
#ifdef _WIN32
  const HANDLE handle = ::GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // GetConsoleMode fails on a file or a pipe, which is how a redirected stream is told from a
  // console. The attributes read here become the colours that kPlain restores, so open the console
  // before changing any colour.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode) ||
      !::GetConsoleScreenBufferInfo(handle, &info)) {
    return nullptr;
  }
  return std::make_unique<WindowsConsole>(handle, info.wAttributes);
#else
  (void)error;
  return nullptr;
#endif
}

// Decodes each UTF-8 sequence just far enough to test its width. The bytes E4 B8 AD give 4, then
// 0x138, then 0x4E2D, which lies in a wide range and adds 2.
int ConsoleColumns(std::string_view text) {
  int columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    std::uint32_t code = lead;
    if (lead >= 0xF0 && lead < 0xF8) {
      length = 4;
      code = lead & 0x07u;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3;
      code = lead & 0x0Fu;
    } else if (lead >= 0xC0 && lead < 0xE0) {
      length = 2;
      code = lead & 0x1Fu;
    }
    // A sequence cut off at the end of the text is shortened to the bytes there are, so the inner
    // loop never reads past the end.
    length = std::min(length, text.size() - i);
    for (std::size_t k = 1; k < length; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    }
    columns += Wide(code) ? 2 : 1;
    i += length;
  }
  return columns;
}

void ConsoleWriter::Write(std::string_view text) {
  if (console_ != nullptr) {
    console_->Write(text);
    drawnColumns_ = 0;
    return;
  }
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fflush(file_);
}

// On a stream the reset sequence follows the text, so later output does not inherit the colour.
void ConsoleWriter::Write(Colour colour, std::string_view text) {
  if (console_ != nullptr) {
    console_->SetColour(colour);
    console_->Write(text);
    console_->SetColour(Colour::kPlain);
    drawnColumns_ = 0;
    return;
  }
  std::fputs(Escape(colour), file_);
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fputs(kPlain, file_);
  std::fflush(file_);
}

void ConsoleWriter::Redraw(std::string_view line) {
  if (console_ == nullptr) {
    std::fputs(kClearLine, file_);
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    return;
  }
  // Spaces over what a longer line left, then the line once more so that the cursor stands
  // right after it.
  const int columns = ConsoleColumns(line);
  std::string text = "\r";
  text += line;
  // After a line of 50 columns, one of 42 gets 8 spaces. Columns are compared, not bytes, since
  // multi-byte characters would make the padding wrong.
  if (drawnColumns_ > columns) {
    text.append(static_cast<std::size_t>(drawnColumns_ - columns), ' ');
    text += '\r';
    text += line;
  }
  console_->Write(text);
  drawnColumns_ = columns;
}

void ConsoleWriter::ClearLine() {
  if (console_ == nullptr) {
    std::fputs(kClearLine, file_);
    std::fflush(file_);
    return;
  }
  std::string text = "\r";
  text.append(static_cast<std::size_t>(drawnColumns_), ' ');
  text += '\r';
  console_->Write(text);
  // With the count at zero, the next Redraw adds no padding.
  drawnColumns_ = 0;
}

}  // namespace burnbox::cli
