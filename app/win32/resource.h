// The ids of the program's resources and of the controls in its dialog templates; the
// resource script and the code share them.
#pragma once

#define IDD_ABOUTBOX 100
#define IDD_BURNBOX_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_PROGRESS 1000
#define IDC_ELAPSED 1001
#define IDC_REMAINING 1002
#define IDC_STATUS 1003
// Made at run time beneath the status line, for the failure's detail; in no template.
#define IDC_DETAIL 1004
// The production loop's counts beneath the status line, made at run time.
#define IDC_COUNTS 1005

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
