#include "app/window/program_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

namespace burnbox {
namespace {

// A chip on a blue tile with an arrow into it: firmware going down into the controller.
QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1f, 0x5f, 0xbf));
  painter.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.18, s * 0.18);

  const QRectF chip(s * 0.22, s * 0.52, s * 0.56, s * 0.30);
  painter.setBrush(QColor(0x20, 0x20, 0x20));
  painter.setPen(QPen(Qt::white, s / 32));
  painter.drawRect(chip);
  painter.setPen(QPen(Qt::white, s / 24));
  for (int pin = 0; pin < 4; ++pin) {
    const qreal x = chip.left() + chip.width() * (pin + 0.5) / 4;
    painter.drawLine(QPointF(x, chip.bottom()), QPointF(x, chip.bottom() + s * 0.08));
  }

  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xff, 0xd0, 0x40));
  const QPolygonF arrow({QPointF(s * 0.42, s * 0.10), QPointF(s * 0.58, s * 0.10),
                         QPointF(s * 0.58, s * 0.28), QPointF(s * 0.70, s * 0.28),
                         QPointF(s * 0.50, s * 0.48), QPointF(s * 0.30, s * 0.28),
                         QPointF(s * 0.42, s * 0.28)});
  painter.drawPolygon(arrow);
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  // Made anew each time: pixmaps must not outlive the application object, as a static
  // would.
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64}) {
    icon.addPixmap(DrawIcon(size));
  }
  return icon;
}

int ProgramIconSize(const QWidget& widget) {
  const int dpi = widget.logicalDpiY();
  return dpi > 0 ? (32 * dpi + 48) / 96 : 32;
}

}  // namespace burnbox
