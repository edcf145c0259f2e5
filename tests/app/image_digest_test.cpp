// The images' SHA-256 against the standard's own test vectors, on the system's library of
// each platform (libcrypto on Linux, BCrypt on Windows).
#include "app/check/image_digest.h"

#include <gtest/gtest.h>

#include <string>

namespace burnbox {
namespace {

TEST(ImageDigest, Sha256OfTheStandardVectors) {
  struct Row {
    const char* name;
    std::string bytes;
    const char* hex;
  };
  const Row rows[] = {
      {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448Bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"MillionA", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Bytes of every value, a NUL among them: the digest is of bytes, never of a C string.
      {"ZeroByte", std::string("\0", 1),
       "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    EXPECT_EQ(Sha256Hex(row.bytes, error), row.hex);
    EXPECT_EQ(error, "");
  }
}

}  // namespace
}  // namespace burnbox
