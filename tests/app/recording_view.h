// A view that writes down what the worker shows, in order, with the clock's time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/run/run_state.h"
#include "app/run/update_view.h"

namespace burnbox::testing {

class RecordingView : public UpdateView {
 public:
  // `log` receives "status:<text>", "stop" and "end"; `now` gives the time of each. The
  // result at the end is read from `run`.
  RecordingView(const RunState& run, std::vector<std::string>& log,
                std::function<long long()> now = {})
      : run_(run), log_(log), now_(std::move(now)) {}

  void SetStatusText(const std::string& text) override {
    log_.push_back("status:" + text);
    statusTimes.push_back(now_ ? now_() : 0);
  }
  void SetProgressPosition(std::int32_t position) override { positions.push_back(position); }
  void StopClock() override { log_.push_back("stop"); }
  void EndUpdate() override {
    log_.push_back("end");
    resultAtEnd = run_.result;
  }
  void LibraryMessage(const char* text, int kind) override {
    messages.push_back(std::to_string(kind) + " " + text);
  }
  void PhaseEnded(Phase /*phase*/, ResultCode /*result*/) override {
    phaseEndTimes.push_back(now_ ? now_() : 0);
  }

  std::vector<long long> statusTimes;
  std::vector<std::int32_t> positions;
  std::vector<std::string> messages;
  std::vector<long long> phaseEndTimes;
  std::int32_t resultAtEnd = 0;

 private:
  const RunState& run_;
  std::vector<std::string>& log_;
  std::function<long long()> now_;
};

}  // namespace burnbox::testing
