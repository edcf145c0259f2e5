// The console front end's pieces: the loop that carries the worker's calls to the main
// thread, the JSON display, exit statuses, retries in the record, the device listing and
// the settings dump.
#include <gtest/gtest.h>

#include <fcntl.h>
#ifndef _WIN32
#include <sys/file.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cli/console_view.h"
#include "app/cli/console_writer.h"
#include "app/cli/device_listing.h"
#include "app/cli/interrupt.h"
#include "app/cli/progress_line.h"
#include "app/cli/settings_dump.h"
#include "app/cli/view_loop.h"
#include "app/run/exit_status.h"
#include "app/run/message_text.h"
#include "app/run/run_state.h"
#include "app/run/update_worker.h"
#include "app/station/record_view.h"
#include "app/station/run_record.h"
#include "app/station/station.h"
#include "app/station/unit_run.h"
#include "link/clock.h"
#include "sim/descriptors.h"
#include "sim/simulated_platform.h"

namespace burnbox::cli {
namespace {

// The worker alternates Post and Call, fifty rounds of each, while the test's own thread runs the
// loop. Call blocks until its function has run, and a posted function queued ahead of it runs
// first, so the expected sequence is -1, 1, -2, 2 and so on to -50, 50.
TEST(ViewLoop, ACallReturnsOnceTheLoopsThreadRanIt) {
  ViewLoop loop;
  std::vector<int> seen;  // written on the loop's thread only
  // Filled by the worker alone and read only after join, so it needs no lock.
  std::vector<bool> visibleOnReturn;
  const std::thread::id loopThread = std::this_thread::get_id();
  bool allOnLoopThread = true;
  std::thread worker([&] {
    for (int i = 1; i <= 50; ++i) {
      // The index is captured by value: Post may return before the function runs, and a reference
      // would then show a later round's number. The other captures are references to locals that
      // outlive the join.
      loop.Post([&, i] { seen.push_back(-i); });
      loop.Call([&, i] {
        allOnLoopThread = allOnLoopThread && std::this_thread::get_id() == loopThread;
        seen.push_back(i);
      });
      // The call ran before Call returned: what it wrote is there (the loop waits for
      // the next call meanwhile, so reading here is safe).
      visibleOnReturn.push_back(!seen.empty() && seen.back() == i);
    }
    // Quit is itself sent as a call, so it runs on the loop's thread and behind the hundred
    // entries queued before it.
    loop.Call([&] { loop.Quit(); });
    // This checks two things at once. If the call still ran, the size below would be 101; if it
    // waited for a loop that has ended, the join would hang.
    loop.Call([&] { seen.push_back(1000); });  // after Quit: dropped, not waited for
  });
  // Run takes over this thread until the worker's Quit. The join has to follow it: joining first
  // would leave the worker blocked in Call with nobody to run its function.
  loop.Run(std::chrono::milliseconds(60000), [] {});
  worker.join();
  // Fifty posted and fifty called entries, without the 1000. It is an ASSERT because the loop
  // below indexes up to 99.
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 1; i <= 50; ++i) {
    // For i = 3 the posted -3 stands at index 4 and the called 3 at index 5.
    EXPECT_EQ(seen[static_cast<std::size_t>(2 * i - 2)], -i);  // posted calls keep their order
    EXPECT_EQ(seen[static_cast<std::size_t>(2 * i - 1)], i);
  }
  EXPECT_TRUE(allOnLoopThread);
  EXPECT_EQ(std::count(visibleOnReturn.begin(), visibleOnReturn.end(), true), 50);
}

// Follows a failing run from the worker through RecordView, which notes each call for the record
// and passes it on to the ConsoleView behind it. Both ends are checked: the JSON lines written to
// the stream, and the entry the record gives for the same calls.
TEST(ConsoleView, JsonLinesFromAWorkerThread) {
  RunState run;
  run.totalPages = 2;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ViewLoop loop;
  UnitRecord record(nullptr);
  ConsoleOptions options;
  options.display = Display::kJson;
  ConsoleView shown(run, loop, options, out, err);
  RecordView view(shown, run, record);
  shown.Start("/x/IAP/IAP.ini", "");
  std::thread worker([&] {
    run.result = 1;
    view.PhaseStarted(Phase::kFirmware);
    view.SetStatusText("F/W Updating...");
    char chip[] = "0";
    view.LibraryMessage(chip, kMessageChipStart);
    // A hard case for a line of JSON: a newline inside the text, and the byte 0xFF, which occurs
    // nowhere in valid UTF-8. The event has to escape the first and replace the second with
    // U+FFFD, whose UTF-8 bytes are EF BF BD. The wording also counts as one bad-page retry in the
    // record.
    char bad[] = "Write Page 0 failed 1, ACK=EC 00\nline two \xff";
    view.LibraryMessage(bad, kMessageError);
    for (std::int32_t page = 1; page <= 2; ++page) {
      // The state gets the new page count before the view is told of it, the order that the other
      // tests here follow too.
      run.progressSteps = page;
      view.SetProgressPosition(page);
    }
    // The result is set before the closing calls, because EndUpdate takes no argument and the
    // result event has to find it in the run state.
    run.result = -109;
    view.PhaseEnded(Phase::kFirmware, -109);
    view.StopClock();
    view.EndUpdate();
  });
  loop.Run(std::chrono::milliseconds(60000), [&] { shown.Tick(); });
  worker.join();

  // Besides going back to the start, the rewind is what the C standard asks for between writing to
  // a stream and reading from it.
  std::rewind(out);
  std::vector<nlohmann::json> events;
  char line[4096];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    // The parse throws on anything but one whole value, so a raw newline inside an event would
    // fail here. fgets hands out at most 4095 characters at a time, so an event must stay shorter
    // than that.
    events.push_back(nlohmann::json::parse(line));  // every line is one JSON value
  }
  std::vector<std::string> kinds;
  for (const auto& event : events) {
    kinds.push_back(event.at("event"));
  }
  // Start, PhaseStarted, the status text, two library messages, two progress positions and
  // PhaseEnded give one event each. StopClock and EndUpdate together add just the closing result.
  EXPECT_EQ(kinds, (std::vector<std::string>{"start", "phase", "status", "message", "message",
                                             "progress", "progress", "phase", "result"}));
  EXPECT_EQ(events[4].at("text"), "Write Page 0 failed 1, ACK=EC 00\nline two \xef\xbf\xbd");
  EXPECT_EQ(events[6].at("position"), 2);
  // Two of two pages, since totalPages was set to 2 before the view was built.
  EXPECT_EQ(events[6].at("percent"), 100);
  // The failure is appended to the last status text, so the phase that failed stays readable in
  // the closing line.
  EXPECT_EQ(events.back().at("status"), "F/W Updating... FAILED(-109)");
  EXPECT_EQ(events.back().at("exit_status"), 109);
  EXPECT_EQ(shown.statusText(), "F/W Updating... FAILED(-109)");

  const nlohmann::ordered_json entry = record.Line().ToJson();
  EXPECT_EQ(entry.at("phases").at(0).at("pages"), 2);
  // Comes from the text "Write Page 0 failed 1, ...", which the record classifies by its wording.
  EXPECT_EQ(entry.at("retries").at("bad_page"), 1);
  EXPECT_EQ(entry.at("result_name"), "PAGE_FAILED");
  std::fclose(out);
  std::fclose(err);
}

// The worker's calls, as a worker thread makes them, into a view whose output is read back.
class ConsoleRun {
 public:
  // The streams, state and loop exist before this body runs, so the view can be given references
  // to them. The order inside matters as well: the record's view wraps the console view and has to
  // be built second.
  explicit ConsoleRun(ConsoleOptions options) : out_(std::tmpfile()), err_(std::tmpfile()) {
    view_ = std::make_unique<ConsoleView>(state_, loop_, options, out_, err_);
    recorded_ = std::make_unique<RecordView>(*view_, state_, record_);
  }
  // This body runs before the members are destroyed, so the views outlive the streams for a
  // moment. A view must therefore not write from its destructor.
  ~ConsoleRun() {
    std::fclose(out_);
    std::fclose(err_);
  }
  // A copy would close the same two streams a second time, and its views would still point at the
  // state and loop of the object copied from.
  ConsoleRun(const ConsoleRun&) = delete;
  ConsoleRun& operator=(const ConsoleRun&) = delete;

  // Starts the view, runs `worker` on a thread of its own and the loop here until the end.
  // The worker's calls go through the record's view, as a station's unit has them.
  void Run(const std::function<void(UpdateView&)>& worker) {
    // Start is called before the thread exists, so whatever it prints comes ahead of the worker's
    // output.
    view_->Start("/x/IAP/IAP.ini", "");
    std::thread thread([&] { worker(*recorded_); });
    loop_.Run(std::chrono::milliseconds(60000), [this] { view_->Tick(); });
    // Once joined, the worker can write no more, so the tests read output, state and record
    // without locking.
    thread.join();
  }

  // Flushes first, so that buffered output is included, and rewinds, so that each call gives the
  // whole text from the beginning. That is why a test can ask for Out() several times, also inside
  // a failure message.
  static std::string Read(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
      text += buffer;
    }
    return text;
  }
  std::string Out() const { return Read(out_); }
  std::string Err() const { return Read(err_); }
  ConsoleView& View() { return *view_; }
  RunRecord Record() const { return record_.Line(); }
  // The operator stops the unit at once: its record line says so.
  void StopAtOnce() {
    // The page count reached so far goes into the record here, since no PhaseEnded will come to
    // close the phase.
    std::string error;
    EXPECT_TRUE(record_.StopAtOnce(state_.progressSteps.load(), error)) << error;
  }
  ViewLoop& Loop() { return loop_; }
  // What the worker writes and the view reads.
  RunState& State() { return state_; }

 private:
  std::FILE* out_;
  std::FILE* err_;
  RunState state_;
  ViewLoop loop_;
  UnitRecord record_{nullptr};
  std::unique_ptr<ConsoleView> view_;
  std::unique_ptr<RecordView> recorded_;
};

// Drops the newlines. A newline at the very end adds no empty last entry, so lines.back() is the
// last line printed; empty text gives an empty vector, on which back() must not be called.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Without a terminal: every phase text, the progress at most once a second by the view's
// clock, and the result with the pages.
TEST(ConsoleView, LinesWithoutATerminalComeAtMostOnceASecond) {
  // Starts at the clock's zero point and moves only in advance(), so the line times depend on the
  // worker's steps and not on the speed of the machine.
  std::chrono::steady_clock::time_point now{};  // moved by the worker only
  std::mutex mutex;
  ConsoleOptions options;
  options.display = Display::kLines;
  // The worker moves the clock while the view asks for the time, possibly from the loop's thread,
  // so both sides take the mutex.
  options.now = [&] {
    const std::lock_guard lock(mutex);
    return now;
  };
  const auto advance = [&](std::chrono::milliseconds by) {
    const std::lock_guard lock(mutex);
    now += by;
  };
  ConsoleRun run(options);
  run.State().totalPages = 40;
  run.Run([&](UpdateView& view) {
    run.State().result = 1;
    view.SetStatusText("Boot Code Downloading...");
    for (std::int32_t page = 1; page <= 20; ++page) {
      // The clock moves before the page is reported, so page n comes at n times 0.3 s: page 1 at
      // 0.3 s, page 5 at 1.5 s, page 9 at 2.7 s.
      advance(std::chrono::milliseconds(300));  // 3.3 pages a second
      run.State().progressSteps = page;
      view.SetProgressPosition(page);
    }
    view.SetStatusText("F/W Updating...");
    for (std::int32_t page = 21; page <= 40; ++page) {
      advance(std::chrono::milliseconds(50));
      run.State().progressSteps = page;
      view.SetProgressPosition(page);
    }
    view.StopClock();
    view.EndUpdate();
  });
  const std::vector<std::string> lines = SplitLines(run.Out());
  // Only progress lines hold " pages (", so the phase texts and the closing line, which ends in "
  // pages)", stay out. The time stamp is cut off as well. Percentages are rounded down: 5 of 40 is
  // 12.5 and shows as 12%.
  std::vector<std::string> progress;
  for (const std::string& line : lines) {
    if (line.find(" pages (") != std::string::npos) {
      progress.push_back(line.substr(line.find("] ") + 2));
    }
  }
  // Pages 1, 5, 9, 13, 17, 0.3 s each (1.2 s apart); then page 22, the first a whole second
  // after page 17 (page 21 came at 0.95 s); nothing more in the last second.
  EXPECT_EQ(progress, (std::vector<std::string>{
                          "Boot Code Downloading... 1/40 pages (2%), remaining 99:99:99",
                          "Boot Code Downloading... 5/40 pages (12%), remaining 99:99:99",
                          "Boot Code Downloading... 9/40 pages (22%), remaining 99:99:99",
                          "Boot Code Downloading... 13/40 pages (32%), remaining 99:99:99",
                          "Boot Code Downloading... 17/40 pages (42%), remaining 99:99:99",
                          "F/W Updating... 22/40 pages (55%), remaining 99:99:99"}))
      << run.Out();
  // The newline right after the text tells the phase's own line from the progress lines, which go
  // on with page figures.
  EXPECT_NE(run.Out().find("] Boot Code Downloading...\n"), std::string::npos);
  EXPECT_NE(run.Out().find("] F/W Updating...\n"), std::string::npos);
  // Twenty pages at 0.3 s make 6 s and twenty at 0.05 s one more, hence 00:00:07. The count reads
  // 40/40 although the last progress line stopped at page 22.
  EXPECT_EQ(lines.back(), "[00:00:07] Update done (result 1, 40/40 pages)");
}

// A failure: the failure text, then the library's last error and the next step; the same in
// the record.
TEST(ConsoleView, AFailureIsFollowedByTheLastErrorAndTheNextStep) {
  // Default options with temporary files as streams give the plain line display, as the expected
  // text shows.
  ConsoleRun run(ConsoleOptions{});
  run.State().totalPages = 3;
  run.Run([&run](UpdateView& view) {
    std::snprintf(run.State().iapParam.filePath, sizeof run.State().iapParam.filePath,
                  "IAP/fw.bin");
    view.PhaseStarted(Phase::kFirmware);
    view.SetStatusText("F/W Updating...");
    char busy[] = "Device /dev/hidraw3 is in use by another program";
    // Sent as an error, so this text is what both the closing lines and the record later quote as
    // the last error.
    view.LibraryMessage(busy, kMessageError);
    run.State().result = kResultDeviceBusy;
    view.PhaseEnded(Phase::kFirmware, kResultDeviceBusy);
    view.StopClock();
    view.EndUpdate();
  });
  const std::vector<std::string> lines = SplitLines(run.Out());
  // Guards the indexes below: with fewer than three lines, size() - 3 would wrap round to a huge
  // number.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3],
            "[00:00:00] F/W Updating... FAILED(-3) DEVICE_BUSY (result -3, 0/3 pages)");
  EXPECT_EQ(lines[lines.size() - 2],
            "  Last error: Device /dev/hidraw3 is in use by another program");
  EXPECT_EQ(lines[lines.size() - 1],
            "  Next step: another program holds the device: end it (another Burnbox or "
            "burnbox-cli on this device), then start again");
  const nlohmann::ordered_json entry = run.Record().ToJson();
  EXPECT_EQ(entry.at("result"), "busy");
  // Busy is the exception to the rule that a failure exits with its magnitude: -3 gives 75, not 3.
  EXPECT_EQ(entry.at("exit_status"), 75);
  EXPECT_EQ(entry.at("last_error"), "Device /dev/hidraw3 is in use by another program");
  EXPECT_NE(entry.at("next_step").get<std::string>().find("another program"), std::string::npos);
}

// A chip's last page that its check did not confirm, as the worker's message callback
// notes it: a pass says so on its closing line and in the record; on a strict station the
// failure names the chip beneath the failure text; JSON lines get an event for it, and the
// list in the result.
TEST(ConsoleView, AnUnconfirmedLastPageIsAWarningOrTheNamedCause) {
  // One row for each way the same two warnings can end: a pass, a failure on a strict station, and
  // a pass shown as JSON. The worker's calls are identical in all of them; only the result and the
  // display differ.
  struct Row {
    const char* name;
    Display display;
    std::int32_t result;
    std::vector<std::string> closing;  // the last lines of the output (kLines)
  };
  const Row rows[] = {
      {"Pass",
       Display::kLines,
       1,
       {"[00:00:00] Update done, with a warning: last page of slave 2 not confirmed (firmware "
        "phase, answer EC 00); last page of master not confirmed (firmware phase, no answer) "
        "(result 1, 3/3 pages)"}},
      {"Strict",
       Display::kLines,
       kResultLastPageUnconfirmed,
       {"[00:00:00] F/W Updating... FAILED(-131) LAST_PAGE_UNCONFIRMED (result -131, 3/3 pages)",
        "  Last page of slave 2 not confirmed (firmware phase, answer EC 00)",
        "  Last page of master not confirmed (firmware phase, no answer)",
        "  Next step: a chip did not confirm its last page, which this station's settings make a "
        "failure ([Station] LastPageMustConfirm=1): program the unit again; a chip that again "
        "leaves it unconfirmed needs checking"}},
      {"PassAsJson", Display::kJson, 1, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ConsoleOptions options;
    options.display = row.display;
    ConsoleRun run(options);
    run.State().totalPages = 3;
    run.Run([&run, &row](UpdateView& view) {
      UpdateJob job;
      job.run = &run.State();
      job.view = &view;
      job.phase = Phase::kFirmware;
      // OnLibraryMessage takes only a text and a kind, so it reaches the view through the job that
      // this scope sets up. The scope has to be a named object that lives past both messages; an
      // unnamed temporary would end on this line.
      const detail::MessageJobScope messages(job);
      view.PhaseStarted(Phase::kFirmware);
      view.SetStatusText("F/W Updating...");
      // The chip's name and the part after "ACK=" are picked out of this text: "slave 2" and "EC
      // 00".
      char slave2[] = "Last page of slave 2 not confirmed: ACK=EC 00";
      OnLibraryMessage(slave2, kMessageNotice);
      // An answer of "timeout" stays that word in the JSON and the record, while the text display
      // turns it into "no answer".
      char master[] = "Last page of master not confirmed: ACK=timeout";
      OnLibraryMessage(master, kMessageNotice);
      // Written straight to the state without a progress call, so the 3/3 in the closing line is
      // read from the state at the end.
      run.State().progressSteps = 3;
      run.State().result = row.result;
      view.PhaseEnded(Phase::kFirmware, row.result);
      view.StopClock();
      view.EndUpdate();
    });
    // The braces build an array of two objects: nlohmann's library takes a list whose elements are
    // all pairs starting with a string as an object, and other lists as arrays. The order is that
    // of the messages, slave 2 before master.
    const nlohmann::ordered_json unconfirmed = {
        {{"phase", "firmware"}, {"chip", "slave 2"}, {"answer", "EC 00"}},
        {{"phase", "firmware"}, {"chip", "master"}, {"answer", "timeout"}}};
    const nlohmann::ordered_json entry = run.Record().ToJson();
    EXPECT_EQ(entry.at("unconfirmed_last_page"), unconfirmed);
    // Success goes by the sign of the result alone. The warnings leave a pass a pass; the strict
    // row fails because its result is negative.
    EXPECT_EQ(entry.at("success"), row.result > 0);
    EXPECT_EQ(entry.at("exit_status"), ExitStatusFor(row.result));
    EXPECT_EQ(entry.at("result_name"), ResultName(row.result));
    EXPECT_EQ(entry.at("phases").at(0).at("result_name"), ResultName(row.result));
    const std::vector<std::string> lines = SplitLines(run.Out());
    if (row.display == Display::kLines) {
      ASSERT_GE(lines.size(), row.closing.size());
      // Compares only the tail, as many lines as the row gives: one for the pass, four for the
      // strict failure.
      EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(row.closing.size()),
                                         lines.end()),
                row.closing)
          << run.Out();
      // What follows reads the lines as JSON and applies to the last row only.
      continue;
    }
    std::vector<nlohmann::json> events;
    for (const std::string& line : lines) {
      events.push_back(nlohmann::json::parse(line));
    }
    std::vector<nlohmann::json> warnings;
    // Starts at 1 so that events[i - 1] exists; the view's start event comes first in any case.
    for (std::size_t i = 1; i < events.size(); ++i) {
      if (events[i].at("event") == "last_page_unconfirmed") {
        // Right after the library's message that it stands for.
        EXPECT_EQ(events[i - 1].at("event"), "message");
        EXPECT_EQ(events[i - 1].at("kind"), kMessageNotice);
        warnings.push_back(events[i]);
      }
    }
    EXPECT_EQ(warnings, (std::vector<nlohmann::json>{{{"event", "last_page_unconfirmed"},
                                                      {"phase", "firmware"},
                                                      {"chip", "slave 2"},
                                                      {"answer", "EC 00"}},
                                                     {{"event", "last_page_unconfirmed"},
                                                      {"phase", "firmware"},
                                                      {"chip", "master"},
                                                      {"answer", "timeout"}}}));
    EXPECT_EQ(events.back().at("event"), "result");
    EXPECT_EQ(events.back().at("success"), true);
    // Converted first, because the events are plain json and the expected value is ordered_json,
    // which are different types.
    EXPECT_EQ(events.back().at("unconfirmed_last_page"), nlohmann::json(unconfirmed));
  }
  EXPECT_EQ(ExitStatusFor(kResultLastPageUnconfirmed), 131);
}

// The record of a run that never started, and of runs the operator stopped.
TEST(RunRecord, SetupAndInterruptedRuns) {
  {
    ConsoleOptions options;
    options.display = Display::kJson;
    ConsoleRun run(options);
    // Built without a run: the one note, the settings path, the reason and the exit status are
    // handed in directly, so the entry has no phases.
    const RunRecord refusal = RefusalRecord({"MASTER_ADDR is \"0xZZ\", ..."}, "/x/IAP/IAP.ini", "",
                                            {}, "the reason", kExitConfig);
    run.View().Refused("the reason", kExitConfig);
    const nlohmann::json entry = nlohmann::json::parse(JsonLine(refusal.ToJson()));
    EXPECT_EQ(entry.at("result"), "setup");
    EXPECT_EQ(entry.at("success"), false);
    EXPECT_EQ(entry.at("exit_status"), 78);
    EXPECT_EQ(entry.at("reason"), "the reason");
    EXPECT_EQ(entry.at("notes").size(), 1u);
    EXPECT_TRUE(entry.at("phases").empty());
    EXPECT_EQ(run.Err(),
              "burnbox-cli: setup error: the reason\n"
              "burnbox-cli: Nothing was programmed: no device was touched.\n");
    // Parses the whole output as one value, which works only if Refused wrote a single event.
    // There is no start event either, as Start was not called.
    const nlohmann::json event = nlohmann::json::parse(run.Out());
    EXPECT_EQ(event.at("event"), "result");
    EXPECT_EQ(event.at("result"), "setup");
    EXPECT_EQ(event.at("exit_status"), 78);
  }
  {
    // Stopped between phases: the run ends as interrupted.
    ConsoleRun run(ConsoleOptions{});
    run.Run([&run](UpdateView& view) {
      view.PhaseStarted(Phase::kBootCode);
      view.SetStatusText("Boot Code Downloading...");
      run.State().result = 1;
      view.PhaseEnded(Phase::kBootCode, 1);
      // The phase has already ended with 1 when the run's result turns into an interruption. The
      // two are recorded apart: the phase keeps its 1, the run becomes -130, and nothing counts as
      // half-programmed because no phase was open.
      run.State().result = kResultInterrupted;
      view.StopClock();
      view.EndUpdate();
    });
    const nlohmann::ordered_json entry = run.Record().ToJson();
    EXPECT_EQ(entry.at("result"), "interrupted");
    EXPECT_EQ(entry.at("exit_status"), 130);
    EXPECT_EQ(entry.at("half_programmed"), false);
    EXPECT_EQ(entry.at("phases").at(0).at("result"), 1);
    EXPECT_NE(run.Out().find("Interrupted after \"Boot Code Downloading...\": the unit did not "
                             "pass (result -130"),
              std::string::npos)
        << run.Out();
  }
  {
    // Stopped at once in the middle of a phase: half-programmed, the phase unfinished.
    ConsoleRun run(ConsoleOptions{});
    // This worker sends neither PhaseEnded nor EndUpdate, as a run that is cut off would not. The
    // function it passes to Call therefore has to quit the loop itself, or Run would not return.
    run.Run([&run](UpdateView& view) {
      view.PhaseStarted(Phase::kFirmware);
      view.SetStatusText("F/W Updating...");
      run.State().progressSteps = 2;
      view.SetProgressPosition(2);
      // Sent through Call so that the view, the record and the loop are stopped on the loop's
      // thread, in this order. Quit comes last, so both have noted the stop before the loop ends.
      run.Loop().Call([&run] {
        run.View().StopAtOnce();
        run.StopAtOnce();
        run.Loop().Quit();
      });
    });
    const nlohmann::ordered_json entry = run.Record().ToJson();
    EXPECT_EQ(entry.at("result"), "interrupted");
    EXPECT_EQ(entry.at("half_programmed"), true);
    // JSON null marks a phase that began and got no result. Its two pages come from the progress
    // count handed over when the record was stopped.
    EXPECT_EQ(entry.at("phases").at(0).at("result"), nullptr);
    EXPECT_EQ(entry.at("phases").at(0).at("pages"), 2);
    EXPECT_NE(run.Err().find(kSecondSignalText), std::string::npos);
  }
}

// On a terminal the progress line fits its width: words give way, figures never do.
// A Windows console as a test sees it: the text it was given with the colour it was set to,
// and the screen that this draws, a cell per character.
class StandInConsole final : public ConsoleSink {
 public:
  bool IsConsole() const override { return true; }
  // Narrow enough that the long status with its note cannot stand in full beside the figures, so
  // the line has to be shortened.
  int Width() const override { return 50; }
  void Write(std::string_view text) override {
    // Stored with the colour in force at that moment, so the test can tell which write was the
    // coloured one.
    writes.push_back({colour, std::string(text)});
    for (std::size_t i = 0; i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      // The character's length in bytes, read from its first byte: ü begins with 0xC3 and takes
      // two, 中 begins with 0xE4 and takes three. This relies on each write holding whole UTF-8
      // characters; one split across two writes would become two wrong cells.
      const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      const std::string cell(text.substr(i, length));
      i += length;
      // A carriage return only moves the position and erases nothing, as on a real console. What a
      // longer line left behind stays visible until something is written over it.
      if (cell == "\r") {
        column = 0;
      } else if (cell == "\n") {
        screen.emplace_back();
        column = 0;
      } else {
        std::vector<std::string>& line = screen.back();
        // Grows the line if needed but does not shorten it: writing over the first cells of a long
        // line keeps the rest. A wide character takes one cell here, so this models the text shown
        // and not its columns.
        line.resize(std::max(line.size(), column + 1), " ");
        line[column++] = cell;
      }
    }
  }
  void SetColour(Colour to) override {
    colour = to;
    colours.push_back(to);
  }
  // The screen's lines, without the spaces at their ends.
  std::vector<std::string> Shown() const {
    std::vector<std::string> lines;
    for (const std::vector<std::string>& cells : screen) {
      std::string line;
      for (const std::string& cell : cells) {
        line += cell;
      }
      // For a line of spaces only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
      // result is an empty string.
      lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    }
    return lines;
  }

  struct Text {
    Colour colour;
    std::string text;
  };
  std::vector<Text> writes;
  std::vector<Colour> colours;
  Colour colour = Colour::kPlain;
  // Starts with one empty line, so back() is valid at the first write. Each newline adds another,
  // which is why finished output ends with an empty last line.
  std::vector<std::vector<std::string>> screen{{}};
  std::size_t column = 0;
};

// On a Windows console the progress line is redrawn with carriage returns and spaces, the
// closing line coloured with the console's own colours: no escape sequence reaches it, and
// UTF-8 text reaches it whole. A terminal gets the escape sequences, as bytes.
TEST(ConsoleView, AWindowsConsoleIsDrawnWithItsOwnCalls) {
  struct Row {
    const char* name;
    bool console;
    std::int32_t result;
    Colour colour;
    const char* closing;  // the closing line's start
  };
  const Row rows[] = {
      {"Pass", true, 1, Colour::kGreen, "Update done (result 1, 3/3 pages)"},
      {"Failure", true, -109, Colour::kRed, "F/W FAILED(-109)"},
      {"Terminal", false, 1, Colour::kGreen,
       "\n\033[32mUpdate done\033[0m (result 1, 3/3 pages)\n"},
  };
  // Mixes characters of one, two and three bytes, two of them wide, so that a cut or count made by
  // bytes would show.
  const std::string note = "Prüfung čtení 中文";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StandInConsole out;
    StandInConsole err;
    ConsoleOptions options;
    options.display = Display::kTerminal;
    options.verbose = true;
    options.terminalWidth = out.Width();
    // The clock stands still, so the times in the line do not depend on how fast the test runs.
    options.now = [] { return std::chrono::steady_clock::time_point{}; };
    // With the sinks set, the view must draw through them and leave the streams empty; without
    // them it writes bytes and escape sequences to the streams.
    if (row.console) {
      options.outConsole = &out;
      options.errConsole = &err;
    }
    ConsoleRun run(options);
    run.State().totalPages = 3;
    run.Run([&](UpdateView& view) {
      view.SetStatusText("Boot Code Downloading... " + note);
      run.State().progressSteps = 1;
      view.SetProgressPosition(1);
      view.SetStatusText("F/W");  // shorter: spaces clear what is left
      view.LibraryMessage(note.c_str(), kMessageNotice);
      run.State().progressSteps = 3;
      view.SetProgressPosition(3);
      run.State().result = row.result;
      view.StopClock();
      view.EndUpdate();
    });
    if (!row.console) {
      // rfind with position 0 is a test for a prefix. The carriage return and the erase sequence
      // come before the first progress text.
      EXPECT_EQ(run.Out().rfind("\r\033[K", 0), 0u) << run.Out();
      EXPECT_NE(run.Out().find(row.closing), std::string::npos) << run.Out();
      EXPECT_NE(run.Err().find("[notice] " + note + "\n"), std::string::npos) << run.Err();
      continue;
    }
    EXPECT_EQ(run.Out(), "");
    EXPECT_EQ(run.Err(), "");
    for (const StandInConsole* console : {&out, &err}) {
      for (const StandInConsole::Text& write : console->writes) {
        EXPECT_EQ(write.text.find('\033'), std::string::npos) << write.text;
      }
    }
    // Each refresh goes back to the line's start; the line ends only before the closing line.
    std::size_t closing = 0;
    // Afterwards, closing is the index of the first write with a newline. The write before it is
    // the last refresh of the progress line, and the one after it is the coloured closing text.
    while (closing < out.writes.size() &&
           out.writes[closing].text.find('\n') == std::string::npos) {
      EXPECT_EQ(out.writes[closing].text.front(), '\r') << out.writes[closing].text;
      ++closing;
    }
    ASSERT_LT(closing + 2, out.writes.size());
    EXPECT_EQ(out.writes[closing].text, "\n");
    EXPECT_EQ(out.writes[closing + 1].colour, row.colour);
    // Exactly two changes: the result's colour, then back to plain, so the operator's prompt does
    // not stay green or red.
    EXPECT_EQ(out.colours, (std::vector<Colour>{row.colour, Colour::kPlain}));
    EXPECT_EQ(out.writes.back().text.back(), '\n');
    const std::string& drawn = out.writes[closing - 1].text;
    const std::vector<std::string> shown = out.Shown();
    ASSERT_GE(shown.size(), 3u);
    // A refresh may hold several carriage returns, for instance to blank the line and go back.
    // Only the text after the last one should remain on the screen, with nothing left of the
    // longer line before it.
    EXPECT_EQ(shown[0], drawn.substr(drawn.rfind('\r') + 1));
    EXPECT_EQ(shown[0].rfind("F/W ", 0), 0u) << shown[0];
    EXPECT_EQ(shown[0].find("Boot"), std::string::npos) << shown[0];
    EXPECT_EQ(shown[1].rfind(row.closing, 0), 0u) << shown[1];
    EXPECT_EQ(shown.back(), "");
    // The notice went to the error console alone, with each character of the note intact; the
    // empty entry is the line after its newline.
    EXPECT_EQ(err.Shown(), (std::vector<std::string>{"[notice] " + note, ""}));
  }
  // Counts columns, not bytes: ü is two bytes but one column. In the next check č takes one column
  // and each Chinese character two, which makes 5.
  EXPECT_EQ(ConsoleColumns("Prüfung"), 7);
  EXPECT_EQ(ConsoleColumns("č中文"), 5);
}

// As the width falls the line gives things up in steps: first the long labels and part of the bar,
// then the end of the status, then the bar, the status and at last the labels. Percentage, pages
// and both times stay in every row.
TEST(ProgressLine, FitsTheWidthByShorteningWordsNeverFigures) {
  const ProgressFigures figures{"Boot Code Downloading...", 42, 61, 145, "00:01:05", "00:01:30"};
  struct Row {
    int width;
    std::string line;
  };
  const Row rows[] = {
      {200,
       "Boot Code Downloading... [##########..............]  42% 61/145  elapsed 00:01:05  "
       "remaining 00:01:30"},
      {79, "Boot Code Downloading... [####......]  42% 61/145  el 00:01:05  left 00:01:30"},
      {70, "Boot Code Download. [####......]  42% 61/145 el 00:01:05 left 00:01:30"},
      {50, "Boot Code D.  42% 61/145 el 00:01:05 left 00:01:30"},
      {40, " 42% 61/145 el 00:01:05 left 00:01:30"},
      {20, " 42% 61/145 00:01:05 00:01:30"},
  };
  for (const Row& row : rows) {
    const std::string line = FitProgressLine(figures, row.width);
    EXPECT_EQ(line, row.line) << row.width;
    for (const char* figure : {"42%", "61/145", "00:01:05", "00:01:30"}) {
      EXPECT_NE(line.find(figure), std::string::npos) << row.width << ": " << figure;
    }
    // The bare figures need 29 characters, so at width 20 the line is longer than asked for. The
    // text in these rows is ASCII, so size() equals the columns.
    if (row.width >= 40) {
      EXPECT_LE(static_cast<int>(line.size()), row.width);
    }
  }
  // A cut never splits a character.
  ProgressFigures umlaut = figures;
  // At this width the plain status kept 18 characters before its dot. Here 17 are kept: the ü that
  // comes next takes two bytes and is dropped whole instead of being cut in half.
  umlaut.status = "Boot Code Downloaüng...";
  EXPECT_EQ(FitProgressLine(umlaut, 70),
            "Boot Code Downloa. [####......]  42% 61/145 el 00:01:05 left 00:01:30");
}

// The worker's waits end early once a stop is asked for.
TEST(StopRequest, CutsAWaitShort) {
  StopRequest stop;
  EXPECT_FALSE(stop.Requested());
  std::thread asker([&stop] { stop.Request(); });
  // Either thread may get there first, so Pause has to return both when the request comes during
  // the wait and when it was made before. Otherwise the test would take an hour.
  stop.Pause(std::chrono::hours(1));
  asker.join();
  EXPECT_TRUE(stop.Requested());
  // A request stays in force: once made, it cuts short later waits too.
  stop.Pause(std::chrono::hours(1));  // returns at once
}

// The time stamps of logs and records hold past January 2038, where a 32-bit time_t (the
// i686 Windows C library's own) wraps. Noon UTC is the same day in every time zone.
TEST(Timestamps, HoldPastTheYear2038) {
  // The days are given without their last digit, because the local date may differ by one from
  // UTC's. 2040-06-13 at noon is the 12th, 13th or 14th depending on the zone, and each of them
  // begins "2040-06-1".
  struct Case {
    std::int64_t secondsSinceEpoch;
    const char* day;
  };
  const Case cases[] = {
      {1'750'000'000, "2025-06-1"},  // 2025-06-15 15:06 UTC
      {2'147'483'647, "2038-01-1"},  // the last second a 32-bit time_t holds
      {2'223'201'600, "2040-06-1"},  // 2040-06-13 12:00 UTC
      {4'118'299'200, "2100-07-0"},  // 2100-07-03 12:00 UTC
  };
  for (const Case& c : cases) {
    const WallTime when{std::chrono::seconds(c.secondsSinceEpoch)};
    // Nine characters reach up to the tens digit of the day, as in "2025-06-1". Both stamps must
    // begin with the date in this form.
    EXPECT_EQ(LogTimestamp(when).substr(0, 9), c.day) << c.secondsSinceEpoch;
    EXPECT_EQ(IsoTimestamp(when).substr(0, 9), c.day) << c.secondsSinceEpoch;
    // The offset from UTC as digits, on Windows too (whose %z is the zone's name).
    EXPECT_TRUE(std::regex_match(IsoTimestamp(when),
                                 std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                            "[+-][0-9]{4}")))
        << IsoTimestamp(when);
  }
}

// A positive result gives 0 and a negative one its magnitude, at most 255. The cap matters because
// POSIX passes on only the low eight bits: 256 would arrive as 0 and read as success. The smallest
// 32-bit value has no positive counterpart, so it cannot simply be negated.
TEST(ExitStatus, IsTheMagnitudeOfAFailure) {
  const std::pair<std::int32_t, int> rows[] = {
      {1, 0},      {2, 0},
      {-2, 2},     {-109, 109},
      {-203, 203}, {0, 1},  // a failure never reads as success
      {-256, 255}, {std::numeric_limits<std::int32_t>::min(), 255},
      {-3, 75},  // a busy device: try again once the other program let go of it
      {-130, 130},
  };
  for (const auto& [result, status] : rows) {
    EXPECT_EQ(ExitStatusFor(result), status) << result;
  }
}

// The first four rows are retries, one of each kind. The other three are near misses: an ordinary
// page message, the final giving up after retries, and an ACK error that resembles the bad-page
// text but has another wording.
TEST(RunRecord, TellsRetriesFromTheLibrarysTexts) {
  const std::tuple<const char*, int, RetryKind> rows[] = {
      {"Write Page 3 failed 2, ACK=EC 00", kMessageError, RetryKind::kBadPage},
      {"WRITE_PAGE_ACK_TIMEOUT_AND_RETRY", kMessageNotice, RetryKind::kWritePageTimeout},
      {"~~~~> Retry Run IAP (1)", kMessageInfo, RetryKind::kRunIap},
      {"Retry 0x0b connection", kMessageInfo, RetryKind::kReconnect},
      {"Write Page: 0X40", kMessageInfo, RetryKind::kNone},
      {"Programming Fail, exceed 5 times!", kMessageError, RetryKind::kNone},
      {"Write page 3 ACK (E4) error", kMessageError, RetryKind::kNone},
  };
  for (const auto& [text, kind, expected] : rows) {
    EXPECT_EQ(ClassifyRetry(text, kind), expected) << text;
  }
}

// Builds a small copy of the parts of /sys and /dev that the listing reads, under a temporary
// directory, so the tests need no hardware and no special rights. It holds one device of another
// vendor and two of vendor 1209.
class DeviceListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's trees.
    root_ =
        std::filesystem::temp_directory_path() / ("burnbox-hidraw-" + std::to_string(::getpid()));
    tree_.sysClassHidraw = (root_ / "sys").string();
    tree_.dev = (root_ / "dev").string();
    // Add creates the directories below the sysfs part only, so the one for the nodes has to exist
    // before the first call.
    std::filesystem::create_directories(tree_.dev);
    Add("hidraw0", "HID_ID=0003:0000046D:0000C52B\n", flashlink::sim::TouchScreenDescriptor());
    // HID_ID holds bus, vendor and product in hex. hidraw12 is added before hidraw3, and sorts
    // before it as text too, so a listing by number has to sort on purpose.
    Add("hidraw12", "HID_ID=0003:00001209:00000C10\n",
        flashlink::sim::VendorDescriptorWithIds(3, 2));
    // HID_ID stands on the second line here, so the reader must look for the key and not just take
    // the first line.
    Add("hidraw3", "DRIVER=hid-generic\nHID_ID=0003:00001209:0000000B\n",
        flashlink::sim::VendorDescriptorWithoutIds());
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Can be called again for a name that exists: the files are opened for writing afresh, so the
  // new contents replace the old. One test swaps hidraw12's descriptor this way.
  void Add(const std::string& name, const std::string& uevent,
           const std::vector<std::uint8_t>& descriptor) {
    const std::filesystem::path device =
        std::filesystem::path(tree_.sysClassHidraw) / name / "device";
    std::filesystem::create_directories(device);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before any listing reads it.
    std::ofstream(device / "uevent") << uevent;
    std::ofstream(device / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(descriptor.data()),
               static_cast<std::streamsize>(descriptor.size()));
    // An empty ordinary file is enough for a node, as the tests take the report descriptor from
    // the sysfs part.
    std::ofstream(std::filesystem::path(tree_.dev) / name) << "";
  }

  std::filesystem::path root_;
  flashlink::HidrawRoots tree_;
};

// What --device can choose a device by shows on its line: its serial number and USB port.
TEST_F(DeviceListingTest, ShowsTheSerialNumberAndTheUsbPort) {
#ifdef _WIN32
  GTEST_SKIP() << "hidraw's nodes and sysfs tree: Linux only";
#endif
  // Laid out as sysfs has it: the USB device "1-1.4", below it its interface "1-1.4:1.0", and
  // below that the HID device. The port is the name of the first of these.
  const std::filesystem::path usbDevice = root_ / "devices" / "usb1" / "1-1" / "1-1.4";
  const std::filesystem::path hidDevice = usbDevice / "1-1.4:1.0" / "0003:1209:0C10.0001";
  // Only the parent is created, because the rename below moves the existing directory to the last
  // name itself.
  std::filesystem::create_directories(hidDevice.parent_path());
  const std::filesystem::path link =
      std::filesystem::path(tree_.sysClassHidraw) / "hidraw12" / "device";
  // hidraw12's device directory moves into the USB tree and a link takes its place. The path to
  // the port is then found only by following that link.
  std::filesystem::rename(link, hidDevice);
  std::filesystem::create_directory_symlink(hidDevice, link);
  std::ofstream(hidDevice / "uevent") << "HID_ID=0003:00001209:00000C10\nHID_UNIQ=A1B2\n";
  // Passed twice: the first predicate says whether a node may be opened, the second whether
  // another program holds it. Both interfaces therefore count as held.
  const auto everyone = [](const std::string&) { return true; };
  const std::vector<HidInterface> found = ListVendorInterfaces(0x1209, tree_, everyone, everyone);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].serial, "A1B2");
  EXPECT_EQ(found[1].usbPort, "1-1.4");
  // hidraw3's device is still a plain directory with no USB device above it, so its port stays
  // empty.
  EXPECT_EQ(found[0].usbPort, "");
  const std::string listing = DescribeInterfaces(found, 0x1209);
  EXPECT_NE(listing.find("hidraw12  1209:0c10  serial A1B2  port 1-1.4  input"), std::string::npos)
      << listing;
  EXPECT_NE(listing.find("IN USE by another program"), std::string::npos);
}

TEST_F(DeviceListingTest, ListsTheVendorsInterfacesAndWhoMayOpenThem) {
#ifdef _WIN32
  GTEST_SKIP() << "hidraw's nodes and sysfs tree: Linux only";
#endif
  // Only the node ending in "hidraw3" is refused; hidraw12 can still be opened.
  const auto closedBridge = [](const std::string& node) { return !node.ends_with("hidraw3"); };
  const std::vector<HidInterface> found = ListVendorInterfaces(0x1209, tree_, closedBridge);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].node, tree_.dev + "/hidraw3");  // by number: 3 before 12
  EXPECT_EQ(found[0].productId, 0x0b);
  EXPECT_FALSE(found[0].accessible);
  ASSERT_TRUE(found[0].descriptor);
  EXPECT_EQ(found[0].descriptor->caps.inputReportLength, 65u);
  EXPECT_EQ(found[0].descriptor->caps.outputReportLength, 65u);
  EXPECT_EQ(found[1].productId, 0x0c10);
  EXPECT_TRUE(found[1].accessible);
  EXPECT_TRUE(found[1].descriptor->usesReportIds);

  const std::string listing = DescribeInterfaces(found, 0x1209);
  EXPECT_NE(listing.find("hidraw3  1209:000b  input 65 bytes, output 65 bytes  CANNOT OPEN"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("1209:0c10"), std::string::npos);

  // The advice names just the node that could not be opened and offers a udev rule for its vendor.
  // hidraw12 opens, so it must not appear.
  const std::string advice = NoDeviceAdvice(found, 0x1209);
  EXPECT_NE(advice.find("cannot open: " + tree_.dev + "/hidraw3 (1209:000b)"), std::string::npos)
      << advice;
  EXPECT_NE(advice.find("ATTRS{idVendor}==\"1209\""), std::string::npos);
  EXPECT_EQ(advice.find("hidraw12"), std::string::npos);

  const auto everyone = [](const std::string&) { return true; };
  // With every node open to the user, access is no longer the cause, so the advice turns to the
  // settings.
  EXPECT_NE(NoDeviceAdvice(ListVendorInterfaces(0x1209, tree_, everyone), 0x1209)
                .find("none matched the settings"),
            std::string::npos);
  EXPECT_TRUE(ListVendorInterfaces(0x04d8, tree_, everyone).empty());
  EXPECT_NE(NoDeviceAdvice({}, 0x04d8).find("No HID interface of vendor 04d8"), std::string::npos);
}

TEST_F(DeviceListingTest, ShowsEachCollectionAndWhatAnUpdateTakes) {
#ifdef _WIN32
  GTEST_SKIP() << "hidraw's nodes and sysfs tree: Linux only";
#endif
  // One interface of the touch device, its touch collections first; its IAP product beside.
  Add("hidraw12", "HID_ID=0003:00001209:00000C10\n",
      flashlink::sim::TouchScreenWithVendorDescriptor(3, 2));
  const auto everyone = [](const std::string&) { return true; };
  const auto nobody = [](const std::string&) { return false; };
  const std::string node = tree_.dev + "/hidraw12";
  // One node with several collections gets a line for each, numbered from 1 in the order of the
  // descriptor. Only the third carries reports both ways, and the hint names its report numbers.
  const std::string listing =
      DescribeInterfaces(ListVendorInterfaces(0x1209, tree_, everyone, nobody), 0x1209);
  const std::string expected =
      tree_.dev + "/hidraw3  1209:000b  input 65 bytes, output 65 bytes  can open" +
      "  <- an update takes this one\n" + node +
      "  1209:0c10  3 collections, each an interface of its own, numbered reports  can open\n" +
      "  " + node + "#1  usage 000d:0004  input 7 bytes, output 0 bytes\n" + "  " + node +
      "#2  usage 0001:0002  input 6 bytes, output 0 bytes\n" + "  " + node +
      "#3  usage ff00:0001  input 65 bytes, output 65 bytes" +
      "  <- an update takes this one (report 3 out, report 2 in)\n";
  EXPECT_EQ(listing, expected);
}

// The listing over a HID backend that shows each collection as an interface of its own, as
// Windows does: a station with two boards, one of them held by another program, and the
// touch device in both of its modes on one USB port.
TEST(DeviceListing, ListsEachInterfaceThatTheBackendShows) {
  namespace sim = flashlink::sim;
  // Takes the place of the system's HID backend, so this listing also runs where there is no
  // hidraw.
  sim::SimulatedPlatform platform(std::make_shared<flashlink::SteadyClock>());
  // Returns what AddInterface gives for the interface, which the test needs later to mark one
  // board as held.
  const auto add = [&](const std::string& path, std::uint16_t vendor, std::uint16_t product,
                       std::vector<std::uint8_t> descriptor, const std::string& serial,
                       const std::string& port) {
    sim::InterfaceSpec spec;
    spec.path = path;
    spec.vendorId = vendor;
    spec.productId = product;
    spec.reportDescriptor = std::move(descriptor);
    spec.serial = serial;
    spec.usbPort = port;
    return platform.AddInterface(std::move(spec));
  };
  const std::string portA = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)";
  const std::string portB = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)";
  const std::string portTouch = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(4)";
  // Another vendor's interface, which the listing must leave out: six are added and five found, so
  // the indexes below start at board A.
  add("\\\\?\\hid#mouse", 0x046d, 0xc52b, sim::TouchScreenDescriptor(), "", "");
  add("\\\\?\\hid#a", 0x1209, 0x0b, sim::VendorDescriptorWithoutIds(), "BRD-A", portA);
  const auto held =
      add("\\\\?\\hid#b", 0x1209, 0x0b, sim::VendorDescriptorWithoutIds(), "BRD-B", portB);
  // The touch device as two interfaces: this one has only output report 3, the next only input
  // report 2. An update needs both, so the listing marks one for writing and the other for
  // reading.
  add("\\\\?\\hid#touch&col01", 0x1209, 0x0c10, sim::VendorDescriptorWithIds(3, std::nullopt),
      "TCH-1", portTouch);
  add("\\\\?\\hid#touch&col02", 0x1209, 0x0c10, sim::VendorDescriptorWithIds(std::nullopt, 2),
      "TCH-1", portTouch);
  // Shares the touch device's port and has no serial number, so its line leaves the serial out. It
  // also gets no update hint, unlike board A with the same product id.
  add("\\\\?\\hid#iap", 0x1209, 0x0b, sim::VendorDescriptorWithoutIds(), "", portTouch);
  platform.SetHeldElsewhere(held, true);

  const std::vector<HidInterface> found = ListVendorInterfaces(0x1209, platform);
  ASSERT_EQ(found.size(), 5u);
  // Index 1 is board B. Its report lengths cannot be learned while it is held, and the listing
  // says so instead of showing zeros.
  EXPECT_TRUE(found[1].busy);
  EXPECT_EQ(platform.OpenHandleCount(), 0);  // each opened for a moment only
  const std::string expected =
      "\\\\?\\hid#a  1209:000b  serial BRD-A  port " + portA +
      "  input 65 bytes, output 65 bytes  can open  <- an update takes this one\n" +
      "\\\\?\\hid#b  1209:000b  serial BRD-B  port " + portB +
      "  report lengths unknown while it is held  can open, IN USE by another program\n" +
      "\\\\?\\hid#touch&col01  1209:0c10  serial TCH-1  port " + portTouch +
      "  input 0 bytes, output 65 bytes, numbered reports  can open"
      "  <- an update writes here (report 3)\n" +
      "\\\\?\\hid#touch&col02  1209:0c10  serial TCH-1  port " + portTouch +
      "  input 65 bytes, output 0 bytes, numbered reports  can open"
      "  <- an update reads here (report 2)\n" +
      "\\\\?\\hid#iap  1209:000b  port " + portTouch +
      "  input 65 bytes, output 65 bytes  can open\n";
  EXPECT_EQ(DescribeInterfaces(found, 0x1209), expected);
  const std::string advice = NoDeviceAdvice(found, 0x1209);
  EXPECT_NE(advice.find("in use by another program: \\\\?\\hid#b (1209:000b)"), std::string::npos)
      << advice;
  EXPECT_TRUE(ListVendorInterfaces(0x04d8, platform).empty());
}

// Another program's hold is a lock on a hidraw node: Linux only.
#ifndef _WIN32
TEST_F(DeviceListingTest, NamesNodesThatAnotherProgramHolds) {
  const std::string bridge = tree_.dev + "/hidraw3";
  const auto everyone = [](const std::string&) { return true; };
  // The state before the lock, so that the busy mark further down can only come from the lock.
  // Index 0 is hidraw3, as the list goes by number.
  EXPECT_FALSE(ListVendorInterfaces(0x1209, tree_, everyone)[0].busy);
  // Another program holds the bridge's node as the library does.
  const int held = ::open(bridge.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // flock belongs to the opened file, not to the process, so a second open in this same process
  // meets the lock just as another program's would. LOCK_NB makes a conflict fail at once instead
  // of hanging the test.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // Taken while the descriptor is still open: closing it releases the lock.
  const std::vector<HidInterface> found = ListVendorInterfaces(0x1209, tree_, everyone);
  ::close(held);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(found[0].busy);
  EXPECT_FALSE(found[1].busy);
  EXPECT_NE(DescribeInterfaces(found, 0x1209).find("can open, IN USE by another program"),
            std::string::npos);
  const std::string advice = NoDeviceAdvice(found, 0x1209);
  EXPECT_NE(advice.find("in use by another program: " + bridge + " (1209:000b)"), std::string::npos)
      << advice;
  // The node can be opened and is merely in use, so a rule about access rights would send the
  // reader the wrong way.
  EXPECT_EQ(advice.find("udev"), std::string::npos);
}
#endif

// Loads a file with three keys and checks each layer of the dump: the text as written, the number
// read from it, and the value that the parameters ended up with.
TEST(SettingsDump, EachKeyWithItsTextAndWhatItGave) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("burnbox-dump-" + std::to_string(::getpid()) + ".ini");
  // Binary mode keeps the line ends as given, with one carriage return each on every platform. The
  // loader has to strip it, or "-3" would carry it along in its text.
  std::ofstream(file, std::ios::binary)
      << "[IAP]\r\nREK_DELAY_TIME=-3\r\nFW_FILE_PATH=IAP\\fw.bin\r\nMASTER_ADDR=20\r\n";
  CIIapParam param;
  const LoadedSettings settings = LoadSettings(file, param);
  // Removed as soon as it is loaded, so a failing check leaves no file behind.
  std::filesystem::remove(file);
  const nlohmann::json dump = nlohmann::json::parse(JsonLine(SettingsAsJson("f", settings, param)));
  const auto& keys = dump.at("settings");
  // All keys are listed, not just the three in the file. The others show their default text and
  // from_file false, as Update_FW does below.
  ASSERT_EQ(keys.size(), 15u);
  EXPECT_EQ(keys.at("REK_DELAY_TIME").at("text"), "-3");
  EXPECT_EQ(keys.at("REK_DELAY_TIME").at("number"), -3);
  // The number stays -3 as read, while the delay that takes effect is 0, and doRek is still true.
  EXPECT_EQ(keys.at("REK_DELAY_TIME").at("value").at("rekDelayMs"), 0);
  EXPECT_EQ(keys.at("REK_DELAY_TIME").at("value").at("doRek"), true);
#ifdef _WIN32
  EXPECT_EQ(keys.at("FW_FILE_PATH").at("value").at("firmwarePath"), "IAP\\fw.bin");
#else
  EXPECT_EQ(keys.at("FW_FILE_PATH").at("value").at("firmwarePath"), "IAP/fw.bin");
#endif
  // The address is read as hex without a prefix: "20" gives 0x20, which is 32.
  EXPECT_EQ(keys.at("MASTER_ADDR").at("number"), 0x20);
  EXPECT_EQ(keys.at("Update_FW").at("from_file"), false);
  EXPECT_EQ(keys.at("Update_FW").at("text"), "0");
  EXPECT_EQ(dump.at("notes").size(), 1u);
}

}  // namespace
}  // namespace burnbox::cli
