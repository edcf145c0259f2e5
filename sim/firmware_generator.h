// Sample firmware for tests, benchmarks and the demo: pages with valid addresses and
// checksums, in the layout of a real firmware file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flashlink::sim {

// `pages` pages starting at `firstAddress` (data-word units, 64 per page), their data
// words drawn from `seed` so that two firmware files differ.
std::vector<std::uint8_t> GenerateFirmware(int pages, std::uint16_t firstAddress = 0,
                                           std::uint32_t seed = 1);

// Writes `bytes` to `path`; false when the file cannot be written.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace flashlink::sim
