// CXColorStatic: the status font for the screen's resolution, alignment and wrapping from
// the control's alignment, and a background that keeps the colours of its construction.
#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QPalette>
#include <QScreen>
#include <QtTest>
#include <optional>

#include "app/window/x_color_static.h"

using burnbox::CXColorStatic;

namespace {

// Blue must dominate clearly, so the edge pixels that smoothing mixes with the background count
// only when nearly pure. Pure blue (0, 0, 255) passes, while a light grey fails on red and green
// even though its blue is high.
bool IsBlue(QRgb pixel) {
  return qBlue(pixel) > 160 && qRed(pixel) < 110 && qGreen(pixel) < 110;
}

// The rows and columns of a control's picture where its blue text shows.
struct InkBox {
  // All four stay at -1 when no blue pixel is found, so a test can read top alone to tell whether
  // any text was drawn.
  int top = -1;
  int bottom = -1;
  int left = -1;
  int right = -1;
};

// Scans row by row from the top, so the first hit fixes top for good and the latest hit is always
// the bottom. Left and right need a minimum and maximum, because a lower row can reach further to
// either side.
InkBox BlueInk(const QImage& image) {
  InkBox box;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!IsBlue(image.pixel(x, y))) {
        continue;
      }
      if (box.top < 0) {
        box.top = y;
        box.left = x;
        box.right = x;
      }
      box.bottom = y;
      box.left = qMin(box.left, x);
      box.right = qMax(box.right, x);
    }
  }
  return box;
}

// grab() paints the widget without it being shown, and the fixed 32-bit format gives pixel() plain
// colour values whatever the platform's pixmap holds.
QImage Render(CXColorStatic& control) {
  return control.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

// Each test builds its own controls. What they share is the application palette, which
// BackgroundBrushKeptFromConstruction changes and must put back.
class XColorStaticTest : public QObject {
  Q_OBJECT

 private slots:
  // The heights are 14 points in pixels, 14 * dpi / 72, rounded and negated: 72 dpi gives 14 and
  // 144 dpi gives 28.
  void StatusFontHeight_data() {
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("height");
    QTest::newRow("96 dpi") << 96 << -19;    // 18.67 rounded
    QTest::newRow("120 dpi") << 120 << -23;  // 23.33 rounded
    QTest::newRow("72 dpi") << 72 << -14;
    QTest::newRow("144 dpi") << 144 << -28;
  }

  void StatusFontHeight() {
    QFETCH(int, dpi);
    QFETCH(int, height);
    const burnbox::LogFont logFont = burnbox::StatusLogFont(dpi);
    QCOMPARE(logFont.height, height);
    QCOMPARE(QString::fromLatin1(logFont.faceName.data()), QStringLiteral("Arial"));

    CXColorStatic control;
    control.SetStatusFont(dpi);
    // The negative sign belongs to LogFont only; the QFont takes the same number as a positive
    // pixel size.
    QCOMPARE(control.DrawingFont().pixelSize(), -height);
    QCOMPARE(control.DrawingFont().weight(), QFont::Normal);
    QCOMPARE(control.DrawingFont().family(), QStringLiteral("Arial"));
  }

  // The screen's own resolution decides: 96 dpi on the test platform unless QT_FONT_DPI
  // says otherwise (the suite runs this test once more at 120).
  void StatusFontFollowsTheScreen() {
    const int dpi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY());
    const QByteArray expected = qgetenv("WINDOW_TEST_EXPECTED_DPI");
    // The variable names the resolution the run was set up for, so a run whose font setting did
    // not take effect fails here instead of passing at 96.
    QCOMPARE(dpi, expected.isEmpty() ? 96 : expected.toInt());
    CXColorStatic control;
    control.SetStatusFont();
    QCOMPARE(control.DrawingFont().pixelSize(), dpi == 96 ? 19 : 23);
    // The face drawn is Arial or a face of Arial's metrics standing in for it.
    QCOMPARE(QFontInfo(control.DrawingFont()).pixelSize(), dpi == 96 ? 19 : 23);
  }

  void ApplyLogFont() {
    // The dialog's font is set in points and the status font in pixels. QFont answers -1 for
    // pointSize() once a pixel size is set, so reading 11 proves the dialog's font is still in
    // use.
    QWidget dialog;
    QFont dialogFont(QStringLiteral("Liberation Sans"));
    dialogFont.setPointSize(11);
    dialog.setFont(dialogFont);
    CXColorStatic control(&dialog);
    control.PreSubclassWindow();
    QCOMPARE(control.DrawingFont().pointSize(), 11);

    control.ApplyLogFont(nullptr);  // changes nothing
    QCOMPARE(control.DrawingFont().pointSize(), 11);

    burnbox::LogFont bold = burnbox::StatusLogFont(96);
    bold.weight = 700;
    bold.italic = true;
    control.ApplyLogFont(&bold);
    // Of the two changes made to the description, the italic survives and the weight of 700 is
    // dropped.
    QCOMPARE(control.DrawingFont().weight(), QFont::Normal);  // always normal weight
    QVERIFY(control.DrawingFont().italic());
    QCOMPARE(control.DrawingFont().pixelSize(), 19);
  }

  // The vertical alignment chooses the layout: top means wrapped lines, vertically centred means a
  // single line. The horizontal part passes through unchanged.
  void DrawFlags_data() {
    QTest::addColumn<int>("alignment");
    QTest::addColumn<int>("flags");
    const auto row = [](const char* name, Qt::Alignment alignment, int flags) {
      QTest::newRow(name) << static_cast<int>(alignment.toInt()) << flags;
    };
    const int wrap = Qt::AlignTop | Qt::TextWordWrap;
    const int line = Qt::AlignVCenter | Qt::TextSingleLine;
    row("left", Qt::AlignLeft | Qt::AlignTop, Qt::AlignLeft | wrap);
    row("centre", Qt::AlignHCenter | Qt::AlignTop, Qt::AlignHCenter | wrap);
    row("right", Qt::AlignRight | Qt::AlignTop, Qt::AlignRight | wrap);
    row("left, centred image", Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignLeft | line);
    // Qt::AlignCenter is both centre flags together, so it has to come out as the single-line
    // form.
    row("centre, centred image", Qt::AlignCenter, Qt::AlignHCenter | line);
    row("right, centred image", Qt::AlignRight | Qt::AlignVCenter, Qt::AlignRight | line);
  }

  void DrawFlags() {
    QFETCH(int, alignment);
    QFETCH(int, flags);
    QCOMPARE(burnbox::DrawTextFlags(Qt::Alignment(alignment)), flags);
  }

  // What the flags do to the picture: a long text wraps below its first line and is cut at
  // the bottom; a vertically centred control keeps one line in its middle; centred and
  // right-aligned texts sit where they should.
  void AlignmentAndWrapping() {
    // The limits below are loose on purpose, for faces differ slightly. They assume this 220 by 90
    // size and the 19-pixel font.
    CXColorStatic control;
    control.resize(220, 90);
    control.SetStatusFont(96);
    control.textColour = QColor(0, 0, 255);
    const QString longText = QStringLiteral("F/W Updating... FAILED(-109) and more words to wrap");

    control.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    control.setText(longText);
    InkBox ink = BlueInk(Render(control));
    QVERIFY(ink.top >= 0 && ink.top < 10);
    QVERIFY2(ink.bottom > 40, "a second line below the first");
    QVERIFY(ink.left < 6);

    control.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ink = BlueInk(Render(control));
    // The control's middle is at 45, so the ink must stay within 20 pixels of it, which a second
    // line would break. An empty picture fails too, with top at -1.
    QVERIFY2(ink.top > 25 && ink.bottom < 65, "one line in the middle");

    control.setText(QStringLiteral("ab"));
    control.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    ink = BlueInk(Render(control));
    // The middle of 220 is 110, and the short text must lie within 30 pixels on both sides of it.
    QVERIFY(ink.left > 80 && ink.right < 140);

    control.setAlignment(Qt::AlignRight | Qt::AlignTop);
    ink = BlueInk(Render(control));
    QVERIFY(ink.left > 170 && ink.right < 220);
  }

  void TextColourShowsAfterRepaint() {
    CXColorStatic control;
    control.resize(200, 30);
    control.SetStatusFont(96);
    control.setText(QStringLiteral("ReK..."));
    control.textColour = QColor(0, 0, 255);
    QVERIFY(BlueInk(Render(control)).top >= 0);
    control.textColour = QColor(255, 0, 0);
    control.update();
    // Red text fails IsBlue everywhere, so -1 means that no pixel of the old colour is left.
    QCOMPARE(BlueInk(Render(control)).top, -1);
  }

  void BackgroundBrushKeptFromConstruction() {
    const QPalette original = QApplication::palette();
    const QColor face = original.color(QPalette::Button);
    CXColorStatic before;
    before.resize(100, 30);
    QCOMPARE(before.BackColour(), face);
    QCOMPARE(before.BackBrush().color(), face);
    QCOMPARE(before.textColour, original.color(QPalette::ButtonText));

    QPalette changed = original;
    changed.setColor(QPalette::Button, QColor(10, 200, 10));
    QApplication::setPalette(changed);
    before.update();
    // The control has no text, so the pixel just inside its corner shows the background as painted
    // under the changed palette.
    const QColor corner = Render(before).pixelColor(1, 1);
    CXColorStatic after;
    // Restored before the comparisons, because a failing QCOMPARE returns at once and would leave
    // the green palette to whatever runs next.
    QApplication::setPalette(original);

    QCOMPARE(before.BackBrush().color(), face);
    QCOMPARE(corner.rgb(), face.rgb());
    QCOMPARE(after.BackColour(), QColor(10, 200, 10));
  }
};

QTEST_MAIN(XColorStaticTest)
#include "x_color_static_test.moc"
