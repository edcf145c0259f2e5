/*
 * Hashes a run of bytes with the platform's own library and gives the digest as text. Sha256Hex
 * hands the bytes to ComputeSha256, which has one body per platform: a short-lived Sha256Hash
 * object over BCrypt on Windows, one call of OpenSSL's EVP_Digest elsewhere. Both report the same
 * way, with a filled 32-byte array and true, or an error text and false, and the array is turned
 * into hex only after true.
 */
#include "app/check/image_digest.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#else
#include <openssl/err.h>
#include <openssl/evp.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace burnbox {

namespace {

constexpr std::size_t kSha256Bytes = 32;

std::string Hex(const std::array<unsigned char, kSha256Bytes>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const unsigned char byte : digest) {
    // The high half goes first: 0xa7 gives index 10 and then index 7, so "a7".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0f];
  }
  return hex;
}

#ifdef _WIN32

std::string StatusText(const char* call, NTSTATUS status) {
  char text[96];
  // NTSTATUS is signed; the cast makes a negative code print as its eight hex digits.
  std::snprintf(text, sizeof text, "%s failed with status 0x%08lx", call,
                static_cast<unsigned long>(status));
  return text;
}

// The algorithm provider and the hash object, closed in reverse order whatever happens.
class Sha256Hash {
 public:
  Sha256Hash() = default;
  ~Sha256Hash() {
    if (hash_ != nullptr) {
      ::BCryptDestroyHash(hash_);
    }
    if (algorithm_ != nullptr) {
      ::BCryptCloseAlgorithmProvider(algorithm_, 0);
    }
  }
  Sha256Hash(const Sha256Hash&) = delete;
  Sha256Hash& operator=(const Sha256Hash&) = delete;

  // Meant for one call per object: a second would overwrite both handles before the destructor
  // could close the first pair.
  bool Compute(std::string_view bytes, std::array<unsigned char, kSha256Bytes>& digest,
               std::string& error) {
    NTSTATUS status =
        ::BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    // A negative NTSTATUS is a warning or an error; zero and above is success.
    if (status < 0) {
      algorithm_ = nullptr;
      error = StatusText("BCryptOpenAlgorithmProvider(SHA256)", status);
      return false;
    }
    DWORD objectLength = 0;
    ULONG got = 0;
    status =
        ::BCryptGetProperty(algorithm_, BCRYPT_OBJECT_LENGTH,
                            reinterpret_cast<PUCHAR>(&objectLength), sizeof objectLength, &got, 0);
    if (status < 0) {
      error = StatusText("BCryptGetProperty(BCRYPT_OBJECT_LENGTH)", status);
      return false;
    }
    object_.resize(objectLength);
    // The hash object lives in object_, which must keep its size and place until the hash is
    // destroyed. The destructor's body does that before the vector member goes.
    status = ::BCryptCreateHash(algorithm_, &hash_, object_.data(), objectLength, nullptr, 0, 0);
    if (status < 0) {
      hash_ = nullptr;
      error = StatusText("BCryptCreateHash", status);
      return false;
    }
    // BCryptHashData takes a ULONG's length at a time.
    while (!bytes.empty()) {
      // At most 1 GiB a call, so 2.5 GiB takes three. Empty input skips the loop and still gets a
      // digest, that of the empty message.
      const auto chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
      status = ::BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                chunk, 0);
      if (status < 0) {
        error = StatusText("BCryptHashData", status);
        return false;
      }
      bytes.remove_prefix(chunk);
    }
    status = ::BCryptFinishHash(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (status < 0) {
      error = StatusText("BCryptFinishHash", status);
      return false;
    }
    return true;
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  std::vector<UCHAR> object_;
};

bool ComputeSha256(std::string_view bytes, std::array<unsigned char, kSha256Bytes>& digest,
                   std::string& error) {
  Sha256Hash hash;
  return hash.Compute(bytes, digest, error);
}

#else

bool ComputeSha256(std::string_view bytes, std::array<unsigned char, kSha256Bytes>& digest,
                   std::string& error) {
  unsigned int length = 0;
  // Success is exactly 1, and the length must be the array's own before all of it counts as
  // digest.
  if (::EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, ::EVP_sha256(), nullptr) !=
          1 ||
      length != digest.size()) {
    char text[256] = "no reason given";
    // Takes the oldest queued error as the reason; the rest are then cleared, so that they cannot
    // be taken for the reason of a later failure.
    if (const unsigned long code = ::ERR_get_error(); code != 0) {
      ::ERR_error_string_n(code, text, sizeof text);
    }
    ::ERR_clear_error();
    error = std::string("OpenSSL's SHA-256 failed: ") + text;
    return false;
  }
  return true;
}

#endif

}  // namespace

std::string Sha256Hex(std::string_view bytes, std::string& error) {
  std::array<unsigned char, kSha256Bytes> digest{};
  if (!ComputeSha256(bytes, digest, error)) {
    return "";
  }
  return Hex(digest);
}

}  // namespace burnbox
