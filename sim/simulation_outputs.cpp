// What a simulation leaves behind: the transcript and one flash dump per chip.
#include "sim/scenario.h"

#include <fstream>
#include <system_error>

namespace flashlink::sim {

bool Simulation::WriteOutputs() {
  // Set before any writing, so the destructor does not try again even when this call fails.
  written_ = true;
  bool ok = true;
  // Errors from creating folders are not looked at: if a folder is missing, opening the file in it
  // fails and that clears ok.
  std::error_code ignored;
  if (!scenario_.transcript.empty()) {
    if (scenario_.transcript.has_parent_path()) {
      std::filesystem::create_directories(scenario_.transcript.parent_path(), ignored);
    }
    // The write stands left of the && so that it runs whatever ok already is; one failed output
    // does not stop the others.
    ok = transcript_.WriteTo(scenario_.transcript) && ok;
  }
  if (!scenario_.dump.empty()) {
    for (std::size_t unit = 0; unit < units_.size(); ++unit) {
      // With a timeline each unit gets its own folder, unit1 onwards, because the boards have the
      // same chip names and would overwrite each other's files.
      const std::filesystem::path folder =
          scenario_.plugs.empty() ? scenario_.dump
                                  : scenario_.dump / ("unit" + std::to_string(unit + 1));
      std::filesystem::create_directories(folder, ignored);
      for (const std::string& chip : board(unit).ChipNames()) {
        const std::vector<std::uint8_t> bytes =
            board(unit).Dump(chip).value_or(std::vector<std::uint8_t>{});
        std::ofstream out(folder / (chip + ".bin"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a late write error is caught by the check that follows.
        out.close();
        ok = !out.fail() && ok;
      }
    }
  }
  return ok;
}

}  // namespace flashlink::sim
