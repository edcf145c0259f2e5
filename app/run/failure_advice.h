// What an operator reads beneath a failed run's status line: the library's last error
// message, and for the failures that have one, the next step to take. Both front ends show
// the same lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Flashlink.h"
#include "app/run/run_state.h"

namespace burnbox {

// The status line of a run that the pre-flight check refused.
inline constexpr char kSetupFailedStatus[] = "Setup FAILED";

// What a view gathers from the library during a run, for its failure view: the text of its
// last error message to show, and the rest from the fields of what each phase's last call
// came to (FlashlinkLastFailure).
struct LibraryErrors {
  std::string last;         // the last error message (kind 0), on one line
  bool deviceGone = false;  // the device went away during the run
  // Where the latest phase stopped: the chip whose pages were being programmed (0 master,
  // 1 slave 1, 2 slave 2; -1 none), the pages written to it and the pages of the image.
  int chip = -1;
  int pagesWritten = 0;
  int pageCount = 0;

  // Every message of the library, in order.
  void Note(std::string_view text, int kind);
  // What a phase's last library call came to, after the phase. A device that went away stays
  // the cause for the rest of the run.
  void Take(const FlashlinkFailure& failure);
};

// The next step after a run that ended with `result`, with what the library said and
// `filePath`, the file of the phase that failed; none when there is nothing more to say
// than the code and the message.
std::optional<std::string> NextStep(ResultCode result, const LibraryErrors& errors,
                                    std::string_view filePath);

// Where in the chips' pages the run stopped: "slave 1, page 3 of its 5 (3 written)"; none
// when it did not stop inside a chip's pages.
std::optional<std::string> WhereItStopped(const LibraryErrors& errors);

// The lines beneath the failure text: "Last error: <message>" when the library sent one;
// "Where: <chip>, page <n> ..." when the run stopped inside a chip's pages; then
// "Next step: <step>" when there is one.
std::vector<std::string> FailureDetails(ResultCode result, const LibraryErrors& errors,
                                        std::string_view filePath);

// The lines beneath a failed run's status line, the console's and the windows': the chips
// whose last page went unconfirmed (LastPageLines), then FailureDetails.
std::vector<std::string> FailureLines(ResultCode result,
                                      const std::vector<UnconfirmedLastPage>& unconfirmed,
                                      const LibraryErrors& errors, std::string_view filePath);

// The chips whose last page went unconfirmed, for the closing line of a run that passed:
// "last page of slave 2 not confirmed (firmware phase, answer EC 00)", several joined by
// "; ".
std::string LastPageWarning(const std::vector<UnconfirmedLastPage>& pages);

// The same, a line for each chip, for the lines beneath a status line: "Last page of slave 2
// not confirmed (firmware phase, answer EC 00)"; none when every last page was confirmed.
std::vector<std::string> LastPageLines(const std::vector<UnconfirmedLastPage>& pages);

// The lines beneath the status line of a refused run: the reason, and that nothing was
// touched.
std::vector<std::string> RefusalDetails(std::string_view reason);

// The same as a window shows them (a refused run, a production loop that stopped): the
// reason begins the first line, so its first letter is a capital.
std::vector<std::string> ShownRefusalDetails(std::string_view reason);

}  // namespace burnbox
