// How the console's lines reach the screen. A terminal (and a file or a pipe) takes bytes:
// UTF-8 text, and on a terminal the escape sequences that redraw the progress line and
// colour the closing line. A Windows console is drawn with its own calls instead, since one
// may show escape sequences as text even after it accepted virtual-terminal processing: a
// carriage return to go back to the line's start, spaces to clear what is left of a longer
// line, the text attributes for the colours, and the text as UTF-16.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace burnbox::cli {

enum class Colour {
  kPlain,  // the console's own colours, as they were before the program changed them
  kRed,
  kGreen,
  kYellow,
};

// A console that is drawn with its own calls; a test's stand-in takes its place.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  // True when the handle is a console (its mode can be read).
  virtual bool IsConsole() const = 0;
  // The window's width in columns; 0 when unknown.
  virtual int Width() const = 0;
  // UTF-8 text, shown as the characters it encodes; '\r' and '\n' move the cursor.
  virtual void Write(std::string_view text) = 0;
  // The colour of the text written from now on.
  virtual void SetColour(Colour colour) = 0;
};

// The console of standard output (`error` false) or standard error; null when that stream is
// not a console (redirected to a file or a pipe), and always on other systems than Windows.
std::unique_ptr<ConsoleSink> OpenConsole(bool error);

// The columns that `text` (UTF-8) takes on a console: a wide (East Asian) character takes two.
int ConsoleColumns(std::string_view text);

// Writes to a stream as bytes or, when `console` is not null, to that console with its own
// calls. Every write is flushed.
class ConsoleWriter {
 public:
  ConsoleWriter(std::FILE* file, ConsoleSink* console) : file_(file), console_(console) {}

  // Text as it is.
  void Write(std::string_view text);
  // Text in a colour, the colours restored after it.
  void Write(Colour colour, std::string_view text);
  // The line drawn in place: back to its start, `line` over what was there.
  void Redraw(std::string_view line);
  // The line drawn in place emptied, the cursor at its start.
  void ClearLine();

 private:
  std::FILE* const file_;
  ConsoleSink* const console_;
  int drawnColumns_ = 0;  // on a console: the columns of the line drawn in place
};

}  // namespace burnbox::cli
