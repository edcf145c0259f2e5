// The dialog templates: dialog units to pixels as the other platform converts them, and
// the windows built from the templates with their ids, texts, places and hidden controls.
#include <QAbstractButton>
#include <QFontDatabase>
#include <QLabel>
#include <QProgressBar>
#include <QtTest>

#include "app/window/about_dlg.h"
#include "app/window/dialog_template.h"
#include "app/window/x_color_static.h"

using burnbox::DialogBaseUnits;

Q_DECLARE_METATYPE(DialogBaseUnits)

class DialogTemplateTest : public QObject {
  Q_OBJECT

 private slots:
  void RoundedMulDiv_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("numerator");
    QTest::addColumn<int>("denominator");
    QTest::addColumn<int>("expected");
    QTest::newRow("exact") << 8 << 13 << 8 << 13;
    QTest::newRow("half rounds up") << 211 << 6 << 4 << 317;
    QTest::newRow("dialog height") << 76 << 13 << 8 << 124;  // 123.5
    QTest::newRow("negative half rounds away from zero") << -7 << 3 << 2 << -11;
    QTest::newRow("14 points at 96 dpi") << 14 << 96 << 72 << 19;
    QTest::newRow("14 points at 120 dpi") << 14 << 120 << 72 << 23;
    QTest::newRow("no product overflow") << 2000000000 << 3 << 4 << 1500000000;
    QTest::newRow("division by zero") << 5 << 1 << 0 << -1;
  }

  void RoundedMulDiv() {
    QFETCH(int, number);
    QFETCH(int, numerator);
    QFETCH(int, denominator);
    QFETCH(int, expected);
    QCOMPARE(burnbox::MulDiv(number, numerator, denominator), expected);
  }

  // With the base units of the other platform's classic dialog font (6 by 13 pixels).
  void MapDialogRect_data() {
    QTest::addColumn<QRect>("dialogUnits");
    QTest::addColumn<DialogBaseUnits>("units");
    QTest::addColumn<QRect>("pixels");
    const DialogBaseUnits classic{6, 13};
    QTest::newRow("progress dialog") << QRect(0, 0, 211, 76) << classic << QRect(0, 0, 317, 124);
    QTest::newRow("status line") << QRect(7, 8, 197, 15) << classic << QRect(11, 13, 295, 24);
    QTest::newRow("progress bar") << QRect(7, 26, 197, 9) << classic << QRect(11, 42, 295, 15);
    QTest::newRow("elapsed time") << QRect(115, 43, 69, 8) << classic << QRect(173, 70, 103, 13);
    QTest::newRow("about box") << QRect(0, 0, 170, 62) << classic << QRect(0, 0, 255, 101);
    QTest::newRow("larger font") << QRect(7, 8, 197, 15) << DialogBaseUnits{7, 15}
                                 << QRect(12, 15, 345, 28);
  }

  void MapDialogRect() {
    QFETCH(QRect, dialogUnits);
    QFETCH(DialogBaseUnits, units);
    QFETCH(QRect, pixels);
    QCOMPARE(burnbox::MapDialogRect(dialogUnits, units), pixels);
  }

  // Every control of both templates is where the template puts it, in the font's units,
  // with its id and text; the dialog has the template's size and cannot be resized.
  void BuiltDialogs() {
    for (const burnbox::DialogTemplate* dialogTemplate :
         {&burnbox::kProgressDialogTemplate, &burnbox::kAboutDialogTemplate}) {
      QWidget dialog;
      const DialogBaseUnits units = burnbox::BuildDialog(dialog, *dialogTemplate);
      QCOMPARE(units, burnbox::BaseUnitsOf(dialog.font()));
      QCOMPARE(dialog.windowTitle(), QString::fromUtf8(dialogTemplate->caption));
      QCOMPARE(dialog.font().pointSize(), 9);
      const QSize size =
          burnbox::MapDialogRect(QRect(0, 0, dialogTemplate->cx, dialogTemplate->cy), units).size();
      QCOMPARE(dialog.minimumSize(), size);
      QCOMPARE(dialog.maximumSize(), size);
      const QList<QWidget*> children = dialog.findChildren<QWidget*>();
      QCOMPARE(children.size(), static_cast<qsizetype>(dialogTemplate->controls.size()));
      for (qsizetype i = 0; i < children.size(); ++i) {
        const burnbox::TemplateControl& control =
            dialogTemplate->controls[static_cast<std::size_t>(i)];
        QWidget* widget = children[i];
        QCOMPARE(burnbox::ControlId(*widget), control.id);
        QCOMPARE(widget->isHidden(), !control.visible);
        const QRect place =
            burnbox::MapDialogRect(QRect(control.x, control.y, control.cx, control.cy), units);
        if (control.kind == burnbox::ControlKind::kIcon) {
          QCOMPARE(widget->pos(), place.topLeft());
          QVERIFY(!static_cast<QLabel*>(widget)->pixmap().isNull());
          continue;
        }
        QCOMPARE(widget->geometry(), place);
        const QString text = QString::fromUtf8(control.text);
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
          QCOMPARE(button->text(), text);
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
          QCOMPARE(label->text(), text);
        } else {
          QVERIFY(qobject_cast<QProgressBar*>(widget) != nullptr);
        }
      }
      if (dialogTemplate == &burnbox::kProgressDialogTemplate) {
        QVERIFY(dynamic_cast<burnbox::CXColorStatic*>(
                    burnbox::FindControl(dialog, burnbox::kIdStatus)) != nullptr);
        QVERIFY(!static_cast<QProgressBar*>(burnbox::FindControl(dialog, burnbox::kIdProgress))
                     ->isTextVisible());
      }
      QCOMPARE(burnbox::FindControl(dialog, 4711), nullptr);
    }
  }

  // The dialog face stands for one of the same metrics; at 96 dpi its base units are
  // those of a 9-point face, so the window keeps the template's proportions.
  void DialogFontAt96Dpi() {
    const QFont font = burnbox::DialogFont(burnbox::kProgressDialogTemplate);
    const DialogBaseUnits units = burnbox::BaseUnitsOf(font);
    QVERIFY2(units.x >= 5 && units.x <= 8, qPrintable(QString::number(units.x)));
    QVERIFY2(units.y >= 12 && units.y <= 17, qPrintable(QString::number(units.y)));
    QCOMPARE(QFontInfo(font).family(), QStringLiteral("Liberation Sans"));
  }

  // The About box's texts are Chinese: a face that has their characters is installed.
  void AboutBox() {
    QVERIFY(!QFontDatabase::families(QFontDatabase::TraditionalChinese).isEmpty());
    burnbox::CAboutDlg about;
    QCOMPARE(about.windowTitle(), QStringLiteral("關於 Burnbox"));
    auto* ok = qobject_cast<QAbstractButton*>(burnbox::FindControl(about, burnbox::kIdOk));
    QVERIFY(ok != nullptr);
    QCOMPARE(ok->text(), QStringLiteral("確定"));
    about.show();
    QVERIFY(about.isVisible());
    ok->click();
    QVERIFY(!about.isVisible());
    QCOMPARE(about.result(), int{QDialog::Accepted});
  }
};

QTEST_MAIN(DialogTemplateTest)
#include "dialog_template_test.moc"
