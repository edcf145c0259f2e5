/*
 * Builds output reports as zero-filled byte buffers; sending them is left to the caller. A shape
 * taken from the link gives each builder the report ID and length. For a page, PageChunks and
 * MakePageData must get the same length, so that each chunk fits behind the four header bytes.
 */
#include "engines/bridge_commands.h"

#include <algorithm>

namespace flashlink {

ChipWord RegisterReadWord(std::uint8_t reg) {
  return {0x53, reg, 0x00, 0x01};
}

// At least two bytes are allocated, so the ID and command fit even when length is 0.
BridgeReport::BridgeReport(std::uint8_t reportId, std::size_t length, std::uint8_t command)
    : bytes_(std::max<std::size_t>(length, 2), 0) {
  bytes_[0] = reportId;
  bytes_[1] = command;
}

// An index past the end is dropped silently, so oversized arguments are cut off and the report
// never grows.
BridgeReport& BridgeReport::Set(std::size_t index, std::uint8_t value) {
  if (index < bytes_.size()) {
    bytes_[index] = value;
  }
  return *this;
}

BridgeReport& BridgeReport::SetBytes(std::size_t index, std::span<const std::uint8_t> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    Set(index + i, values[i]);
  }
  return *this;
}

ReportShape ShapeOf(const HidLink& link) {
  return ReportShape{static_cast<std::uint8_t>(link.ReportId() & 0xFF),
                     link.OutputReportLength() != 0 ? link.OutputReportLength() : kReportSize};
}

BridgeReport MakeCommand(const ReportShape& shape, std::uint8_t command,
                         std::span<const std::uint8_t> arguments) {
  BridgeReport report(shape.reportId, shape.length, command);
  report.SetBytes(2, arguments);
  return report;
}

// Byte 2 holds the full count even if the data is cut off. Empty input makes it 0, the mark of a
// read in MakeChipRead.
BridgeReport MakeChipWrite(const ReportShape& shape, std::span<const std::uint8_t> bytes) {
  BridgeReport report(shape.reportId, shape.length, CHIP_IO);
  report.Set(2, static_cast<std::uint8_t>(bytes.size()));
  report.SetBytes(3, bytes);
  return report;
}

BridgeReport MakeChipWord(const ReportShape& shape, const ChipWord& word) {
  return MakeChipWrite(shape, word);
}

BridgeReport MakeChipRead(const ReportShape& shape, std::uint8_t count) {
  BridgeReport report(shape.reportId, shape.length, CHIP_IO);
  report.Set(2, 0);
  report.Set(3, count);
  return report;
}

BridgeReport MakeSelectTarget(const ReportShape& shape, int chipAddress) {
  BridgeReport report(shape.reportId, shape.length, SELECT_TARGET);
  report.Set(2, static_cast<std::uint8_t>(kPageSize));
  report.Set(3, static_cast<std::uint8_t>(chipAddress & 0xFF));
  return report;
}

// For example, 0x20 is sent as 0x10.
BridgeReport MakeRunIap(const ReportShape& shape, int chipAddress) {
  const std::uint8_t shifted = static_cast<std::uint8_t>((chipAddress & 0xFF) >> 1);
  const std::uint8_t bytes[] = {shifted};
  return MakeChipWrite(shape, bytes);
}

BridgeReport MakePageData(const ReportShape& shape, std::span<const std::uint8_t> page,
                          std::size_t offset, std::size_t count) {
  BridgeReport report(shape.reportId, shape.length, PAGE_DATA);
  report.Set(2, static_cast<std::uint8_t>(offset));
  report.Set(3, static_cast<std::uint8_t>(count));
  // Bytes beyond the page's end stay zero, while the header keeps the requested count.
  if (offset < page.size()) {
    report.SetBytes(4, page.subspan(offset, std::min(count, page.size() - offset)));
  }
  return report;
}

std::vector<PageChunk> PageChunks(std::size_t outputReportLength) {
  std::vector<PageChunk> chunks;
  // Without room for data the step below would be zero or wrap around.
  if (outputReportLength <= 4) {
    return chunks;
  }
  // A 65-byte report carries 61 data bytes, giving offsets 0, 61 and so on; the last chunk takes
  // the remainder.
  const std::size_t chunk = outputReportLength - 4;
  for (std::size_t offset = 0; offset < kPageSize; offset += chunk) {
    chunks.push_back({offset, std::min(chunk, kPageSize - offset)});
  }
  return chunks;
}

}  // namespace flashlink
