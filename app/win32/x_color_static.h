// CXColorStatic: a static text control that draws its text in a colour, background and font
// of its own instead of the system's. The progress dialog's status line is one: blue while
// the update runs, red when it failed. It takes over a control of a dialog template
// (SubclassDlgItem) and paints it itself; the text stays the control window's own.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace burnbox::win32 {

// The character height (negative: the em, not the cell) of a font of `points` points on a
// display of `dpi` pixels per logical inch, rounded to the nearest pixel: -19 at 96 dpi.
LONG StatusFontHeight(int points, int dpi);

// How a static control of `style` draws its text: centred, right or left across; a
// vertically centred control draws one line, any other wraps at word boundaries.
UINT DrawTextFlagsFor(LONG_PTR style);

class CXColorStatic {
 public:
  // The colours from the system's button text and face; the background brush made once.
  CXColorStatic();
  ~CXColorStatic();
  CXColorStatic(const CXColorStatic&) = delete;
  CXColorStatic& operator=(const CXColorStatic&) = delete;

  // Takes over control `id` of `dialog`: from now on it paints that control. Runs
  // PreSubclassWindow. False when there is no such control.
  bool SubclassDlgItem(int id, HWND dialog);
  // The drawing font starts as a copy of the control's own font.
  void PreSubclassWindow();

  // Arial at 14 points for the display's vertical resolution.
  void SetStatusFont();
  // Replaces the drawing font with one made from `logFont`, at normal weight (400); a null
  // description changes nothing.
  void ApplyLogFont(const LOGFONTW* logFont);

  HWND GetSafeHwnd() const { return hwnd_; }
  HFONT DrawingFont() const { return font_; }
  COLORREF BackColour() const { return backColour_; }

  // The owner sets the text colour and then redraws the control; there is no setter.
  COLORREF textColour;

 private:
  static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR self);
  void OnPaint();
  void OnEraseBackground(HDC dc);

  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  // The system's button face when the control was made; the brush is made from it once
  // and kept, so a later change of the system's colours leaves the background alone.
  COLORREF backColour_;
  HBRUSH backBrush_;
};

}  // namespace burnbox::win32
