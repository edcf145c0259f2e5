// A technician's IAP.ini can hold anything an editor writes: any bytes must load without a
// crash, every text read keeps the 511-character bound, and no wait of the settings leaves
// its bounds (an unattended station must never wait for ever).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/settings.h"
#include "link/profile_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("IAP.ini", MFD_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  CIIapParam param;
  const burnbox::LoadedSettings loaded =
      burnbox::LoadSettings("/proc/self/fd/" + std::to_string(fd), param);
  ::close(fd);
  if (!loaded.fileRead) {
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
