/*
 * Turns a constant table of controls in dialog units into Qt child widgets at pixel positions.
 * BuildDialog drives it: it sets the font, measures that font for the base units, then makes, tags
 * and places each control and fixes the dialog's size. Ids live as a property on the widgets
 * themselves, so FindControl needs no table beside the dialog. MulDiv does the rounding here and
 * for the status line's font.
 */
#include "app/window/dialog_template.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVariant>
#include <cstdint>

#include "app/window/program_icon.h"
#include "app/window/x_color_static.h"

namespace burnbox {
namespace {

constexpr char kControlIdProperty[] = "burnboxControlId";

// Faces with the metrics of the other platform's dialog face, best first. Whatever is
// installed of them takes the alias; Liberation Sans comes with the program's setup.
const QStringList& DialogFaceSubstitutes() {
  static const QStringList faces = {"Microsoft Sans Serif", "Arial", "Liberation Sans",
                                    "DejaVu Sans"};
  return faces;
}

QWidget* MakeControl(QWidget& dialog, const TemplateControl& control) {
  const QString text = QString::fromUtf8(control.text);
  switch (control.kind) {
    case ControlKind::kDefaultButton: {
      auto* button = new QPushButton(text, &dialog);
      button->setDefault(true);
      return button;
    }
    case ControlKind::kButton: {
      auto* button = new QPushButton(text, &dialog);
      // In a QDialog a push button is auto-default unless told otherwise, and would take over the
      // Enter key while it has the focus.
      button->setAutoDefault(false);
      return button;
    }
    case ControlKind::kLabel: {
      auto* label = new QLabel(text, &dialog);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      label->setWordWrap(true);
      return label;
    }
    case ControlKind::kStatus: {
      auto* status = new CXColorStatic(&dialog);
      status->setText(text);
      status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return status;
    }
    case ControlKind::kProgress: {
      auto* progress = new QProgressBar(&dialog);
      progress->setRange(0, 100);
      progress->setValue(0);
      progress->setTextVisible(false);
      return progress;
    }
    case ControlKind::kIcon: {
      auto* icon = new QLabel(&dialog);
      const int size = ProgramIconSize(dialog);
      icon->setPixmap(ProgramIcon().pixmap(size, size));
      return icon;
    }
  }
  return nullptr;
}

}  // namespace

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) {
    return -1;
  }
  const std::int64_t product = std::int64_t{number} * numerator;
  // Half the divisor is added to the magnitude and the sign is put back last, so both signs round
  // alike: -5 * 1 / 2 gives (5 + 1) / 2 = 3, returned as -3. The divisor is widened before it is
  // negated, since the lowest int has no positive counterpart.
  const std::int64_t half = (denominator < 0 ? -std::int64_t{denominator} : denominator) / 2;
  const bool negative = (product < 0) != (denominator < 0);
  const std::int64_t magnitude = (product < 0 ? -product : product) + half;
  const std::int64_t quotient =
      magnitude / (denominator < 0 ? -std::int64_t{denominator} : std::int64_t{denominator});
  return static_cast<int>(negative ? -quotient : quotient);
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Dividing by 26 gives the width of an upper and lower case pair, and adding 1 before halving
  // rounds up: a total of 338 pixels gives 13, then 14 / 2 = 7.
  return {(letters / 26 + 1) / 2, metrics.height()};
}

QRect MapDialogRect(const QRect& dialogUnits, DialogBaseUnits units) {
  const int left = MulDiv(dialogUnits.x(), units.x, 4);
  const int top = MulDiv(dialogUnits.y(), units.y, 8);
  // The far edge is converted, not the width. With units.x = 7, a control at x 53 and 50 wide runs
  // from 93 to 180, so it is 87 wide; converting 50 alone would give 88.
  const int right = MulDiv(dialogUnits.x() + dialogUnits.width(), units.x, 4);
  const int bottom = MulDiv(dialogUnits.y() + dialogUnits.height(), units.y, 8);
  return {left, top, right - left, bottom - top};
}

QFont DialogFont(const DialogTemplate& dialog) {
  const QString face = QString::fromUtf8(dialog.fontFace);
  if (QFont::substitutes(face).isEmpty()) {
    QFont::insertSubstitutions(face, DialogFaceSubstitutes());
  }
  QFont font(face);
  font.setPointSize(dialog.fontPoints);
  return font;
}

DialogBaseUnits BuildDialog(QWidget& dialog, const DialogTemplate& dialogTemplate) {
  dialog.setWindowTitle(QString::fromUtf8(dialogTemplate.caption));
  // Must come before the controls are made: the units are measured from this font, the children
  // inherit it, and CXColorStatic copies it in its constructor.
  dialog.setFont(DialogFont(dialogTemplate));
  const DialogBaseUnits units = BaseUnitsOf(dialog.font());
  for (const TemplateControl& control : dialogTemplate.controls) {
    QWidget* widget = MakeControl(dialog, control);
    SetControlId(*widget, control.id);
    const QRect place = MapDialogRect(QRect(control.x, control.y, control.cx, control.cy), units);
    if (control.kind == ControlKind::kIcon) {
      widget->move(place.topLeft());
      widget->adjustSize();
    } else {
      widget->setGeometry(place);
    }
    widget->setVisible(control.visible);
  }
  dialog.setFixedSize(
      MapDialogRect(QRect(0, 0, dialogTemplate.cx, dialogTemplate.cy), units).size());
  return units;
}

void SetControlId(QWidget& control, int id) {
  control.setProperty(kControlIdProperty, id);
}

int ControlId(const QWidget& control) {
  const QVariant id = control.property(kControlIdProperty);
  return id.isValid() ? id.toInt() : kIdStatic;
}

QWidget* FindControl(const QWidget& dialog, int id) {
  // Several controls may share kIdStatic, and a child without an id reads as kIdStatic too, so a
  // search for it could not single one out.
  if (id == kIdStatic) {
    return nullptr;
  }
  for (QWidget* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (ControlId(*child) == id) {
      return child;
    }
  }
  return nullptr;
}

}  // namespace burnbox
