/*
 * Builds HID report descriptors as raw byte lists from short runs of items. The vendor descriptors
 * share one field builder and differ in whether a report ID precedes each field; the combined one
 * puts the touch screen's collections in front of a vendor collection. Usage page, logical range,
 * report size and report ID carry over from item to item, so the order of the pieces decides what
 * each field means.
 */
#include "sim/descriptors.h"

namespace flashlink::sim {

namespace {

void Append(std::vector<std::uint8_t>& out, std::initializer_list<std::uint8_t> bytes) {
  out.insert(out.end(), bytes);
}

void VendorField(std::vector<std::uint8_t>& out, std::uint8_t usage, std::uint8_t bytes,
                 std::uint8_t mainItem) {
  // The maximum takes the two-byte item 0x26 because logical limits are signed: 0xFF in one byte
  // would read as -1. `mainItem` 0x81 makes the field an input, 0x91 an output.
  Append(out, {0x09, usage,                   // Usage
               0x15, 0x00, 0x26, 0xFF, 0x00,  // Logical 0..255
               0x75, 0x08, 0x95, bytes,       // 8 bits x bytes
               mainItem, 0x02});              // Data, Variable, Absolute
}

}  // namespace

std::vector<std::uint8_t> VendorDescriptorWithoutIds(std::uint8_t bytes) {
  std::vector<std::uint8_t> out;
  Append(out, {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01});  // vendor page, application
  VendorField(out, 0x02, bytes, 0x81);
  VendorField(out, 0x03, bytes, 0x91);
  Append(out, {0xC0});
  return out;
}

std::vector<std::uint8_t> VendorDescriptorWithIds(std::optional<std::uint8_t> outputId,
                                                  std::optional<std::uint8_t> inputId) {
  std::vector<std::uint8_t> out;
  Append(out, {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01});
  // A report ID applies to the fields after it, so each must come just before its own field.
  // Without an ID the field is left out too.
  if (outputId) {
    Append(out, {0x85, *outputId});
    VendorField(out, 0x03, 64, 0x91);
  }
  if (inputId) {
    Append(out, {0x85, *inputId});
    VendorField(out, 0x02, 64, 0x81);
  }
  Append(out, {0xC0});
  return out;
}

// After the ID byte, report 1 holds 6 bytes (tip bit with padding, contact ID, two 16-bit
// coordinates) and report 4 holds 5 (buttons with padding, two 16-bit coordinates).
std::vector<std::uint8_t> TouchScreenDescriptor() {
  return {
      0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01,              // Digitizer, Touch Screen, application
      0x85, 0x01,                                      // report 1
      0x09, 0x22, 0xA1, 0x02,                          // Finger, logical
      0x09, 0x42, 0x15, 0x00, 0x25, 0x01,              // Tip Switch
      0x75, 0x01, 0x95, 0x01, 0x81, 0x02,              //   1 bit
      0x75, 0x07, 0x95, 0x01, 0x81, 0x03,              //   padding
      0x09, 0x51, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02,  // Contact ID
      0x05, 0x01, 0x09, 0x30, 0x09, 0x31,              // X, Y
      0x26, 0xFF, 0x0F, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02,
      0xC0,                                // end finger
      0xC0,                                // end application
      0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,  // Mouse
      0x85, 0x04, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29,
      0x03, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02,  // buttons
      0x75, 0x05, 0x95, 0x01, 0x81, 0x03,                                // padding
      0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x16, 0x00, 0x00, 0x26, 0xFF,
      0x7F, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02,  // X, Y
      0xC0, 0xC0,
  };
}

std::vector<std::uint8_t> TouchScreenWithVendorDescriptor(std::uint8_t outputId,
                                                          std::uint8_t inputId) {
  // `inputId` must differ from 1 and 4: input fields under an ID already in use would join that
  // report and lengthen it.
  std::vector<std::uint8_t> out = TouchScreenDescriptor();
  const std::vector<std::uint8_t> vendor = VendorDescriptorWithIds(outputId, inputId);
  out.insert(out.end(), vendor.begin(), vendor.end());
  return out;
}

}  // namespace flashlink::sim
