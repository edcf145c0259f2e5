// CAboutDlg: the About box (template 100): the program's icon, its name and version, and
// a button that closes it.
#pragma once

#include <QDialog>

namespace burnbox {

class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace burnbox
