// The SHA-256 of an image, so that a run's record says exactly which boot code and firmware
// went into a unit: computed by the system's own library (OpenSSL's libcrypto on Linux,
// BCrypt on Windows), from the bytes that the check before the run read and that the
// library is handed.
#pragma once

#include <string>
#include <string_view>

namespace burnbox {

// The SHA-256 of `bytes` as 64 lowercase hex digits, as sha256sum prints it; an empty text
// with `error` set when the system's library cannot compute it.
std::string Sha256Hex(std::string_view bytes, std::string& error);

}  // namespace burnbox
