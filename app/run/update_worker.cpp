#include "app/run/update_worker.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/run/page_count.h"

namespace burnbox {
namespace {

// The only process-wide value of the program: the library's message callback is a plain
// function and finds the running job through it.
std::atomic<UpdateJob*> g_messageJob{nullptr};

}  // namespace

const char* ResultName(ResultCode result) {
  if (result == kResultInterrupted) {
    return "INTERRUPTED";
  }
  if (result == kResultPageCountMismatch) {
    return "PAGE_COUNT_MISMATCH";
  }
  if (result == kResultLastPageUnconfirmed) {
    return "LAST_PAGE_UNCONFIRMED";
  }
  return FlashlinkResultName(result);
}

std::optional<UnconfirmedLastPage> ParseLastPageUnconfirmed(std::string_view text, int kind) {
  // The library's text around its two fields: "<before><chip><between><answer>".
  // (Worked out at run time: the undefined-behaviour sanitizer's build takes none of it as a
  // constant.)
  const std::string_view format = kFlashlinkLastPageUnconfirmed;
  const std::size_t chipField = format.find("%s");
  const std::size_t answerField =
      chipField == std::string_view::npos ? chipField : format.find("%s", chipField + 2);
  if (answerField == std::string_view::npos || answerField + 2 != format.size()) {
    return std::nullopt;
  }
  const std::string_view before = format.substr(0, chipField);
  const std::string_view between = format.substr(chipField + 2, answerField - chipField - 2);
  if (kind != kMessageNotice || !text.starts_with(before)) {
    return std::nullopt;
  }
  const std::size_t end = text.find(between, before.size());
  if (end == std::string_view::npos || end == before.size()) {
    return std::nullopt;
  }
  UnconfirmedLastPage page;
  page.chip = std::string(text.substr(before.size(), end - before.size()));
  page.answer = std::string(text.substr(end + between.size()));
  return page;
}

void OnLibraryMessage(char* text, int kind) {
  UpdateJob* job = g_messageJob.load();
  if (job == nullptr) {
    return;
  }
  if (std::optional<UnconfirmedLastPage> page = ParseLastPageUnconfirmed(text, kind)) {
    page->phase = job->phase;
    job->run->unconfirmedLastPages.push_back(std::move(*page));
  }
  UpdateView* view = job->view;
  if (view != nullptr) {
    const std::string& copy = job->activeImagePath;
    const std::string_view message(text);
    if (const std::size_t at = copy.empty() ? std::string_view::npos : message.find(copy);
        at != std::string_view::npos) {
      std::string named(message);
      named.replace(at, copy.size(), job->activeStationPath);
      view->LibraryMessage(named.c_str(), kind);
    } else {
      view->LibraryMessage(text, kind);
    }
  }
  // Only progress steps move the display; the other texts are for logs.
  if (kind != kMessageProgress) {
    return;
  }
  const std::int32_t steps = job->run->progressSteps.fetch_add(1) + 1;
  if (view != nullptr) {
    view->SetProgressPosition(steps);
  }
}

void RunPhase(CFlashlink& lib, RunState& run) {
  RunPhaseOn(lib, run);
}

std::uint32_t UpdateWorker(UpdateJob* job) {
  return RunUpdateOn<CFlashlink>(*job);
}

namespace detail {

void SetFilePath(CIIapParam& param, const std::string& path) {
  // The settings give at most 511 characters, so the path always fits.
  std::snprintf(param.filePath, sizeof param.filePath, "%s", path.c_str());
}

void SetMessageJob(UpdateJob* job) {
  g_messageJob.store(job);
}

FlashlinkFailure LastLibraryFailure() {
  FlashlinkFailure failure{};
  failure.size = sizeof failure;
  if (FlashlinkLastFailure(&failure) != 1) {
    failure = FlashlinkFailure{};
    failure.size = sizeof failure;
    failure.chip = -1;
  }
  return failure;
}

std::int32_t BeginProgramming(UpdateJob& job, const PhaseImage& image,
                              const std::string& stationPath) {
  RunState& run = *job.run;
  run.phaseFile = stationPath;
  job.activeStationPath = stationPath;
  job.activeImagePath = image.path;
  SetFilePath(run.iapParam, image.path.empty() ? stationPath : image.path);
  return run.progressSteps.load();
}

void EndProgramming(UpdateJob& job, const PhaseImage& image, std::int32_t stepsBefore) {
  RunState& run = *job.run;
  job.activeImagePath.clear();
  if (run.result <= 0 || image.pages < 0) {
    return;
  }
  const std::int64_t expected = PhaseSteps(image.pages, run.iapParam);
  const std::int64_t reported = run.progressSteps.load() - stepsBefore;
  if (reported != expected) {
    // The library called it done, but not every page of the checked file reached every chip
    // (or more were reported than it holds): this unit is not what was checked.
    run.result = kResultPageCountMismatch;
  }
}

ResultCode Wait(UpdateJob& job, std::chrono::milliseconds wait) {
  if (job.device == nullptr) {
    job.pause(wait);
    return kResultOk;
  }
  return job.device->Wait(wait, job.pause,
                          [&job] { return job.stopRequested && job.stopRequested(); });
}

std::string BootCodeWaitText(std::int32_t seconds) {
  char text[64];
  std::snprintf(text, sizeof text, kBootCodeWaitStatus, seconds);
  return text;
}

}  // namespace detail

}  // namespace burnbox
