// A technician's IAP.ini can hold anything an editor writes: any bytes must load without a
// crash, every text read keeps the 511-character bound, and no wait of the settings leaves
// its bounds (an unattended station must never wait for ever).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/settings/settings.h"
#include "fuzz/memory_file.h"
#include "profile/profile_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemoryFile file(data, size);
  if (!file.ok()) {
    return 0;
  }
  CIIapParam param;
  const burnbox::LoadedSettings loaded = burnbox::LoadSettings(file.path(), param);
  // A file past the limit is refused unread; any other is read.
  if (loaded.fileRead != (size <= burnbox::kMaxSettingsFileBytes)) {
    std::abort();
  }
  for (const burnbox::SettingReading& reading : loaded.readings) {
    if (reading.text.size() > flashlink::kProfileValueMax) {
      std::abort();
    }
  }
  const burnbox::PhaseSettings& phases = loaded.phases;
  if (phases.rekDelayMs < 0 || phases.rekDelayMs > burnbox::kMaxWaitSeconds * 1000 ||
      phases.bootCodeWaitSeconds < 0 || phases.bootCodeWaitSeconds > burnbox::kMaxWaitSeconds) {
    std::abort();
  }
  return 0;
}
