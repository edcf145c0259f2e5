// The dialog templates of the program: its progress dialog (102) and its About box (100),
// laid out in dialog units as the other platform's resource files give them.
//
// A dialog unit is a quarter of the dialog font's average character width across and an
// eighth of its height down, so a layout keeps its proportions with whatever font and
// resolution the machine has. The templates keep their control ids: the code finds the
// controls by them.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <span>

namespace burnbox {

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdProgress = 1000;
inline constexpr int kIdElapsed = 1001;
inline constexpr int kIdRemaining = 1002;
inline constexpr int kIdStatus = 1003;
inline constexpr int kIdStatic = -1;  // a label that nothing looks up

enum class ControlKind {
  kDefaultButton,
  kButton,
  kLabel,     // plain static text: left-aligned, wrapping
  kStatus,    // the coloured status line
  kProgress,  // progress bar with a border
  kIcon,      // the program's icon at its natural size; the template gives no size
};

struct TemplateControl {
  int id;
  ControlKind kind;
  const char* text;  // UTF-8
  int x;
  int y;
  int cx;
  int cy;
  bool visible;
};

struct DialogTemplate {
  int id;
  const char* caption;  // UTF-8
  int cx;               // client area, in dialog units
  int cy;
  const char* fontFace;
  int fontPoints;
  std::span<const TemplateControl> controls;
};

inline constexpr TemplateControl kProgressDialogControls[] = {
    {kIdOk, ControlKind::kDefaultButton, "確定", 53, 62, 50, 14, false},
    {kIdCancel, ControlKind::kButton, "取消", 111, 62, 50, 14, false},
    {kIdStatus, ControlKind::kStatus, "Initialinzing...", 7, 8, 197, 15, true},
    {kIdProgress, ControlKind::kProgress, "", 7, 26, 197, 9, true},
    {kIdStatic, ControlKind::kLabel, "Time Elapsed:", 69, 43, 44, 8, true},
    {kIdStatic, ControlKind::kLabel, "Remaining Time:", 61, 56, 52, 8, true},
    {kIdElapsed, ControlKind::kLabel, "00:00:00", 115, 43, 69, 8, true},
    {kIdRemaining, ControlKind::kLabel, "99:99:99", 115, 56, 69, 8, true},
};

inline constexpr DialogTemplate kProgressDialogTemplate = {
    102, "TARVO Burnbox One Button Tool", 211, 76, "MS Shell Dlg", 9, kProgressDialogControls};

inline constexpr TemplateControl kAboutDialogControls[] = {
    {kIdStatic, ControlKind::kIcon, "", 14, 14, 0, 0, true},
    {kIdStatic, ControlKind::kLabel, "Burnbox, 1.0 版", 42, 14, 114, 8, true},
    {kIdOk, ControlKind::kDefaultButton, "確定", 113, 41, 50, 14, true},
};

inline constexpr DialogTemplate kAboutDialogTemplate = {
    100, "關於 Burnbox", 170, 62, "MS Shell Dlg", 9, kAboutDialogControls};

struct DialogBaseUnits {
  int x = 0;  // average character width, pixels
  int y = 0;  // character height, pixels
  bool operator==(const DialogBaseUnits&) const = default;
};

// number * numerator / denominator with a 64-bit product, rounded half away from zero.
int MulDiv(int number, int numerator, int denominator);

// The base units of a font: its average width over the 52 Latin letters, rounded, and its
// line height.
DialogBaseUnits BaseUnitsOf(const QFont& font);

// A rectangle in dialog units as pixels: each edge converted on its own, as the other
// platform does, so neighbouring controls meet exactly.
QRect MapDialogRect(const QRect& dialogUnits, DialogBaseUnits units);

// The template's font. "MS Shell Dlg" is the other platform's alias for its dialog face;
// here it stands for a face of the same metrics where one is installed.
QFont DialogFont(const DialogTemplate& dialog);

// The controls of a template made as children of `dialog`, each with its id, at its
// place; the dialog's client area gets the template's fixed size. Returns the base units
// used.
DialogBaseUnits BuildDialog(QWidget& dialog, const DialogTemplate& dialogTemplate);

// The id that a control carries, and the child of `dialog` that carries `id`.
void SetControlId(QWidget& control, int id);
int ControlId(const QWidget& control);
QWidget* FindControl(const QWidget& dialog, int id);

}  // namespace burnbox
