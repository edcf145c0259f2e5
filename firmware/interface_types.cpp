/*
 * Answers questions about interface numbers from the constant tables. FindInterfaceType points
 * into the table itself, while InterfaceTypeOf hands out a copy and so has an answer for any
 * number. DescribeInterfaceTypes walks the same rows, so its text follows the table.
 */
#include "firmware/interface_types.h"

#include <string>
#include <vector>

namespace flashlink {

const InterfaceType* FindInterfaceType(int number) {
  for (const InterfaceType& type : kInterfaceTypes) {
    if (type.number == number) {
      return &type;
    }
  }
  return nullptr;
}

InterfaceType InterfaceTypeOf(int number) {
  if (const InterfaceType* type = FindInterfaceType(number)) {
    return *type;
  }
  // Number 7 gets 0x85 below, while 8 matches nothing and keeps 0x84; in both cases name stays
  // null.
  InterfaceType plain{.number = number};
  for (const BridgeOnlySelect& other : kBridgeOnlySelects) {
    if (other.number == number) {
      plain.selectByte = other.selectByte;
    }
  }
  return plain;
}

std::string DescribeInterfaceTypes() {
  // Neighbouring numbers of one name read as a range: "3 to 6 (SPI)".
  std::vector<std::string> groups;
  const std::size_t count = std::size(kInterfaceTypes);
  for (std::size_t first = 0; first < count;) {
    std::size_t last = first;
    // The std::string makes this compare the text of the names; two plain pointers would compare
    // addresses.
    while (last + 1 < count &&
           kInterfaceTypes[last + 1].number == kInterfaceTypes[last].number + 1 &&
           std::string(kInterfaceTypes[last + 1].name) == kInterfaceTypes[first].name) {
      ++last;
    }
    std::string group = std::to_string(kInterfaceTypes[first].number);
    if (last > first) {
      group += " to " + std::to_string(kInterfaceTypes[last].number);
    }
    groups.push_back(group + " (" + kInterfaceTypes[first].name + ")");
    first = last + 1;
  }
  std::string text;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) {
      text += i + 1 == groups.size() ? " and " : ", ";
    }
    text += groups[i];
  }
  return text;
}

}  // namespace flashlink
