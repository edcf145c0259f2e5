// CXColorStatic: the static text that draws itself in a colour, background and font of its
// own instead of the style's. The progress dialog's status line is one: blue while the
// update runs, red when it failed.
#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <array>
#include <cstdint>

namespace burnbox {

// A font as the status line asks for it, in the other platform's terms: a height in
// pixels (negative: the characters' height, the em; positive: the whole cell's; 0: the
// default), a weight from 1 to 1000 (400 normal), and a face name.
struct LogFont {
  std::int32_t height = 0;
  std::int32_t weight = 0;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  std::array<char, 32> faceName{};
};

// The height of a font of `points` points on a screen of `dpi` dots per inch, as a
// character height (negative), rounded to the nearest pixel.
std::int32_t LogFontHeight(int points, int dpi);

// The status line's font: Arial, 14 points, at `dpi`.
LogFont StatusLogFont(int dpi);

// How a static control draws its text, from its alignment: centred, right or left across;
// a vertically centred control draws one line (no wrapping), any other wraps at word
// boundaries from the top.
int DrawTextFlags(Qt::Alignment alignment);

class CXColorStatic : public QLabel {
 public:
  explicit CXColorStatic(QWidget* parent = nullptr);

  // The control was placed in its dialog: its drawing font starts as a copy of the font it
  // has there.
  void PreSubclassWindow();

  // Arial at 14 points for the screen's vertical resolution.
  void SetStatusFont();
  // The same for a screen of `dpi` dots per inch.
  void SetStatusFont(int dpi);

  // Replaces the drawing font with one made from `logFont`, at normal weight; a null
  // description changes nothing.
  void ApplyLogFont(const LogFont* logFont);

  const QFont& DrawingFont() const { return font_; }
  const QColor& BackColour() const { return backColour_; }
  const QBrush& BackBrush() const { return backBrush_; }

  // The owner sets the text colour and then repaints the control; there is no setter.
  QColor textColour;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont font_;
  // The style's button face when the control was made. The brush is made from it once and
  // kept, so a later change of the style's colours leaves the control's background alone.
  QColor backColour_;
  QBrush backBrush_;
};

}  // namespace burnbox
