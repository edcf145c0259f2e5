// Settings files and simulator scenarios come from people's editors: any bytes must parse
// without a crash, and every value found must keep the 511-character bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "profile/profile_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const flashlink::Profile profile = flashlink::Profile::Parse(text);
  for (const std::string& section : profile.SectionNames()) {
    if (!profile.HasSection(section)) {
      std::abort();
    }
    for (const std::string& key : profile.KeyNames(section)) {
      const auto value = profile.Find(section, key);
      if (!value || value->size() > flashlink::kProfileValueMax) {
        std::abort();
      }
    }
  }
  return 0;
}
