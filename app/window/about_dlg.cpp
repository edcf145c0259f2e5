/*
 * Makes the modal About box from its dialog template and has its OK button accept it.
 */
#include "app/window/about_dlg.h"

#include <QAbstractButton>

#include "app/window/dialog_template.h"
#include "app/window/program_icon.h"

namespace burnbox {

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  BuildDialog(*this, kAboutDialogTemplate);
  setWindowIcon(ProgramIcon());
  setModal(true);
  // The button exists only after BuildDialog; a missing control or another type gives null, and
  // nothing is connected.
  auto* ok = qobject_cast<QAbstractButton*>(FindControl(*this, kIdOk));
  if (ok != nullptr) {
    connect(ok, &QAbstractButton::clicked, this, &QDialog::accept);
  }
}

}  // namespace burnbox
