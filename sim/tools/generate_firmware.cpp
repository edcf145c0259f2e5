// Writes a sample firmware file: valid page addresses and checksums, any page count.
//   flashlink-firmware-gen PAGES FILE [FIRST_ADDRESS [SEED]]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/firmware_generator.h"

// Checks the arguments, generates the image in memory and writes it out, returning 2 for bad
// arguments and 1 when the file cannot be written.
int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s PAGES FILE [FIRST_ADDRESS [SEED]]\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  const long pages = std::strtol(argv[1], &end, 0);
  // 65536 / 64 = 1024 pages is the upper limit. Trailing text such as "12x" is refused because end
  // stops at the x.
  if (*end != '\0' || pages < 0 || pages > 65536 / 64) {
    std::fprintf(stderr, "%s: PAGES must be a number from 0 to 1024\n", argv[0]);
    return 2;
  }
  // Base 0 accepts decimal, 0x and octal forms; only the low 16 bits are used, so 0x12340 becomes
  // 0x2340.
  const unsigned long first = argc > 3 ? std::strtoul(argv[3], nullptr, 0) : 0;
  const unsigned long seed = argc > 4 ? std::strtoul(argv[4], nullptr, 0) : 1;
  const auto bytes = flashlink::sim::GenerateFirmware(static_cast<int>(pages),
                                                      static_cast<std::uint16_t>(first & 0xFFFF),
                                                      static_cast<std::uint32_t>(seed));
  if (!flashlink::sim::WriteFile(argv[2], bytes)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
