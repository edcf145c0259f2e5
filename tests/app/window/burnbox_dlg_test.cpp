// The progress window on the offscreen platform, the update run by the real library against
// the simulator on the virtual clock: what the window shows before, during and after the
// run, how it ends, and the program's single-instance guard between two real copies.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/check/image_digest.h"
#include "app/run/run_state.h"
#include "app/window/about_dlg.h"
#include "app/window/burnbox_app.h"
#include "app/window/burnbox_dlg.h"
#include "app/window/dialog_template.h"
#include "app/window/stop_signals.h"
#include "library/library_state.h"
#include "link/hid_link.h"
#include "sim/firmware_generator.h"
#include "sim/scenario.h"
#include "tests/support/plug_timeline.h"

using burnbox::CBurnboxDlg;

namespace {

const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kAmber(176, 96, 0);
const QColor kGreen(0, 150, 0);

using flashlink::testing::Timeline;

// A bridge board with a master and two slaves on I2C, as a production station has it;
// `extra` adds sections (faults).
std::string BridgeScenario(const std::string& extra = "") {
  return "[scenario]\ndevice = bridge\n[bridge]\nbus = i2c\n"
         "[master]\naddress = 0x20\n[slave1]\naddress = 0x22\n[slave2]\naddress = 0x24\n" +
         extra;
}

// Settings for that station: the bridge, I2C, three chips; `phases` adds the phase keys.
std::string BridgeSettings(const std::string& phases) {
  return "[IAP]\r\nWIN8_BRIDGE=0\r\nNEW_IAP=0\r\nINTERFACE=2\r\nMASTER_ADDR=0x20\r\n"
         "SLAVE1_ADDR=0x22\r\nSLAVE2_ADDR=0x24\r\n" +
         phases;
}

// The window, with the worker's calls written down as the worker makes them.
class RecordingDlg : public CBurnboxDlg {
 public:
  using CBurnboxDlg::CBurnboxDlg;

  void SetStatusText(const std::string& text) override {
    Note("status:" + text);
    CBurnboxDlg::SetStatusText(text);
  }
  void StopClock() override {
    Note("stop");
    CBurnboxDlg::StopClock();
  }
  void EndUpdate() override {
    Note("end");
    CBurnboxDlg::EndUpdate();
  }
  void WaitForUnit(const burnbox::LoopCounts& counts, std::int64_t elapsedMs) override {
    Note("wait");
    CBurnboxDlg::WaitForUnit(counts, elapsedMs);
  }
  void UnitEnded(const burnbox::UnitDevice& unit, ResultCode result,
                 const burnbox::LoopCounts& counts, std::int64_t elapsedMs) override {
    Note("unit " + std::to_string(unit.number) + " " + unit.serial + " " + std::to_string(result));
    CBurnboxDlg::UnitEnded(unit, result, counts, elapsedMs);
  }

  std::vector<std::string> Log() {
    const std::lock_guard lock(mutex_);
    return log_;
  }
  bool Logged(const std::string& entry) {
    const std::vector<std::string> log = Log();
    return std::find(log.begin(), log.end(), entry) != log.end();
  }

 private:
  void Note(const std::string& entry) {
    const std::lock_guard lock(mutex_);
    log_.push_back(entry);
  }
  std::mutex mutex_;
  std::vector<std::string> log_;
};

QString ControlText(const QWidget& dialog, int id) {
  auto* label = qobject_cast<QLabel*>(burnbox::FindControl(dialog, id));
  return label != nullptr ? label->text() : QStringLiteral("<no control %1>").arg(id);
}

bool HasInk(const QImage& image, const QColor& colour) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (std::abs(pixel.red() - colour.red()) < 60 &&
          std::abs(pixel.green() - colour.green()) < 60 &&
          std::abs(pixel.blue() - colour.blue()) < 60) {
        return true;
      }
    }
  }
  return false;
}

// Calls `act` with the first window of type T that becomes the active modal (or popup)
// widget, polling on the event loop.
template <class T>
void WhenShown(std::function<void(T*)> act, int attempts = 200) {
  QTimer::singleShot(10, [act, attempts] {
    QWidget* top = QApplication::activePopupWidget();
    if (top == nullptr) {
      top = QApplication::activeModalWidget();
    }
    if (T* window = qobject_cast<T*>(top)) {
      act(window);
    } else if (attempts > 0) {
      WhenShown<T>(act, attempts - 1);
    }
  });
}

}  // namespace

class BurnboxDlgTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { startFolder_ = std::filesystem::current_path(); }

  // Windows for different devices run side by side; two for one device, or two without a
  // device, do not. --device is taken out of the arguments that reach the first copy.
  void oneCopyPerDevice() {
    QCOMPARE(burnbox::InstanceUid(nullptr), std::string(burnbox::kBurnboxUid));
    QCOMPARE(burnbox::InstanceUid(""), std::string(burnbox::kBurnboxUid));
    QCOMPARE(burnbox::InstanceUid("1-1.2"), burnbox::InstanceUid("1-1.2"));
    QVERIFY(burnbox::InstanceUid("1-1.2") != burnbox::InstanceUid("1-1.3"));
    QVERIFY(burnbox::InstanceUid("1-1.2") != std::string(burnbox::kBurnboxUid));
    std::vector<std::string> arguments{"--device", "1-1.2", "fw.bin", "--device=A1"};
    QCOMPARE(burnbox::TakeDeviceArgument(arguments), std::optional<std::string>("A1"));
    QCOMPARE(arguments, std::vector<std::string>{"fw.bin"});
    std::vector<std::string> none{"fw.bin"};
    QCOMPARE(burnbox::TakeDeviceArgument(none), std::nullopt);
    // An empty selector, or --device without one, names no device: a blank, which the
    // library refuses, never "any device".
    for (std::vector<std::string> empty :
         {std::vector<std::string>{"--device", ""}, std::vector<std::string>{"--device="},
          std::vector<std::string>{"fw.bin", "--device"}}) {
      QCOMPARE(burnbox::TakeDeviceArgument(empty), std::optional<std::string>(" "));
      QVERIFY(empty.empty() || empty == std::vector<std::string>{"fw.bin"});
    }
  }

  // --loop, --loop=key and --record come out of the arguments; the record's path is made
  // absolute before the window enters its program folder.
  void loopAndRecordArguments() {
    std::vector<std::string> arguments{"--loop=key", "--record", "units.jsonl", "fw.bin"};
    QCOMPARE(burnbox::TakeLoopArgument(arguments).trigger, burnbox::LoopTrigger::kKey);
    QCOMPARE(burnbox::TakeRecordArgument(arguments).file,
             (std::filesystem::current_path() / "units.jsonl").string());
    QCOMPARE(arguments, std::vector<std::string>{"fw.bin"});
    std::vector<std::string> plain{"--loop", "--record=/var/lib/burnbox/a.jsonl"};
    QCOMPARE(burnbox::TakeLoopArgument(plain).trigger, burnbox::LoopTrigger::kArrival);
    QCOMPARE(burnbox::TakeRecordArgument(plain).file, std::string("/var/lib/burnbox/a.jsonl"));
    QVERIFY(plain.empty());
    for (std::vector<std::string> bad :
         {std::vector<std::string>{"--loop=often"}, std::vector<std::string>{"--record"},
          std::vector<std::string>{"--record="}}) {
      QVERIFY(!burnbox::TakeLoopArgument(bad).error.empty() ||
              !burnbox::TakeRecordArgument(bad).error.empty());
      QVERIFY(bad.empty());
    }
  }

  void init() {
    run_ = std::make_unique<burnbox::RunState>();
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    std::filesystem::create_directories(Folder() / "IAP");
    clock_ = std::make_shared<flashlink::VirtualClock>();
    now_ = 1000;
  }

  void cleanup() {
    dialog_.reset();
    flashlink::LibraryLink().Shutdown();
    flashlink::LibraryLink().Flush();
    flashlink::LibraryLink().Install(nullptr, nullptr);
    // A loop's device watch holds the simulator's watcher: it goes before the simulator.
    flashlink::ForgetDeviceWatch();
    sim_.reset();
    flashlink::ResetLibraryState();
    std::filesystem::current_path(startFolder_);
    folder_.reset();
  }

  // Before the update starts: the template's texts, the title with its version, the blue
  // status line in its own font, the settings read and the pages counted, only the start
  // timer armed and no way to close the window.
  void InitialWindow() {
    WriteSettings(BridgeSettings("FW_FILE_PATH=fw.bin\r\nUpdate_FW=1\r\n"));
    WriteFirmware("fw.bin", 4);
    burnbox::DialogOptions options = Options();
    options.startDelay = std::chrono::hours(1);
    Open(options);

    QCOMPARE(dialog_->windowTitle(), QStringLiteral("TARVO Burnbox One Button Tool Ver 1.1"));
    QCOMPARE(dialog_->StatusCtrl().text(), QStringLiteral("Initialinzing..."));
    QCOMPARE(dialog_->StatusCtrl().textColour, kBlue);
    QCOMPARE(dialog_->StatusCtrl().DrawingFont().pixelSize(), 19);
    QCOMPARE(ControlText(*dialog_, burnbox::kIdElapsed), QStringLiteral("00:00:00"));
    QCOMPARE(ControlText(*dialog_, burnbox::kIdRemaining), QStringLiteral("99:99:99"));
    QStringList labels;
    for (QLabel* label : dialog_->findChildren<QLabel*>()) {
      labels << label->text();
    }
    QVERIFY(labels.contains(QStringLiteral("Time Elapsed:")));
    QVERIFY(labels.contains(QStringLiteral("Remaining Time:")));
    for (const int id : {burnbox::kIdOk, burnbox::kIdCancel}) {
      QWidget* button = burnbox::FindControl(*dialog_, id);
      QVERIFY(button != nullptr);
      QVERIFY(!button->isVisible());
    }
    QVERIFY(dialog_->IsTimerRunning(burnbox::kStartTimer));
    QVERIFY(!dialog_->IsTimerRunning(burnbox::kClockTimer));
    QVERIFY(!(dialog_->windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(dialog_->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(dialog_->windowFlags() & Qt::WindowMaximizeButtonHint));

    QVERIFY(dialog_->Phases().doFirmware);
    QCOMPARE(run_->totalPages, 13);  // 4 pages, 3 chips, the master's first page again
    QVERIFY(dialog_->Check().Passed());
    QCOMPARE(dialog_->DetailCtrl(), nullptr);
    QCOMPARE(std::filesystem::current_path(), Folder());
    QVERIFY(HasInk(dialog_->StatusCtrl().grab().toImage(), kBlue));
  }

  // A firmware update through the bridge: the bar's range is the page total, its position
  // follows every progress step, the status line names the phase, and the window closes by
  // itself after the end.
  void FirmwareUpdateMovesTheBar() {
    Start(BridgeScenario());
    WriteSettings(BridgeSettings("FW_FILE_PATH=fw.bin\r\nUpdate_FW=1\r\n"));
    WriteFirmware("fw.bin", 4);
    Open(Options());
    std::vector<int> positions;
    connect(&dialog_->ProgressCtrl(), &QProgressBar::valueChanged,
            [&positions](int value) { positions.push_back(value); });
    QSignalSpy ended(dialog_.get(), &CBurnboxDlg::UpdateFinished);
    QSignalSpy closed(dialog_.get(), &QDialog::finished);
    dialog_->show();

    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
    QCOMPARE(ended.at(0).at(0).toBool(), true);
    QCOMPARE(run_->result.load(), 1);
    QCOMPARE(dialog_->ProgressCtrl().minimum(), 0);
    QCOMPARE(dialog_->ProgressCtrl().maximum(), 13);
    const std::vector<int> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    QCOMPARE(positions, expected);
    QCOMPARE(dialog_->Log(), (std::vector<std::string>{"status:F/W Updating...", "stop", "end"}));
    // A success shows no final text: the window just closes.
    QCOMPARE(dialog_->StatusCtrl().text(), QStringLiteral("F/W Updating..."));
    QCOMPARE(dialog_->StatusCtrl().textColour, kBlue);
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 2000);
    QVERIFY(!dialog_->isVisible());
  }

  // All three phases: their texts in order, the boot code's wait, the clock stopped before
  // the recalibration, the worker's waits on its clock.
  void PhaseTexts() {
    Start(BridgeScenario());
    WriteSettings(BridgeSettings(
        "BC_FILE_PATH=IAP\\bc.bin\r\nFW_FILE_PATH=IAP\\fw.bin\r\nUpdate_BC_Time=2\r\n"
        "Update_Boot_Code=1\r\nUpdate_FW=1\r\nREK_DELAY_TIME=3\r\n"));
    WriteFirmware("IAP/bc.bin", 2);
    WriteFirmware("IAP/fw.bin", 3);
    Open(Options());
    QSignalSpy ended(dialog_.get(), &CBurnboxDlg::UpdateFinished);
    dialog_->show();

    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
    QCOMPARE(ended.at(0).at(0).toBool(), true);
    QCOMPARE(dialog_->Log(),
             (std::vector<std::string>{"status:Boot Code Downloading...",
                                       "status:Boot Code Updating...(Wait 2 s)",
                                       "status:F/W Updating...", "stop", "status:ReK...", "end"}));
    QCOMPARE(dialog_->ProgressCtrl().maximum(), 17);
    QCOMPARE(dialog_->ProgressCtrl().value(), 17);
    QVERIFY(clock_->Now() >= std::chrono::milliseconds(5000));  // 2 s and 3 s of waits
    QVERIFY(!dialog_->IsTimerRunning(burnbox::kClockTimer));
  }

  void Failure_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("phases");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");
    QTest::newRow("no bridge board")
        << QString::fromStdString("[scenario]\ndevice = usb\n[master]\naddress = 0x20\n")
        << "FW_FILE_PATH=fw.bin\r\nUpdate_FW=1\r\n"
        << "F/W Updating... FAILED(-2)"
        << "Last error: Connect to device (PID=0xb) failed\n"
           "Next step: check the USB cable, the power of the bridge board or touch device, and "
           "the udev rule that lets this user open it (burnbox-cli --list-devices shows what is "
           "there)";
    QTest::newRow("a page that never takes")
        << QString::fromStdString(
               BridgeScenario("[fault]\nkind = corrupt_page\nchip = master\npage = 0\ncount = 0\n"))
        << "FW_FILE_PATH=fw.bin\r\nUpdate_FW=1\r\n"
        << "F/W Updating... FAILED(-109)"
        << "Last error: Clear Master Last Page- FW Record Fail!!\nWhere: master, page 0";
  }

  // A failure: the phase's text with the result, in red, the library's last error or the
  // next step beneath it; the close box comes back and the window waits until the user
  // closes it.
  void Failure() {
    QFETCH(QString, scenario);
    QFETCH(QString, phases);
    QFETCH(QString, text);
    QFETCH(QString, detail);
    Start(scenario.toStdString());
    WriteSettings(BridgeSettings(phases.toStdString()));
    WriteFirmware("fw.bin", 2);
    Open(Options());
    QSignalSpy ended(dialog_.get(), &CBurnboxDlg::UpdateFinished);
    QSignalSpy closed(dialog_.get(), &QDialog::finished);
    dialog_->show();

    const int heightBefore = dialog_->height();
    const int barBefore = dialog_->ProgressCtrl().y();
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
    QCOMPARE(ended.at(0).at(0).toBool(), false);
    QCOMPARE(dialog_->StatusCtrl().text(), text);
    QCOMPARE(dialog_->StatusCtrl().textColour, kRed);
    QVERIFY(dialog_->DetailCtrl() != nullptr);
    QCOMPARE(dialog_->DetailCtrl()->text(), detail);
    QVERIFY(dialog_->DetailCtrl()->isVisible());
    // The window grew by what the lines take, and everything below them moved down as much.
    const int grown = dialog_->height() - heightBefore;
    QVERIFY(grown >= dialog_->DetailCtrl()->height());
    QCOMPARE(dialog_->ProgressCtrl().y() - barBefore, grown);
    QVERIFY(dialog_->DetailCtrl()->geometry().bottom() < dialog_->ProgressCtrl().y());
    QVERIFY(dialog_->StatusCtrl().geometry().bottom() < dialog_->DetailCtrl()->y());
    QVERIFY(HasInk(dialog_->StatusCtrl().grab().toImage(), kRed));
    QVERIFY(dialog_->windowFlags() & Qt::WindowCloseButtonHint);
    QTest::qWait(50);
    QVERIFY(dialog_->isVisible());
    QCOMPARE(closed.size(), 0);

    QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    QCOMPARE(closed.size(), 1);
    QVERIFY(!dialog_->isVisible());
  }

  // Slave 2 answers its last page's check with EC 00, which the library passes. A pass
  // shows the warning in amber, the chip beneath it, and does not close by itself; on a
  // station whose settings make it a failure it is one, in red, as any other.
  void LastPageUnconfirmed_data() {
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("exitStatus");
    QTest::newRow("a pass with a warning")
        << "" << QString::fromLatin1(burnbox::kLastPageWarningStatus) << kAmber
        << "Last page of slave 2 not confirmed (firmware phase, answer EC 00)" << 0;
    QTest::newRow("a strict station")
        << "[Station]\r\nLastPageMustConfirm=1\r\n"
        << "F/W Updating... FAILED(-131)" << kRed
        << "Last page of slave 2 not confirmed (firmware phase, answer EC 00)\n"
           "Next step: a chip did not confirm its last page, which this station's settings make "
           "a failure ([Station] LastPageMustConfirm=1): program the unit again; a chip that "
           "again leaves it unconfirmed needs checking"
        << 131;
  }

  void LastPageUnconfirmed() {
    QFETCH(QString, station);
    QFETCH(QString, text);
    QFETCH(QColor, colour);
    QFETCH(QString, detail);
    QFETCH(int, exitStatus);
    // Slave 2 is programmed after the master's first page: its second feedback read.
    Start(BridgeScenario(
        "[fault]\nkind = replace\ncommand = feedback\nchip = slave2\nskip = 1\nanswer = ec 00\n"));
    WriteSettings(BridgeSettings("FW_FILE_PATH=fw.bin\r\nUpdate_FW=1\r\n" + station.toStdString()));
    WriteFirmware("fw.bin", 2);
    Open(Options());  // a plain success would close 20 ms after its end
    QSignalSpy ended(dialog_.get(), &CBurnboxDlg::UpdateFinished);
    QSignalSpy closed(dialog_.get(), &QDialog::finished);
    dialog_->show();

    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
    QCOMPARE(ended.at(0).at(0).toBool(), exitStatus == 0);
    QCOMPARE(dialog_->ExitStatus(), exitStatus);
    QCOMPARE(dialog_->StatusCtrl().text(), text);
    QCOMPARE(dialog_->StatusCtrl().textColour, colour);
    QVERIFY(HasInk(dialog_->StatusCtrl().grab().toImage(), colour));
    // The status line holds the whole text on its one line.
    QVERIFY(QFontMetrics(dialog_->StatusCtrl().DrawingFont()).horizontalAdvance(text) <=
            dialog_->StatusCtrl().width());
    QVERIFY(dialog_->DetailCtrl() != nullptr);
    QCOMPARE(dialog_->DetailCtrl()->text(), detail);
    QCOMPARE(dialog_->DetailCtrl()->palette().color(QPalette::WindowText), colour);
    QVERIFY(dialog_->windowFlags() & Qt::WindowCloseButtonHint);
    QTest::qWait(100);
    QVERIFY(dialog_->isVisible());
    QCOMPARE(closed.size(), 0);

    QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    QCOMPARE(closed.size(), 1);
  }

  void ProductionLoop_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("usb");         // a USB touch device's settings, else the bridge's
    QTest::addColumn<QString>("station");  // the settings' [Station] section
    QTest::addColumn<int>("trigger");      // a burnbox::LoopTrigger; kNone: from the settings
    QTest::addColumn<int>("enters");       // Enter presses, for the key trigger
    // Each unit as "unit N SERIAL RESULT", then what the status line said at its end.
    QTest::addColumn<QStringList>("units");
    QTest::addColumn<QStringList>("ends");
    QTest::addColumn<QString>("counts");
    const auto bridge = [](const std::string& extra) {
      return QString::fromStdString(BridgeScenario(extra));
    };
    const QString pass = QStringLiteral("green PASS - remove the board");
    const QString failed = QStringLiteral("red F/W Updating... FAILED(-109)");
    const int arrival = static_cast<int>(burnbox::LoopTrigger::kArrival);
    QTest::newRow("three good boards, the second plugged as the first leaves")
        << bridge(Timeline(
               {{"UNIT-1", 1000, 30000}, {"UNIT-2", 30000, 70000}, {"UNIT-3", 80000, 110000}}))
        << false << "" << arrival << 0
        << QStringList{"unit 1 UNIT-1 1", "unit 2 UNIT-2 1", "unit 3 UNIT-3 1"}
        << QStringList{pass, pass, pass} << "Passed 3, failed 0, yield 100.0%";
    QTest::newRow("Loop=1 in the settings; a board removed mid-unit never passes")
        << bridge(Timeline({{"UNIT-1", 1000, 2000}, {"UNIT-2", 10000, 40000}})) << false
        << "[Station]\r\nLoop=1\r\n"
        << static_cast<int>(burnbox::LoopTrigger::kNone) << 0
        << QStringList{"unit 1 UNIT-1 -100", "unit 2 UNIT-2 1"}
        << QStringList{QStringLiteral("red F/W Updating... FAILED(-100)"), pass}
        << "Passed 1, failed 1, yield 50.0%";
    QTest::newRow("a board that fails stays red until it goes; one left plugged runs once")
        << bridge("[fault]\nkind = corrupt_page\nchip = master\npage = 0\ncount = 0\n" +
                  Timeline({{"UNIT-1", 1000, 30000}, {"UNIT-2", 40000, -1}}))
        << false << "" << arrival << 0 << QStringList{"unit 1 UNIT-1 -109", "unit 2 UNIT-2 -109"}
        << QStringList{failed, failed} << "Passed 0, failed 2, yield 0.0%";
    QTest::newRow("the key trigger with a bridge that stays")
        << bridge("") << false << "" << static_cast<int>(burnbox::LoopTrigger::kKey) << 2
        << QStringList{"unit 1  1", "unit 2  1"}
        << QStringList{QStringLiteral("green PASS - change the board, then press Enter"),
                       QStringLiteral("green PASS - change the board, then press Enter")}
        << "Passed 2, failed 0, yield 100.0%";
    QTest::newRow("a board plugged before the loop starts")
        << bridge(Timeline({{"UNIT-1", 0, 30000}, {"UNIT-2", 40000, 70000}})) << false << ""
        << arrival << 0 << QStringList{"unit 1 UNIT-1 1", "unit 2 UNIT-2 1"}
        << QStringList{pass, pass} << "Passed 2, failed 0, yield 100.0%";
    // Each leaves and comes back as it switches to its IAP mode: the same unit, run once.
    QTest::newRow("USB touch devices through their mode switch")
        << QString::fromStdString(
               "[scenario]\ndevice = usb\n[usb]\nproduct_id = 0x0C10\n[master]\naddress = "
               "0x20\n[slave1]\naddress = 0x22\n[slave2]\naddress = 0x24\n" +
               Timeline({{"TOUCH-1", 1000, 30000}, {"TOUCH-2", 40000, -1}}))
        << true << "" << arrival << 0 << QStringList{"unit 1 TOUCH-1 1", "unit 2 TOUCH-2 1"}
        << QStringList{pass, pass} << "Passed 2, failed 0, yield 100.0%";
  }

  // The production loop: one run per unit, each unit once, its result in green or red until
  // it has gone, the counts beneath the status line; the window stays open between units and
  // closes (exit status 0) only while it waits for one.
  void ProductionLoop() {
    QFETCH(QString, scenario);
    QFETCH(bool, usb);
    QFETCH(QString, station);
    QFETCH(int, trigger);
    QFETCH(int, enters);
    QFETCH(QStringList, units);
    QFETCH(QStringList, ends);
    QFETCH(QString, counts);
    Start(scenario.toStdString());
    const std::string phases = "FW_FILE_PATH=fw.bin\r\nUpdate_FW=1\r\n";
    WriteSettings((usb ? "[IAP]\r\nWIN8_BRIDGE=1\r\nNEW_IAP=0\r\nINTERFACE=1\r\nPID=0x0C10\r\n"
                         "MASTER_ADDR=0x20\r\nSLAVE1_ADDR=0x22\r\nSLAVE2_ADDR=0x24\r\n" +
                             phases
                       : BridgeSettings(phases)) +
                  station.toStdString());
    WriteFirmware("fw.bin", 2);
    burnbox::DialogOptions options = Options();
    options.loop = static_cast<burnbox::LoopTrigger>(trigger);
    options.recordFile = (Folder() / "units.jsonl").string();
    Open(options);
    QVERIFY(dialog_->CountsCtrl() != nullptr);
    QCOMPARE(dialog_->CountsCtrl()->text(),
             QStringLiteral("Passed 0, failed 0, yield 0.0%, 0 units/h"));
    // Shared with the connection, which outlives a test that fails half-way.
    const auto ends_seen = std::make_shared<QStringList>();
    QStringList& seen = *ends_seen;
    CBurnboxDlg* dialog = dialog_.get();
    connect(dialog, &CBurnboxDlg::UpdateFinished, [ends_seen, dialog] {
      const QColor colour = dialog->StatusCtrl().textColour;
      *ends_seen << (colour == kGreen ? "green "
                     : colour == kRed ? "red "
                                      : "other ") +
                        dialog->StatusCtrl().text();
    });
    QSignalSpy closed(dialog_.get(), &QDialog::finished);
    dialog_->show();
    QVERIFY(dialog_->Loop() != burnbox::LoopTrigger::kNone);
    QTRY_VERIFY_WITH_TIMEOUT(dialog_->Logged("wait"), 20000);
    for (int i = 0; i < enters; ++i) {
      // The key counts once the window shows the wait, on its own thread, or a unit's end.
      QTRY_VERIFY_WITH_TIMEOUT(
          i > 0 || dialog_->StatusCtrl().text() == QLatin1String(burnbox::kWaitingForKeyStatus),
          20000);
      QTRY_COMPARE_WITH_TIMEOUT(seen.size(), i, 20000);
      QTest::keyClick(dialog_.get(), Qt::Key_Return);
    }
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), units.size(), 20000);
    // Long after the last board: no unit runs twice, and the window is still there.
    QTRY_VERIFY_WITH_TIMEOUT(enters > 0 || clock_->Now() > std::chrono::seconds(300), 20000);
    QStringList ran;
    for (const std::string& entry : dialog_->Log()) {
      if (entry.rfind("unit ", 0) == 0) {
        ran << QString::fromStdString(entry);
      }
    }
    QCOMPARE(ran, units);
    QCOMPARE(seen, ends);
    // One record line per unit: its number, device and result, the image's digest, and a
    // pass only with every page programmed.
    const std::vector<std::uint8_t> firmware = flashlink::sim::GenerateFirmware(2, 0, 7);
    std::string digestError;
    const std::string digest = burnbox::Sha256Hex(
        std::string_view(reinterpret_cast<const char*>(firmware.data()), firmware.size()),
        digestError);
    QCOMPARE(digest.size(), std::size_t{64});
    QStringList recorded;
    std::ifstream lines(Folder() / "units.jsonl");
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::json record = nlohmann::json::parse(line);
      const nlohmann::json& serial = record["device"]["serial"];
      recorded << QString::fromStdString("unit " + std::to_string(record["unit"].get<int>()) + " " +
                                         (serial.is_null() ? "" : serial.get<std::string>()) + " " +
                                         std::to_string(record["result"].get<int>()));
      QCOMPARE(record["images"][0]["sha256"].get<std::string>(), digest);
      const nlohmann::json& pages = record["pages"];
      QCOMPARE(record["success"].get<bool>(),
               pages["programmed"].get<int>() == pages["expected"].get<int>() &&
                   record["result"].get<int>() > 0);
    }
    QCOMPARE(recorded, units);
    QTRY_VERIFY(dialog_->CountsCtrl()->text().startsWith(counts));
    QVERIFY(dialog_->isVisible());
    QCOMPARE(closed.size(), 0);
    dialog_->reject();
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 2000);
    QCOMPARE(dialog_->ExitStatus(), 0);
  }

  // A record that cannot be kept programs nothing: --record without the loop is refused
  // (a single run's record is the console's), and a record file that cannot be opened stops
  // the loop before its first unit.
  void ARecordThatCannotBeKeptProgramsNothing_data() {
    QTest::addColumn<bool>("loop");
    QTest::addColumn<bool>("scan");  // the scanning loop, without a record
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("status");
    QTest::newRow("without the loop")
        << false << false << "--record keeps the production loop's" << 64;
    QTest::newRow("a folder") << true << false << "not a regular file" << 73;
    QTest::newRow("a scanning loop without a record")
        << true << true << "keeps the labels it passed beside the production record" << 64;
  }
  void ARecordThatCannotBeKeptProgramsNothing() {
    QFETCH(bool, loop);
    QFETCH(bool, scan);
    QFETCH(QString, detail);
    QFETCH(int, status);
    Start(BridgeScenario(Timeline({{"UNIT-1", 0, -1}})));
    WriteSettings(BridgeSettings("FW_FILE_PATH=fw.bin\r\nUpdate_FW=1\r\n"));
    WriteFirmware("fw.bin", 2);
    std::filesystem::create_directories(Folder() / "records");
    burnbox::DialogOptions options = Options();
    options.loop = scan   ? burnbox::LoopTrigger::kScan
                   : loop ? burnbox::LoopTrigger::kArrival
                          : burnbox::LoopTrigger::kNone;
    options.recordFile = scan ? "" : (Folder() / "records").string();
    Open(options);
    QSignalSpy ended(dialog_.get(), &CBurnboxDlg::UpdateFinished);
    QSignalSpy closed(dialog_.get(), &QDialog::finished);
    dialog_->show();
    QTRY_COMPARE_WITH_TIMEOUT(dialog_->StatusCtrl().text(), QStringLiteral("Setup FAILED"), 20000);
    QCOMPARE(dialog_->StatusCtrl().textColour, kRed);
    QVERIFY(dialog_->DetailCtrl() != nullptr);
    QVERIFY2(dialog_->DetailCtrl()->text().contains(detail),
             qPrintable(dialog_->DetailCtrl()->text()));
    QTest::qWait(50);
    QCOMPARE(ended.size(), 0);
    QVERIFY(!dialog_->Logged("unit 1 UNIT-1 1"));
    dialog_->reject();
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 2000);
    QCOMPARE(dialog_->ExitStatus(), status);
  }

  // The scanning loop: a scanner types each label and its ending into the window as a
  // keyboard does. Enter ends a label rather than closing the window, Tab ends one rather
  // than moving the focus; a label that is no label of the station is refused in amber and
  // the window waits for the next; a good one runs its unit, its label beside the counts and
  // in its record line with the station and its operator.
  void ScanningLoopTakesTheLabelsTypedIntoIt() {
    Start(BridgeScenario());
    WriteSettings(BridgeSettings("FW_FILE_PATH=fw.bin\r\nUpdate_FW=1\r\n"));
    WriteFirmware("fw.bin", 2);
    std::ofstream(Folder() / "station.ini", std::ios::binary)
        << "[Station]\r\nName=Line 3\r\nUnitIdPattern=SN-[0-9]{4}\r\n";
    burnbox::DialogOptions options = Options();
    options.loop = burnbox::LoopTrigger::kScan;
    options.recordFile = (Folder() / "units.jsonl").string();
    options.stationFile = (Folder() / "station.ini").string();
    options.operatorName = "Ada";
    Open(options);
    QSignalSpy closed(dialog_.get(), &QDialog::finished);
    dialog_->show();
    QTRY_COMPARE_WITH_TIMEOUT(dialog_->StatusCtrl().text(),
                              QLatin1String(burnbox::kWaitingForScanStatus), 20000);
    QTest::keyClicks(dialog_.get(), QStringLiteral("SN-12"));
    QTest::keyClick(dialog_.get(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(dialog_->StatusCtrl().text(),
                              QLatin1String(burnbox::kScanRefusedStatus), 20000);
    QCOMPARE(dialog_->StatusCtrl().textColour, kAmber);
    // The status line holds each of the scanning loop's texts whole on its one line.
    for (const char* text : {burnbox::kWaitingForScanStatus, burnbox::kScanRefusedStatus,
                             burnbox::kUnitPassedScanStatus}) {
      QVERIFY2(QFontMetrics(dialog_->StatusCtrl().DrawingFont())
                       .horizontalAdvance(QLatin1String(text)) <= dialog_->StatusCtrl().width(),
               text);
    }
    QVERIFY(dialog_->DetailCtrl() != nullptr);
    QCOMPARE(dialog_->DetailCtrl()->text(),
             QStringLiteral("Label \"SN-12\": the label does not match the station's "
                            "UnitIdPattern SN-[0-9]{4}"));
    QCOMPARE(closed.size(), 0);
    QTest::keyClicks(dialog_.get(), QStringLiteral("SN-0001"));
    QTest::keyClick(dialog_.get(), Qt::Key_Tab);
    QTRY_VERIFY_WITH_TIMEOUT(dialog_->Logged("unit 1  1"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(dialog_->StatusCtrl().text(),
                              QLatin1String(burnbox::kUnitPassedScanStatus), 20000);
    QCOMPARE(dialog_->StatusCtrl().textColour, kGreen);
    QTRY_VERIFY2_WITH_TIMEOUT(dialog_->CountsCtrl()->text().startsWith(QStringLiteral(
                                  "Unit SN-0001 | Passed 1, failed 0, yield 100.0%")),
                              qPrintable(dialog_->CountsCtrl()->text()), 20000);
    QCOMPARE(closed.size(), 0);
    QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 2000);
    QCOMPARE(dialog_->ExitStatus(), 0);
    std::ifstream lines(Folder() / "units.jsonl");
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(lines, line);) {
      records.push_back(nlohmann::json::parse(line));
    }
    QCOMPARE(records.size(), std::size_t{1});
    QCOMPARE(records[0]["unit_id"].get<std::string>(), std::string("SN-0001"));
    QCOMPARE(records[0]["operator"].get<std::string>(), std::string("Ada"));
    QCOMPARE(records[0]["station"].get<std::string>(), std::string("Line 3"));
    QCOMPARE(records[0]["success"].get<bool>(), true);
  }

  // A firmware file that changed between two units is checked again before the next one; one
  // that the check now refuses stops the loop before any device is touched, in red with the
  // reason and a "setup" line in the record, and the window then ends with the refusal's
  // status.
  void LoopChecksAChangedFileAgain() {
    Start(BridgeScenario());
    WriteSettings(BridgeSettings("FW_FILE_PATH=fw.bin\r\nUpdate_FW=1\r\n"));
    WriteFirmware("fw.bin", 2);
    burnbox::DialogOptions options = Options();
    options.loop = burnbox::LoopTrigger::kKey;
    options.recordFile = (Folder() / "units.jsonl").string();
    Open(options);
    QSignalSpy ended(dialog_.get(), &CBurnboxDlg::UpdateFinished);
    QSignalSpy closed(dialog_.get(), &QDialog::finished);
    dialog_->show();
    QTRY_COMPARE_WITH_TIMEOUT(dialog_->StatusCtrl().text(),
                              QLatin1String(burnbox::kWaitingForKeyStatus), 20000);
    QTest::keyClick(dialog_.get(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(dialog_->Logged("unit 1  1"), 20000);
    // Not a whole page any more, and a size of its own, so the change shows.
    std::ofstream(Folder() / "fw.bin", std::ios::binary | std::ios::trunc) << "short";
    QTest::keyClick(dialog_.get(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(dialog_->StatusCtrl().text(), QStringLiteral("Setup FAILED"), 20000);
    QCOMPARE(dialog_->StatusCtrl().textColour, kRed);
    QVERIFY(dialog_->DetailCtrl() != nullptr);
    QVERIFY(dialog_->DetailCtrl()->text().contains(QStringLiteral("fw.bin")));
    QCOMPARE(ended.size(), 1);  // the second unit never started
    dialog_->reject();
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 2000);
    QCOMPARE(dialog_->ExitStatus(), 78);
    // The record has the unit, then the refusal that stopped the line.
    std::ifstream lines(Folder() / "units.jsonl");
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(lines, line);) {
      records.push_back(nlohmann::json::parse(line));
    }
    QCOMPARE(records.size(), std::size_t{2});
    QCOMPARE(records[0]["success"].get<bool>(), true);
    QCOMPARE(records[1]["result"].get<std::string>(), std::string("setup"));
    QCOMPARE(records[1]["exit_status"].get<int>(), 78);
    QVERIFY(records[1]["reason"].get<std::string>().find("fw.bin") != std::string::npos);
  }

  // A first SIGTERM (or Ctrl+C, or a hang-up) in the loop: the unit that runs goes on to its
  // end and is recorded, then the window ends with 0. Here the signal comes while the unit
  // waits before its recalibration.
  void ASignalLetsTheUnitFinishThenEndsTheLoop() {
    Start(BridgeScenario());
    WriteSettings(BridgeSettings("FW_FILE_PATH=fw.bin\r\nUpdate_FW=1\r\nREK_DELAY_TIME=1\r\n"));
    WriteFirmware("fw.bin", 2);
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false;
    bool released = false;
    burnbox::DialogOptions options = Options();
    options.loop = burnbox::LoopTrigger::kArrival;
    options.recordFile = (Folder() / "units.jsonl").string();
    options.pause = [&](std::chrono::milliseconds) {
      std::unique_lock lock(mutex);
      paused = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    };
    Open(options);
    QSignalSpy closed(dialog_.get(), &QDialog::finished);
    dialog_->show();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          const std::lock_guard lock(mutex);
          return paused;
        }(),
        20000);
    // As the signal watch's thread hands it on.
    std::thread([] { burnbox::StopSignals::Deliver(SIGTERM, 1); }).join();
    QTest::qWait(50);
    QVERIFY(dialog_->isVisible());
    QCOMPARE(closed.size(), 0);
    QVERIFY(!dialog_->Logged("unit 1  1"));
    {
      const std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 20000);
    QVERIFY(dialog_->Logged("unit 1 /sim/bridge 1") || dialog_->Logged("unit 1  1"));
    QCOMPARE(dialog_->ExitStatus(), 0);
    std::ifstream lines(Folder() / "units.jsonl");
    std::string line;
    QVERIFY(std::getline(lines, line));
    QCOMPARE(nlohmann::json::parse(line)["success"].get<bool>(), true);
    QVERIFY(!std::getline(lines, line));
  }

  // While a phase runs (here: the worker waits after the boot code), neither Close, nor
  // Esc, nor Enter ends the window; the clock runs and the bar shows the pages done.
  void NothingEndsTheRun() {
    Start(BridgeScenario());
    WriteSettings(
        BridgeSettings("BC_FILE_PATH=bc.bin\r\nUpdate_Boot_Code=1\r\nUpdate_BC_Time=1\r\n"));
    WriteFirmware("bc.bin", 1);
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    burnbox::DialogOptions options = Options();
    options.pause = [&](std::chrono::milliseconds) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return released; });
    };
    Open(options);
    QSignalSpy ended(dialog_.get(), &CBurnboxDlg::UpdateFinished);
    QSignalSpy closed(dialog_.get(), &QDialog::finished);
    dialog_->show();
    QTRY_VERIFY_WITH_TIMEOUT(dialog_->Logged("status:Boot Code Updating...(Wait 1 s)"), 20000);
    QTRY_COMPARE(dialog_->StatusCtrl().text(), QStringLiteral("Boot Code Updating...(Wait 1 s)"));

    QVERIFY(dialog_->IsTimerRunning(burnbox::kClockTimer));
    QCOMPARE(dialog_->ProgressCtrl().value(), 4);  // 1 page, 3 chips, the master's first page
    QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    QTest::keyClick(dialog_.get(), Qt::Key_Return);
    QTest::keyClick(dialog_.get(), Qt::Key_Enter);
    QVERIFY(!dialog_->close());
    dialog_->reject();
    dialog_->accept();
    QTest::qWait(20);
    QVERIFY(dialog_->isVisible());
    QCOMPARE(closed.size(), 0);
    QCOMPARE(ended.size(), 0);

    {
      const std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 2000);
  }

  // The clock: elapsed time with the hours wrapping at a day, the remaining time from the
  // rate so far once more than 10 steps are done.
  void ClockTexts() {
    Start(BridgeScenario());
    WriteSettings(BridgeSettings("REK_DELAY_TIME=1\r\n"));
    burnbox::DialogOptions options = Options();
    options.closeDelay = std::chrono::hours(1);
    Open(options);
    QSignalSpy ended(dialog_.get(), &CBurnboxDlg::UpdateFinished);
    dialog_->show();
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);  // the recalibration alone

    struct Tick {
      std::int64_t elapsed;
      std::int32_t steps;
      std::int32_t total;
      const char* elapsedText;
      const char* remainingText;
    };
    const Tick ticks[] = {
        {5, 0, 100, "00:00:05", "99:99:99"},
        {40, 20, 100, "00:00:40", "00:02:40"},     // 2 s a step, 80 steps to go
        {60, 10, 100, "00:01:00", "00:02:40"},     // 10 steps: the estimate stays
        {90061, 10, 100, "01:01:01", "00:02:40"},  // the day is dropped
        {70, 120, 100, "00:01:10", "00:00:00"},    // more steps than announced
    };
    for (const Tick& tick : ticks) {
      now_ = 1000 + tick.elapsed;
      run_->progressSteps = tick.steps;
      run_->totalPages = tick.total;
      dialog_->OnTimer(burnbox::kClockTimer);
      QCOMPARE(ControlText(*dialog_, burnbox::kIdElapsed), QString::fromLatin1(tick.elapsedText));
      QCOMPARE(ControlText(*dialog_, burnbox::kIdRemaining),
               QString::fromLatin1(tick.remainingText));
    }
    dialog_->OnTimer(4711);  // not a timer of the window: nothing happens
    QCOMPARE(ControlText(*dialog_, burnbox::kIdElapsed), QStringLiteral("00:01:10"));
    dialog_->OnTimer(burnbox::kStartTimer);  // never a second run
    QTest::qWait(20);
    QCOMPARE(ended.size(), 1);
  }

  // A success closes the window one second after the end, and only then.
  void SuccessClosesAfterOneSecond() {
    Start(BridgeScenario());
    WriteSettings(BridgeSettings("REK_DELAY_TIME=1\r\n"));
    burnbox::DialogOptions options = Options();
    options.closeDelay = std::chrono::milliseconds(1000);
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;
    options.later = [&scheduled](std::chrono::milliseconds delay, std::function<void()> call) {
      scheduled.emplace_back(delay, std::move(call));
    };
    Open(options);
    QSignalSpy ended(dialog_.get(), &CBurnboxDlg::UpdateFinished);
    QSignalSpy closed(dialog_.get(), &QDialog::finished);
    dialog_->show();
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
    QVERIFY(ended.at(0).at(0).toBool());
    QCOMPARE(scheduled.size(), std::size_t{1});
    QCOMPARE(scheduled[0].first, std::chrono::milliseconds(1000));
    QVERIFY(dialog_->isVisible());
    QCOMPARE(closed.size(), 0);
    scheduled[0].second();  // the second has passed
    QCOMPARE(closed.size(), 1);
    QCOMPARE(dialog_->result(), int{QDialog::Accepted});
  }

  // More steps than a 16-bit range holds: the bar takes the whole total (the other
  // platform's range message cut it to its low 16 bits) and positions beyond it stay full.
  // No file a chip takes gives such a total any more; the total is set here by hand.
  void TotalAboveSixteenBits() {
    Start("[scenario]\ndevice = usb\n[master]\naddress = 0x20\n");
    WriteSettings(BridgeSettings("FW_FILE_PATH=fw.bin\r\nUpdate_FW=1\r\n"));
    WriteFirmware("fw.bin", 1);
    burnbox::DialogOptions options = Options();
    options.startDelay = std::chrono::hours(1);
    Open(options);
    run_->totalPages = 65538;
    QSignalSpy ended(dialog_.get(), &CBurnboxDlg::UpdateFinished);
    dialog_->show();
    dialog_->OnTimer(burnbox::kStartTimer);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
    QCOMPARE(dialog_->ProgressCtrl().maximum(), 65538);
    dialog_->SetProgressPosition(65537);
    QCOMPARE(dialog_->ProgressCtrl().value(), 65537);
    dialog_->SetProgressPosition(70000);
    QCOMPARE(dialog_->ProgressCtrl().value(), 65538);
  }

  // The About box: F1 and the window's context menu open it over the window, with its
  // texts; it closes with its button. The run goes on meanwhile.
  void AboutBox() {
    WriteSettings(BridgeSettings("REK_DELAY_TIME=1\r\n"));
    burnbox::DialogOptions options = Options();
    options.startDelay = std::chrono::hours(1);
    Open(options);
    dialog_->show();

    QStringList seen;
    const auto inspectAndClose = [&seen](QDialog* about) {
      seen << about->windowTitle();
      for (QLabel* label : about->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
          seen << label->text();
        }
      }
      auto* ok = qobject_cast<QAbstractButton*>(burnbox::FindControl(*about, burnbox::kIdOk));
      seen << ok->text();
      ok->click();
    };
    WhenShown<QDialog>(inspectAndClose);
    QTest::keyClick(dialog_.get(), Qt::Key_F1);
    QCOMPARE(seen, (QStringList{"關於 Burnbox", "Burnbox, 1.0 版", "確定"}));
    QCOMPARE(dialog_->AboutBox(), nullptr);

    seen.clear();
    WhenShown<QMenu>([&inspectAndClose](QMenu* menu) {
      QCOMPARE(menu->actions().size(), 1);
      WhenShown<QDialog>(inspectAndClose);
      menu->setActiveAction(menu->actions().at(0));
      QTest::keyClick(menu, Qt::Key_Return);
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            dialog_->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(dialog_.get(), &event);
    QCOMPARE(seen, (QStringList{"關於 Burnbox", "Burnbox, 1.0 版", "確定"}));
    QVERIFY(dialog_->isVisible());
  }

  // A run that cannot give a programmed unit never starts: the status line turns red at
  // once with the reason beneath it, in red; nothing is armed; the window closes when the
  // user closes it, and the program's exit status says why.
  void Refused_data() {
    QTest::addColumn<QString>("settings");  // empty: no settings file
    QTest::addColumn<int>("pages");         // of fw.bin; -1: none
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no settings") << "" << -1 << 66 << "IAP.ini cannot be read: it does not exist";
    QTest::newRow("no phase") << "[IAP]\r\nUpdate_FW=yes\r\n"
                              << -1 << 78 << "no phase is switched on";
    QTest::newRow("no firmware") << QString::fromStdString(
                                        BridgeSettings("FW_FILE_PATH=fw.bin\r\nUpdate_FW=1\r\n"))
                                 << -1 << 66
                                 << "the firmware file fw.bin (FW_FILE_PATH) cannot be read: it "
                                    "does not exist";
    QTest::newRow("empty firmware")
        << QString::fromStdString(BridgeSettings("FW_FILE_PATH=fw.bin\r\nUpdate_FW=1\r\n")) << 0
        << 78 << "holds no whole page of 132 bytes";
    QTest::newRow("missing boot code")
        << QString::fromStdString(
               BridgeSettings("BC_FILE_PATH=missing.bin\r\nUpdate_Boot_Code=1\r\n"
                              "FW_FILE_PATH=fw.bin\r\nUpdate_FW=1\r\n"))
        << 2 << 66 << "the boot-code file missing.bin (BC_FILE_PATH) cannot be read";
  }

  void Refused() {
    QFETCH(QString, settings);
    QFETCH(int, pages);
    QFETCH(int, status);
    QFETCH(QString, reason);
    if (!settings.isEmpty()) {
      WriteSettings(settings.toStdString());
    }
    if (pages >= 0) {
      WriteFirmware("fw.bin", pages);
    }
    // The simulated station is there; not one report may reach it.
    Start(BridgeScenario());
    int exitStatus = -1;
    QString shownStatus;
    QString shownDetail;
    bool closeUsable = false;
    bool timersIdle = false;
    QImage detailImage;
    WhenShown<CBurnboxDlg>([&](CBurnboxDlg* dialog) {
      shownStatus = dialog->StatusCtrl().text();
      QCOMPARE(dialog->StatusCtrl().textColour, kRed);
      QVERIFY(HasInk(dialog->StatusCtrl().grab().toImage(), kRed));
      QVERIFY(dialog->DetailCtrl() != nullptr);
      shownDetail = dialog->DetailCtrl()->text();
      detailImage = dialog->DetailCtrl()->grab().toImage();
      closeUsable = dialog->UpdateEnded() && (dialog->windowFlags() & Qt::WindowCloseButtonHint);
      timersIdle = !dialog->IsTimerRunning(burnbox::kStartTimer) &&
                   !dialog->IsTimerRunning(burnbox::kClockTimer);
      QTest::keyClick(dialog, Qt::Key_Escape);
    });
    burnbox::DialogOptions options = Options();
    options.startDelay = std::chrono::milliseconds(1);
    burnbox::CBurnboxApp program(options);
    exitStatus = program.InitInstance({});
    QCOMPARE(exitStatus, status);
    QCOMPARE(shownStatus, QStringLiteral("Setup FAILED"));
    // The reason starts a sentence of its own in the window.
    QVERIFY2(shownDetail.contains(reason, Qt::CaseInsensitive), qPrintable(shownDetail));
    QVERIFY(shownDetail.endsWith(QStringLiteral("Nothing was programmed: no device was touched.")));
    QVERIFY(HasInk(detailImage, kRed));
    QVERIFY(closeUsable);
    QVERIFY(timersIdle);
    QCOMPARE(program.State().result.load(), 0);  // the worker never ran
    QVERIFY(sim_->TranscriptLines().empty());
  }

  // A run without pages (the recalibration alone) has a still, empty bar, never the busy
  // animation of a range of 0..0, before and after its end.
  void NoPagesGiveAStillEmptyBar() {
    Start(BridgeScenario());
    WriteSettings(BridgeSettings("REK_DELAY_TIME=1\r\n"));
    burnbox::DialogOptions options = Options();
    options.closeDelay = std::chrono::hours(1);
    Open(options);
    QSignalSpy ended(dialog_.get(), &CBurnboxDlg::UpdateFinished);
    dialog_->show();
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
    QCOMPARE(ended.at(0).at(0).toBool(), true);
    QCOMPARE(run_->totalPages, 0);
    QVERIFY(dialog_->ProgressCtrl().maximum() > dialog_->ProgressCtrl().minimum());
    QCOMPARE(dialog_->ProgressCtrl().value(), 0);
    dialog_->SetProgressPosition(3);  // a step nobody announced leaves it empty too
    QCOMPARE(dialog_->ProgressCtrl().value(), 0);
  }

  // The tests that start the real program come last: under ThreadSanitizer, once Qt has
  // started a process (with vfork) this one can start no thread of its own.

  // `burnbox --help` and `--version` print and end; no display, no settings, no device.
  void HelpAndVersion() {
    const std::filesystem::path program =
        InstallProgram(BridgeSettings("FW_FILE_PATH=fw.bin\r\nUpdate_FW=1\r\n"));
    const std::filesystem::path transcript = Folder() / "help-transcript.txt";
    for (const QString& argument : {QStringLiteral("--help"), QStringLiteral("--version")}) {
      QProcess process;
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
      environment.remove(QStringLiteral("DISPLAY"));
      environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
      environment.insert(QStringLiteral("FLASHLINK_SIMULATE"),
                         QStringLiteral(BURNBOX_SCENARIOS "/bridge_i2c.ini"));
      environment.insert(QStringLiteral("FLASHLINK_SIM_TRANSCRIPT"),
                         QString::fromStdString(transcript.string()));
      process.setProcessEnvironment(environment);
      process.start(QString::fromStdString(program.string()), {argument});
      QVERIFY(process.waitForFinished(10000));
      QCOMPARE(process.exitStatus(), QProcess::NormalExit);
      QCOMPARE(process.exitCode(), 0);
      const QByteArray out = process.readAllStandardOutput();
      QVERIFY2(out.startsWith(argument == QStringLiteral("--help") ? "Usage: burnbox\n"
                                                                   : "burnbox 1.1\n"
                                                                     "Flashlink library 1.42\n"),
               out.constData());
      std::ifstream reports(transcript);
      std::string line;
      QVERIFY(!std::getline(reports, line));  // not one report went out
    }
  }

  // Two real copies: the second ends with the message and a status of its own, the first
  // hears of it (and of the file the second was given); once the first is gone, killed or
  // ended, a new copy starts normally.
  void SingleInstance() {
    const auto restoreRuntime =
        qScopeGuard([before = qgetenv("XDG_RUNTIME_DIR")] { qputenv("XDG_RUNTIME_DIR", before); });
    QTemporaryDir runtime;
    ::chmod(runtime.path().toLocal8Bit().constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // The first copy waits 30 s before its only phase, so it stays up without work.
    const std::filesystem::path program = InstallProgram("[IAP]\r\nREK_DELAY_TIME=30\r\n");
    QProcess first;
    StartProgram(first, program);
    const std::filesystem::path socket = std::filesystem::path(runtime.path().toStdString()) /
                                         (std::string(burnbox::kBurnboxUid) + ".socket");
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(socket), 10000);

    WriteSettings(BridgeSettings("Update_FW=1\r\n"));
    QStringList shown;
    for (const QStringList& arguments : {QStringList{}, QStringList{"fw.bin"}}) {
      WhenShown<QMessageBox>([&shown](QMessageBox* box) {
        shown << box->text();
        box->button(QMessageBox::Ok)->click();
      });
      burnbox::DialogOptions options = Options();
      options.programFolder = Folder();
      burnbox::CBurnboxApp second(options);
      QCOMPARE(second.InitInstance(arguments), burnbox::kExitAlreadyRunning);
      // Neither the settings nor the program's folder were touched.
      QCOMPARE(second.State().iapParam.interfaceType, 1);
      QVERIFY(second.State().programFolder.empty());
    }
    QCOMPARE(shown, (QStringList{"Only allow single instance.\nError= -999",
                                 "Only allow single instance.\nError= -999"}));
    QByteArray heard;
    QTRY_VERIFY_WITH_TIMEOUT(
        (heard += first.readAllStandardError()).contains("with the file fw.bin") ||
            first.state() != QProcess::Running,
        5000);
    QVERIFY2(heard.contains("burnbox: another copy was started\n"), heard.constData());
    QCOMPARE(first.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    QVERIFY(first.waitForFinished(5000));
    {
      burnbox::CWinAppEx next;
      QVERIFY(next.InitSingleInstance(burnbox::kBurnboxUid, {}));
    }

    // A copy with a short update succeeds, closes by itself and leaves the way free.
    const std::filesystem::path idle = InstallProgram(
        "[IAP]\r\nWIN8_BRIDGE=0\r\nNEW_IAP=0\r\nINTERFACE=2\r\nMASTER_ADDR=0x20\r\n"
        "FW_FILE_PATH=IAP\\fw.bin\r\nUpdate_FW=1\r\n");
    QVERIFY(flashlink::sim::WriteFile((idle.parent_path() / "IAP" / "fw.bin").string(),
                                      flashlink::sim::GenerateFirmware(1, 0, 7)));
    QProcess ending;
    StartProgram(ending, idle);
    QVERIFY(ending.waitForFinished(15000));
    QCOMPARE(ending.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ending.exitCode(), 0);
    burnbox::CWinAppEx next;
    QVERIFY(next.InitSingleInstance(burnbox::kBurnboxUid, {}));
  }

  // The real program: a signal while the loop waits ends it at once with 0 and its summary; in
  // the middle of a unit a second one stops it at once and says the unit is half-programmed;
  // a single run ends on a signal as it always has.
  void SignalsEndTheProgram_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("fault");   // the simulated bridge's fault: "" for none
    QTest::addColumn<QString>("before");  // what standard error says before the signals
    QTest::addColumn<int>("sent");        // SIGTERMs sent by the test
    QTest::addColumn<bool>("killed");     // ended by the signal's own action
    QTest::addColumn<QString>("said");
    const QString waits = QStringLiteral("REK_DELAY_TIME=30\r\n");
    QTest::newRow("waiting") << "" << QStringList{"--loop=key"} << ""
                             << "waiting for the next board" << 1 << false
                             << "the loop ended (stopped by a signal): Passed 0, failed 0";
    // The simulated board sends the signal as it takes its third page.
    QTest::newRow("mid-unit: the unit finishes")
        << "" << QStringList{"--loop"} << "[fault]\nkind = signal\nsignal = term\npages = 3\n"
        << "waiting for the next board" << 0 << false
        << "unit 1: PASS | Passed 1, failed 0, yield 100.0%";
    QTest::newRow("a second signal mid-unit") << waits << QStringList{"--loop"} << ""
                                              << "unit 1:" << 2 << true << "stopped at once";
    // Its copy's socket is there: the program has taken the signals over and runs.
    QTest::newRow("a single run") << waits << QStringList{} << ""
                                  << "" << 1 << true << "";
  }
  void SignalsEndTheProgram() {
    QFETCH(QString, settings);
    QFETCH(QStringList, arguments);
    QFETCH(QString, fault);
    QFETCH(QString, before);
    QFETCH(int, sent);
    QFETCH(bool, killed);
    QFETCH(QString, said);
    WriteFirmware("fw.bin", 2);
    const std::filesystem::path program = InstallProgram(
        BridgeSettings("FW_FILE_PATH=../fw.bin\r\nUpdate_FW=1\r\n" + settings.toStdString()));
    QTemporaryDir runtime;
    ::chmod(runtime.path().toLocal8Bit().constData(), 0700);
    const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const std::filesystem::path scenario = Folder() / "signals.ini";
    std::ofstream(scenario) << BridgeScenario(fault.toStdString());
    QProcess process;
    StartProgram(process, program, arguments, scenario);
    if (runtimeBefore.isNull()) {
      qunsetenv("XDG_RUNTIME_DIR");
    } else {
      qputenv("XDG_RUNTIME_DIR", runtimeBefore);
    }
    const std::filesystem::path socket = std::filesystem::path(runtime.path().toStdString()) /
                                         (std::string(burnbox::kBurnboxUid) + ".socket");
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += process.readAllStandardError()).contains(before.toUtf8()),
                             20000);
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(socket), 20000);
    for (int i = 0; i < sent; ++i) {
      QTest::qWait(100);  // the signal watch hands the first on before the second comes
      ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    }
    QVERIFY(process.waitForFinished(20000));
    errors += process.readAllStandardError();
    QCOMPARE(process.exitStatus(), killed ? QProcess::CrashExit : QProcess::NormalExit);
    if (!killed) {
      QCOMPARE(process.exitCode(), 0);
    }
    QVERIFY2(errors.contains(said.toUtf8()), errors.constData());
  }

 private:
  std::filesystem::path Folder() const { return folder_->path().toStdString(); }

  void Start(const std::string& scenario) {
    flashlink::sim::LoadedSimulation loaded =
        flashlink::sim::Simulation::FromText(scenario, clock_);
    QVERIFY2(loaded.simulation != nullptr, loaded.error.c_str());
    sim_ = std::move(loaded.simulation);
    flashlink::LibraryLink().Install(sim_->platform(), clock_);
    flashlink::LibraryLink().Flush();
  }

  void WriteSettings(const std::string& text) {
    std::ofstream(Folder() / "IAP" / "IAP.ini", std::ios::binary) << text;
  }

  void WriteFirmware(const std::string& name, int pages) {
    QVERIFY(flashlink::sim::WriteFile((Folder() / name).string(),
                                      flashlink::sim::GenerateFirmware(pages, 0, 7)));
  }

  burnbox::DialogOptions Options() {
    burnbox::DialogOptions options;
    options.programFolder = Folder();
    options.startDelay = std::chrono::milliseconds(1);
    options.clockPeriod = std::chrono::hours(1);  // the tests tick the clock themselves
    options.closeDelay = std::chrono::milliseconds(20);
    options.pause = [clock = clock_](std::chrono::milliseconds wait) { clock->Sleep(wait); };
    options.now = [this] { return now_; };
    return options;
  }

  void Open(const burnbox::DialogOptions& options) {
    dialog_ = std::make_unique<RecordingDlg>(*run_, options);
  }

  // The program copied into a folder of its own with these settings, so that it reads
  // them as the settings beside it.
  std::filesystem::path InstallProgram(const std::string& settings) {
    const std::filesystem::path folder = Folder() / ("copy" + std::to_string(++programs_));
    std::filesystem::create_directories(folder / "IAP");
    std::ofstream(folder / "IAP" / "IAP.ini", std::ios::binary) << settings;
    std::filesystem::copy_file(BURNBOX_PROGRAM, folder / "burnbox");
    return folder / "burnbox";
  }

  static void StartProgram(QProcess& process, const std::filesystem::path& program,
                           const QStringList& arguments = {},
                           const std::filesystem::path& scenario = BURNBOX_SCENARIOS
                           "/bridge_i2c.ini") {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("FLASHLINK_SIMULATE"),
                       QString::fromStdString(scenario.string()));
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(program.string()), arguments);
    QVERIFY(process.waitForStarted(5000));
  }

  std::filesystem::path startFolder_;
  std::unique_ptr<QTemporaryDir> folder_;
  std::shared_ptr<flashlink::VirtualClock> clock_;
  std::unique_ptr<flashlink::sim::Simulation> sim_;
  // The run state of the dialog that Open makes.
  std::unique_ptr<burnbox::RunState> run_;
  std::unique_ptr<RecordingDlg> dialog_;
  std::int64_t now_ = 1000;
  int programs_ = 0;
};

QTEST_MAIN(BurnboxDlgTest)
#include "burnbox_dlg_test.moc"
