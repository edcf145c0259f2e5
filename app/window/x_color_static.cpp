/*
 * Paints a status label with its own font and colours in place of QLabel's drawing. A point size
 * and the screen's resolution become a LogFont, which ApplyLogFont turns into a stored QFont
 * before asking for a repaint; paintEvent then draws with what is stored. That font is separate
 * from the widget's own font().
 */
#include "app/window/x_color_static.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <cstring>

#include "app/window/dialog_template.h"

namespace burnbox {

std::int32_t LogFontHeight(int points, int dpi) {
  // A negative height measures the em, not the whole line: 14 points at 96 dots per inch are 18.67
  // pixels, so the result is -19.
  return -MulDiv(points, dpi, 72);
}

LogFont StatusLogFont(int dpi) {
  LogFont logFont;
  std::strncpy(logFont.faceName.data(), "Arial", logFont.faceName.size() - 1);
  logFont.height = LogFontHeight(14, dpi);
  return logFont;
}

int DrawTextFlags(Qt::Alignment alignment) {
  int flags = 0;
  if (alignment & Qt::AlignHCenter) {
    flags |= Qt::AlignHCenter;
  } else if (alignment & Qt::AlignRight) {
    flags |= Qt::AlignRight;
  } else {
    flags |= Qt::AlignLeft;
  }
  if (alignment & Qt::AlignVCenter) {
    // Only vertically centred text is kept to a single line; any other alignment, bottom included,
    // starts at the top and wraps.
    flags |= Qt::AlignVCenter | Qt::TextSingleLine;
  } else {
    flags |= Qt::AlignTop | Qt::TextWordWrap;
  }
  return flags;
}

CXColorStatic::CXColorStatic(QWidget* parent)
    : QLabel(parent),
      textColour(palette().color(QPalette::ButtonText)),
      font_(font()),
      backColour_(palette().color(QPalette::Button)),
      backBrush_(backColour_) {
  // Every pixel is drawn here: nothing needs to be cleared first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CXColorStatic::PreSubclassWindow() {
  font_ = font();
}

void CXColorStatic::SetStatusFont() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int dpi = screen != nullptr ? qRound(screen->logicalDotsPerInchY()) : 96;
  SetStatusFont(dpi);
}

void CXColorStatic::SetStatusFont(int dpi) {
  const LogFont logFont = StatusLogFont(dpi);
  ApplyLogFont(&logFont);
}

void CXColorStatic::ApplyLogFont(const LogFont* logFont) {
  if (logFont == nullptr) {
    return;
  }
  QFont made(QString::fromLatin1(
      logFont->faceName.data(),
      static_cast<qsizetype>(::strnlen(logFont->faceName.data(), logFont->faceName.size()))));
  if (logFont->height < 0) {
    made.setPixelSize(-logFont->height);
  } else if (logFont->height > 0) {
    // A cell height: the em that gives that line height in this face.
    made.setPixelSize(logFont->height);
    const int cell = QFontMetrics(made).height();
    if (cell > 0) {
      // Scales the em by wanted over measured height: 20 wanted and 23 measured give 20 * 20 / 23,
      // rounded to 17 pixels.
      made.setPixelSize(qMax(1, MulDiv(logFont->height, logFont->height, cell)));
    }
  } else if (font().pointSizeF() > 0) {
    made.setPointSizeF(font().pointSizeF());
  } else {
    // pointSizeF() is -1 for a font sized in pixels, so the pixel size is taken instead.
    made.setPixelSize(font().pixelSize());
  }
  made.setWeight(QFont::Normal);
  made.setItalic(logFont->italic);
  made.setUnderline(logFont->underline);
  made.setStrikeOut(logFont->strikeOut);
  font_ = made;
  update();
}

void CXColorStatic::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  // WA_OpaquePaintEvent means Qt does not clear the widget, so the whole area is filled before the
  // text is drawn.
  painter.fillRect(rect(), backBrush_);
  painter.setPen(textColour);
  painter.setBackground(backColour_);
  painter.setBackgroundMode(Qt::OpaqueMode);
  painter.setFont(font_);
  painter.drawText(rect(), DrawTextFlags(alignment()), text());
}

}  // namespace burnbox
