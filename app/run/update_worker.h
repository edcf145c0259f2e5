// The update worker: the program's one background thread. It runs the whole update once,
// without input: the boot-code phase, the firmware phase and the recalibration, each one
// full cycle of SetParams, Connect, bridge set-up, Execute, bridge release and disconnect
// on one library object. It tells the view what runs and, at the end, that the run ended;
// the outcome is the run state's result.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Flashlink.h"
#include "app/run/run_state.h"
#include "app/run/update_view.h"
#include "app/settings/settings.h"

namespace burnbox {

inline constexpr char kBootCodeStatus[] = "Boot Code Downloading...";
inline constexpr char kBootCodeWaitStatus[] = "Boot Code Updating...(Wait %d s)";
inline constexpr char kFirmwareStatus[] = "F/W Updating...";
inline constexpr char kRekStatus[] = "ReK...";

// The outcome of a run that the operator stopped (Ctrl+C or SIGTERM at the console): not a
// code of the library's. Its magnitude is the exit status of such a run.
inline constexpr ResultCode kResultInterrupted = -130;
// The outcome of a phase in which a chip's last page went unconfirmed by its check answer,
// on a station whose settings make that a failure ([Station] LastPageMustConfirm=1); the
// library itself passes such a page.
inline constexpr ResultCode kResultLastPageUnconfirmed = -131;
// A programming phase that the library called a success, but whose progress steps differ
// from the pages the checked file gives its chips: the unit is not what was checked.
inline constexpr ResultCode kResultPageCountMismatch = -132;

// FlashlinkResultName, and "INTERRUPTED" for a stopped run.
const char* ResultName(ResultCode result);

// The chip and the answer of the library's notice of a last page that its check did not
// confirm (kFlashlinkLastPageUnconfirmed); none for every other message. The phase is left
// at its default.
std::optional<UnconfirmedLastPage> ParseLastPageUnconfirmed(std::string_view text, int kind);

// What the library programs in a phase: the path it opens (a private copy of the checked
// file) and the whole pages the check found there. Empty path: the settings' own path, with
// no page count to hold the phase to.
struct PhaseImage {
  std::string path;
  std::int32_t pages = -1;
};

// Holds a run's phases to the device that its first phase connected to: a station's unit is
// one device from its first phase to its last. The worker asks it around each phase and for
// its waits; a result of 0 or less ends the run with it (nothing is written to a device that
// is not the unit's).
class PhaseDevice {
 public:
  virtual ~PhaseDevice() = default;
  // Before a phase connects: kResultOk, or why it must not start.
  virtual ResultCode BeforeConnect(Phase phase) = 0;
  // The phase's Connect opened a device: kResultOk, or why nothing may be written to it.
  virtual ResultCode Connected() = 0;
  // The phase's library calls are over, with `result`: that result, or why the unit fails
  // all the same.
  virtual ResultCode PhaseDone(Phase phase, ResultCode result) = 0;
  // One of the worker's waits, through `pause` (the front end's); it ends early once
  // `stopping` says so. kResultOk, or why the unit ended during it.
  virtual ResultCode Wait(std::chrono::milliseconds wait,
                          const std::function<void(std::chrono::milliseconds)>& pause,
                          const std::function<bool()>& stopping) = 0;
};

// What the worker needs: the phases, the run's state, the view and the waits.
struct UpdateJob {
  PhaseSettings phases;
  // The parameter record, the outcome and the progress count of the run.
  RunState* run = nullptr;
  UpdateView* view = nullptr;
  // The worker's two waits (after the boot code, before the recalibration). A plain sleep
  // in the program; the virtual clock in tests. A wait may end early once a stop was asked
  // for: nothing is on its way to a chip during it.
  std::function<void(std::chrono::milliseconds)> pause;
  // Whether the operator asked the run to stop; empty: never. The library's calls cannot
  // be cut short without leaving a chip half-written, so a phase that runs always ends;
  // no phase (and no wait for one) starts after the stop was asked for, and the run ends
  // as kResultInterrupted.
  std::function<bool()> stopRequested;
  PhaseImage bootCode{};
  PhaseImage firmware{};
  // The phase's image and the station's file that it copies, while the phase runs: the
  // library's messages name the station's file, never the copy.
  std::string activeImagePath{};
  std::string activeStationPath{};
  // A phase in which a chip's last page went unconfirmed ends as kResultLastPageUnconfirmed
  // and no later phase runs; off: the run passes, and the views show those chips as a
  // warning.
  bool lastPageMustConfirm = false;
  // The programming phase that runs, for the message callback; the worker's own.
  Phase phase = Phase::kBootCode;
  // The unit's device, which every phase must reach; null: whatever each Connect finds.
  PhaseDevice* device = nullptr;
};

// The message callback registered with the library: every message goes to the view's
// log note; a progress step (kind 3) also counts in the run's progressSteps and moves the
// progress display to the new count; a last page not confirmed goes into the run's
// unconfirmedLastPages with the phase that runs. The library calls it on the worker's
// thread, for the job that the worker runs (nothing outside a run).
void OnLibraryMessage(char* text, int kind);

// The thread procedure: the whole run on one CFlashlink. Returns 1 in every case.
std::uint32_t UpdateWorker(UpdateJob* job);

// One phase on the worker's library object; writes run.result.
void RunPhase(CFlashlink& lib, RunState& run);

// The worker's steps on any type with CFlashlink's calling interface: CFlashlink in the
// program, a scripted stand-in in tests.
// `device` (null: none) holds the phase to the unit's device.
template <class Library>
void RunPhaseOn(Library& lib, RunState& run, PhaseDevice* device = nullptr, Phase phase = {}) {
  if (device != nullptr) {
    if (const ResultCode allowed = device->BeforeConnect(phase); allowed <= 0) {
      run.result = allowed;  // the unit's device has gone: the phase does not start
      return;
    }
  }
  lib.SetParams(&run.iapParam);
  if (const ResultCode connected = lib.Connect(); connected <= 0) {
    // Nothing is open: no bridge set-up, no Execute, no disconnect. A device that another
    // program holds stays busy, so that the operator ends that program instead of checking
    // the cable; one in the unit's place is not the unit's; every other failure is no device.
    run.result = connected == kResultDeviceBusy || connected == kResultNotUnitDevice
                     ? connected
                     : kResultNoDevice;
    if (device != nullptr) {
      run.result = device->PhaseDone(phase, run.result);
    }
    return;
  }
  run.result = kResultOk;
  if (device != nullptr) {
    if (const ResultCode allowed = device->Connected(); allowed <= 0) {
      lib.disconnect();  // opened, never written to
      run.result = device->PhaseDone(phase, allowed);
      return;
    }
  }
  if (run.iapParam.viaBridge) {
    lib.ConfigureTarvoBridge();  // reports nothing; its problems show in Execute's result
  }
  run.result = lib.Execute();
  if (run.iapParam.viaBridge) {
    lib.UnConfigureTarvoBridge();
  }
  lib.disconnect();
  if (device != nullptr) {
    run.result = device->PhaseDone(phase, run.result);
  }
}

namespace detail {
void SetFilePath(CIIapParam& param, const std::string& path);

// Hands the phase's file to the record (the station's path for the run's texts, the image's
// path to the library); returns the progress steps so far.
std::int32_t BeginProgramming(UpdateJob& job, const PhaseImage& image,
                              const std::string& stationPath);
// After a programming phase that started at `stepsBefore` steps: a success whose steps are
// not the image's pages on every chip becomes kResultPageCountMismatch.
void EndProgramming(UpdateJob& job, const PhaseImage& image, std::int32_t stepsBefore);
std::string BootCodeWaitText(std::int32_t seconds);

// The job whose worker runs, for the library's message callback (a plain function, so it
// reaches the job only through this); null outside a run.
void SetMessageJob(UpdateJob* job);

// What the library's latest call came to (FlashlinkLastFailure): after a phase, its Execute's,
// or its Connect's when that failed. Without an answer: no result, no chip.
FlashlinkFailure LastLibraryFailure();

// RunPhaseOn for a programming phase (boot code or firmware); on a station where a last
// page must be confirmed, a success with a chip's last page unconfirmed becomes
// kResultLastPageUnconfirmed.
template <class Library>
void RunProgrammingPhase(Library& lib, UpdateJob& job, Phase phase) {
  RunState& run = *job.run;
  job.phase = phase;
  const std::size_t unconfirmedBefore = run.unconfirmedLastPages.size();
  RunPhaseOn(lib, run, job.device, phase);
  if (job.lastPageMustConfirm && run.result > 0 &&
      run.unconfirmedLastPages.size() > unconfirmedBefore) {
    run.result = kResultLastPageUnconfirmed;
  }
}

// One of the worker's waits, held to the unit's device when the job has one; kResultOk, or
// why the unit ended during it.
ResultCode Wait(UpdateJob& job, std::chrono::milliseconds wait);

// The message job for the length of one run.
class MessageJobScope {
 public:
  explicit MessageJobScope(UpdateJob& job) { SetMessageJob(&job); }
  ~MessageJobScope() { SetMessageJob(nullptr); }
  MessageJobScope(const MessageJobScope&) = delete;
  MessageJobScope& operator=(const MessageJobScope&) = delete;
};
}  // namespace detail

template <class Library>
std::uint32_t RunUpdateOn(UpdateJob& job) {
  UpdateView& view = *job.view;
  const PhaseSettings& phases = job.phases;
  RunState& run = *job.run;
  const auto stopping = [&job] { return job.stopRequested && job.stopRequested(); };
  run.result = kResultOk;
  const detail::MessageJobScope messages(job);
  {
    // One object for the whole run: the bridge's hello state lasts from phase to phase.
    Library lib;
    SetCallBackReceiveMsg(OnLibraryMessage);

    if (phases.doBootCode && !stopping()) {
      view.PhaseStarted(Phase::kBootCode);
      view.SetStatusText(kBootCodeStatus);
      const std::int32_t stepsBefore =
          detail::BeginProgramming(job, job.bootCode, phases.bootCodePath);
      detail::RunProgrammingPhase(lib, job, Phase::kBootCode);
      view.LibraryFailure(detail::LastLibraryFailure());
      detail::EndProgramming(job, job.bootCode, stepsBefore);
      view.PhaseEnded(Phase::kBootCode, run.result);
      // The chips install a new boot code after it is programmed; only a plain success
      // waits for that, before the firmware phase talks to them again. Another positive
      // result skips the wait but not the firmware.
      if (run.result == kResultOk && !stopping()) {
        view.SetStatusText(detail::BootCodeWaitText(phases.bootCodeWaitSeconds));
        run.result = detail::Wait(
            job, std::chrono::milliseconds(std::int64_t{phases.bootCodeWaitSeconds} * 1000));
      }
    }

    if (run.result > 0 && phases.doFirmware && !stopping()) {
      view.PhaseStarted(Phase::kFirmware);
      view.SetStatusText(kFirmwareStatus);
      const std::int32_t stepsBefore =
          detail::BeginProgramming(job, job.firmware, phases.firmwarePath);
      detail::RunProgrammingPhase(lib, job, Phase::kFirmware);
      view.LibraryFailure(detail::LastLibraryFailure());
      detail::EndProgramming(job, job.firmware, stepsBefore);
      view.PhaseEnded(Phase::kFirmware, run.result);
    }

    // The elapsed time covers the programming, not the recalibration.
    view.StopClock();

    if (run.result > 0 && phases.doRek && !stopping()) {
      view.PhaseStarted(Phase::kRecalibration);
      view.SetStatusText(kRekStatus);
      const ResultCode waited = detail::Wait(job, std::chrono::milliseconds(phases.rekDelayMs));
      if (stopping()) {
        view.PhaseEnded(Phase::kRecalibration, kResultInterrupted);  // stopped in its wait
      } else if (waited <= 0) {
        run.result = waited;  // the unit's device went away during the wait
        view.PhaseEnded(Phase::kRecalibration, waited);
      } else {
        run.iapParam.rekMode = 1;  // Execute recalibrates instead of programming
        RunPhaseOn(lib, run, job.device, Phase::kRecalibration);
        view.LibraryFailure(detail::LastLibraryFailure());
        view.PhaseEnded(Phase::kRecalibration, run.result);
      }
    }

    // A stopped run is never a pass, whatever its phases gave.
    if (stopping()) {
      run.result = kResultInterrupted;
    }
    view.EndUpdate();
  }
  return 1;
}

}  // namespace burnbox
