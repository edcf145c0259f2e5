#include "sim/firmware_generator.h"

#include <fstream>

#include "Flashlink.h"
#include "base/utf8.h"

namespace flashlink::sim {

namespace {

constexpr std::uint16_t kWordsPerPage = 64;

void PutWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::vector<std::uint8_t> GenerateFirmware(int pages, std::uint16_t firstAddress,
                                           std::uint32_t seed) {
  // A zero or negative count gives an empty vector, and the loop below does not run.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(pages > 0 ? pages : 0) *
                                  kFlashlinkPageSize);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t page = 0; page * kFlashlinkPageSize < bytes.size(); ++page) {
    const std::size_t base = page * kFlashlinkPageSize;
    // The address wraps at 16 bits: from address 0, page 1024 would be 65536 and comes out as 0.
    const auto address = static_cast<std::uint16_t>(firstAddress + page * kWordsPerPage);
    // The checksum covers the address too, modulo 65536: address 64 with data words adding up to
    // 65500 stores 28.
    std::uint32_t sum = address;
    PutWord(bytes, base, address);
    for (std::size_t word = 0; word < kWordsPerPage; ++word) {
      state = state * 1664525u + 1013904223u;
      // The upper half is taken because the low bits of such a generator repeat after short
      // periods.
      const auto value = static_cast<std::uint16_t>(state >> 16);
      PutWord(bytes, base + 2 + 2 * word, value);
      sum += value;
    }
    PutWord(bytes, base + 130, static_cast<std::uint16_t>(sum & 0xFFFF));
  }
  return bytes;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace flashlink::sim
