// What a simulation leaves behind: the transcript and one flash dump per chip.
#include "sim/scenario.h"

#include <fstream>
#include <system_error>

namespace flashlink::sim {

// Writes the transcript and the dumps, each only when its path is set, and reports whether all of
// it succeeded. The flag is set first, so the destructor does not write again, even after a
// failure.
bool Simulation::WriteOutputs() {
  written_ = true;
  bool ok = true;
  std::error_code ignored;
  if (!scenario_.transcript.empty()) {
    if (scenario_.transcript.has_parent_path()) {
      std::filesystem::create_directories(scenario_.transcript.parent_path(), ignored);
    }
    // The call stands left of && so that it runs whatever failed earlier.
    ok = transcript_.WriteTo(scenario_.transcript) && ok;
  }
  if (!scenario_.dump.empty()) {
    std::filesystem::create_directories(scenario_.dump, ignored);
    for (const std::string& chip : board().ChipNames()) {
      const std::vector<std::uint8_t> bytes =
          board().Dump(chip).value_or(std::vector<std::uint8_t>{});
      std::ofstream out(scenario_.dump / (chip + ".bin"), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      // Closing flushes the buffer, so a late write error still shows in fail().
      out.close();
      ok = !out.fail() && ok;
    }
  }
  return ok;
}

}  // namespace flashlink::sim
