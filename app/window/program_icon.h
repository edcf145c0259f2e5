// The program's icon (icon 128 of its resources): drawn, so that it needs no image file
// and stays sharp at every size.
#pragma once

#include <QIcon>
#include <QWidget>

namespace burnbox {

QIcon ProgramIcon();

// The size of a dialog's icon: 32 pixels at 96 dots per inch, scaled with the screen.
int ProgramIconSize(const QWidget& widget);

}  // namespace burnbox
