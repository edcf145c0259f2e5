// The status line's own drawing: its font's height for the display, and how its style
// lays its text out.
#include "app/win32/x_color_static.h"

#include <gtest/gtest.h>

namespace {

using burnbox::win32::DrawTextFlagsFor;
using burnbox::win32::StatusFontHeight;

TEST(XColorStatic, TheStatusFontIsFourteenPointsRoundedToThePixel) {
  EXPECT_EQ(StatusFontHeight(14, 96), -19);   // 18.67
  EXPECT_EQ(StatusFontHeight(14, 120), -23);  // 23.33
  EXPECT_EQ(StatusFontHeight(14, 72), -14);
}

TEST(XColorStatic, TheStyleGivesTheAlignmentAndTheWrapping) {
  struct Case {
    LONG_PTR style;
    UINT flags;
  };
  const Case cases[] = {
      {SS_LEFT, DT_LEFT | DT_WORDBREAK},
      {SS_CENTER, DT_CENTER | DT_WORDBREAK},
      {SS_RIGHT, DT_RIGHT | DT_WORDBREAK},
      {SS_LEFT | SS_CENTERIMAGE, DT_LEFT | DT_VCENTER | DT_SINGLELINE},
      {SS_CENTER | SS_CENTERIMAGE, DT_CENTER | DT_VCENTER | DT_SINGLELINE},
      {SS_LEFT | WS_CHILD | WS_VISIBLE, DT_LEFT | DT_WORDBREAK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DrawTextFlagsFor(c.style), c.flags) << std::hex << c.style;
  }
}

// The control starts in the system's colours with a copy of the control's own font, and its
// font setters keep the weight normal.
TEST(XColorStatic, ItStartsInTheSystemsColoursAndCopiesTheControlsFont) {
  const HWND parent = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 200, 50, nullptr,
                                        nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  const HWND child = ::CreateWindowExW(
      0, L"STATIC", L"Initialinzing...", WS_CHILD | SS_LEFT, 0, 0, 100, 20, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(1003)), nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  {
    burnbox::win32::CXColorStatic control;
    EXPECT_EQ(control.textColour, ::GetSysColor(COLOR_BTNTEXT));
    EXPECT_EQ(control.BackColour(), ::GetSysColor(COLOR_BTNFACE));
    EXPECT_FALSE(control.SubclassDlgItem(1004, parent));
    ASSERT_TRUE(control.SubclassDlgItem(1003, parent));
    EXPECT_EQ(control.GetSafeHwnd(), child);
    // The control has no font of its own: the system's default GUI font is copied.
    LOGFONTW font{};
    LOGFONTW stock{};
    ASSERT_NE(::GetObjectW(control.DrawingFont(), sizeof font, &font), 0);
    ASSERT_NE(::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof stock, &stock), 0);
    EXPECT_STREQ(font.lfFaceName, stock.lfFaceName);
    EXPECT_NE(control.DrawingFont(), ::GetStockObject(DEFAULT_GUI_FONT));

    control.SetStatusFont();
    ASSERT_NE(::GetObjectW(control.DrawingFont(), sizeof font, &font), 0);
    EXPECT_STREQ(font.lfFaceName, L"Arial");
    EXPECT_EQ(font.lfWeight, FW_NORMAL);
    EXPECT_LT(font.lfHeight, 0);
    LOGFONTW bold = font;
    bold.lfWeight = FW_BOLD;
    control.ApplyLogFont(&bold);
    ASSERT_NE(::GetObjectW(control.DrawingFont(), sizeof font, &font), 0);
    EXPECT_EQ(font.lfWeight, FW_NORMAL);
    const HFONT before = control.DrawingFont();
    control.ApplyLogFont(nullptr);
    EXPECT_EQ(control.DrawingFont(), before);
  }
  ::DestroyWindow(parent);
}

}  // namespace
