// Report descriptors of the simulated devices, shaped like the real ones.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace flashlink::sim {

// Vendor-defined collection with one input and one output field of `bytes` bytes each and
// no report IDs: the bridge board and a touch device in IAP mode.
std::vector<std::uint8_t> VendorDescriptorWithoutIds(std::uint8_t bytes = 64);

// Vendor-defined collection with numbered reports: an output report and/or an input
// report of 64 bytes each (a touch device's programming interface uses 3 out, 2 in).
std::vector<std::uint8_t> VendorDescriptorWithIds(std::optional<std::uint8_t> outputId,
                                                  std::optional<std::uint8_t> inputId);

// A touch-screen interface: digitizer input report 1 and a mouse report; nothing the
// link can use for programming.
std::vector<std::uint8_t> TouchScreenDescriptor();

// The touch screen's collections first, then a vendor collection with output report
// `outputId` and input report `inputId`: one interface holding both, as a touch device
// often has it.
std::vector<std::uint8_t> TouchScreenWithVendorDescriptor(std::uint8_t outputId,
                                                          std::uint8_t inputId);

}  // namespace flashlink::sim
