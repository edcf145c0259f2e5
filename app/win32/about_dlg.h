// CAboutDlg: the About box (template 100): the icon, the program's name and version, and
// a button that closes it. Shown modally over the progress window on the system command
// 0x0010, which comes only from outside the program.
#pragma once

#include "app/win32/resource.h"
#include "app/win32/win_app.h"

namespace burnbox::win32 {

class CAboutDlg : public CDialog {
 public:
  explicit CAboutDlg(CDialog* parent) : CDialog(IDD_ABOUTBOX, parent) {}
};

}  // namespace burnbox::win32
