#include "app/win32/x_color_static.h"

#include <commctrl.h>

#include <cwchar>
#include <string>

namespace burnbox::win32 {
namespace {

// Any id will do: one subclass of this kind per control.
constexpr UINT_PTR kSubclassId = 1;

}  // namespace

LONG StatusFontHeight(int points, int dpi) {
  return -::MulDiv(points, dpi, 72);
}

UINT DrawTextFlagsFor(LONG_PTR style) {
  UINT flags = DT_LEFT;
  const LONG_PTR alignment = style & SS_TYPEMASK;
  if (alignment == SS_CENTER) {
    flags = DT_CENTER;
  } else if (alignment == SS_RIGHT) {
    flags = DT_RIGHT;
  }
  if ((style & SS_CENTERIMAGE) != 0) {
    flags |= DT_VCENTER | DT_SINGLELINE;
  } else {
    flags |= DT_WORDBREAK;
  }
  return flags;
}

CXColorStatic::CXColorStatic()
    : textColour(::GetSysColor(COLOR_BTNTEXT)),
      backColour_(::GetSysColor(COLOR_BTNFACE)),
      backBrush_(::CreateSolidBrush(backColour_)) {}

CXColorStatic::~CXColorStatic() {
  if (hwnd_ != nullptr) {
    ::RemoveWindowSubclass(hwnd_, &CXColorStatic::SubclassProc, kSubclassId);
  }
  if (font_ != nullptr) {
    ::DeleteObject(font_);
  }
  if (backBrush_ != nullptr) {
    ::DeleteObject(backBrush_);
  }
}

bool CXColorStatic::SubclassDlgItem(int id, HWND dialog) {
  const HWND control = ::GetDlgItem(dialog, id);
  if (control == nullptr || !::SetWindowSubclass(control, &CXColorStatic::SubclassProc, kSubclassId,
                                                 reinterpret_cast<DWORD_PTR>(this))) {
    return false;
  }
  hwnd_ = control;
  PreSubclassWindow();
  return true;
}

void CXColorStatic::PreSubclassWindow() {
  auto font = reinterpret_cast<HFONT>(::SendMessageW(hwnd_, WM_GETFONT, 0, 0));
  if (font == nullptr) {
    font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  }
  if (font == nullptr) {
    font = static_cast<HFONT>(::GetStockObject(ANSI_VAR_FONT));
  }
  LOGFONTW description{};
  if (font != nullptr && ::GetObjectW(font, sizeof description, &description) != 0) {
    if (font_ != nullptr) {
      ::DeleteObject(font_);
    }
    font_ = ::CreateFontIndirectW(&description);
  }
}

void CXColorStatic::SetStatusFont() {
  LOGFONTW description{};
  std::wcsncpy(description.lfFaceName, L"Arial", LF_FACESIZE - 1);
  const HDC display = ::CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
  const int dpi = display != nullptr ? ::GetDeviceCaps(display, LOGPIXELSY) : 96;
  if (display != nullptr) {
    ::DeleteDC(display);
  }
  description.lfHeight = StatusFontHeight(14, dpi);
  ApplyLogFont(&description);
}

void CXColorStatic::ApplyLogFont(const LOGFONTW* logFont) {
  if (logFont == nullptr) {
    return;
  }
  if (font_ != nullptr) {
    ::DeleteObject(font_);
    font_ = nullptr;
  }
  LOGFONTW description = *logFont;
  description.lfWeight = FW_NORMAL;
  font_ = ::CreateFontIndirectW(&description);
}

void CXColorStatic::OnPaint() {
  PAINTSTRUCT paint{};
  const HDC dc = ::BeginPaint(hwnd_, &paint);
  const int saved = ::SaveDC(dc);
  ::SetTextColor(dc, textColour);
  ::SetBkColor(dc, backColour_);
  ::SetBkMode(dc, OPAQUE);
  ::SelectObject(dc, backBrush_);
  if (font_ != nullptr) {
    ::SelectObject(dc, font_);
  }
  const int length = ::GetWindowTextLengthW(hwnd_);
  std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
  const int read = ::GetWindowTextW(hwnd_, text.data(), length + 1);
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  ::DrawTextW(dc, text.data(), read, &client,
              DrawTextFlagsFor(::GetWindowLongPtrW(hwnd_, GWL_STYLE)));
  ::RestoreDC(dc, saved);
  ::EndPaint(hwnd_, &paint);
}

void CXColorStatic::OnEraseBackground(HDC dc) {
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  ::FillRect(dc, &client, backBrush_ != nullptr ? backBrush_ : nullptr);
}

LRESULT CALLBACK CXColorStatic::SubclassProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam, UINT_PTR /*id*/, DWORD_PTR self) {
  auto* control = reinterpret_cast<CXColorStatic*>(self);
  switch (message) {
    case WM_PAINT:
      control->OnPaint();
      return 0;
    case WM_ERASEBKGND:
      control->OnEraseBackground(reinterpret_cast<HDC>(wParam));
      return TRUE;
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(window, &CXColorStatic::SubclassProc, kSubclassId);
      control->hwnd_ = nullptr;
      break;
    default:
      break;
  }
  return ::DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace burnbox::win32
