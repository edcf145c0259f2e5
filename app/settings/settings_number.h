// How the settings file's numbers are read: the way the other platform's string-to-long
// conversion reads the text of a key, as a signed 32-bit value.
#pragma once

#include <cstdint>
#include <string_view>

namespace burnbox {

// Leading white space is skipped and an optional sign taken; in base 16 an optional 0x or
// 0X prefix is accepted. Conversion stops at the first character that is not a digit of
// `base`; text without digits gives 0; a value outside the signed 32-bit range is clamped
// to the nearer limit. So in base 10 "0x10" gives 0, in base 16 "10" and "0x10" give 16,
// and "5s" gives 5. `base` is 10 or 16.
std::int32_t ParseSettingNumber(std::string_view text, int base);

}  // namespace burnbox
