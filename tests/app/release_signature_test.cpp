// The releases' signatures, on keys and signatures that the host's OpenSSL made at build time
// (tests/app/make_release_keys.cmake): the same files through the system's library of each
// platform (libcrypto on Linux, CryptoAPI and BCrypt on Windows).
#include "app/check/release_signature.h"

#include "app/check/image_digest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace burnbox {
namespace {

// Runs ReadReleaseKeys and VerifyReleaseSignature over tables of good and bad input read from
// RELEASE_KEYS_DIR, so the build must have made those files before the tests run. File bytes go
// through ReadFile, and a file holding one key becomes a ReleaseKey in ReadKey before the
// verifying test uses it. The tables keep two refusals apart: a readable signature that does not
// match gives false with no error text, while one that cannot be read gives false with a text.
std::string ReadFile(const std::string& name) {
  std::ifstream file(std::string(RELEASE_KEYS_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << name;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// The checks here are EXPECT, since gtest's ASSERT cannot be used in a function that returns a
// value. The test therefore goes on after a failed read, and the fallback to an empty key keeps
// front() from being called on an empty vector.
ReleaseKey ReadKey(const std::string& name) {
  std::vector<ReleaseKey> keys;
  std::string error;
  EXPECT_TRUE(ReadReleaseKeys(ReadFile(name), keys, error)) << name << ": " << error;
  EXPECT_EQ(keys.size(), 1u) << name;
  return keys.empty() ? ReleaseKey{} : keys.front();
}

TEST(ReleaseSignature, VerifiesOnlyTheKeysSignatureOverTheMessage) {
  const std::vector<ReleaseKey> keys = {ReadKey("k1.pub.pem"), ReadKey("k2.pub.pem")};
  const std::string message = ReadFile("msg");
  std::string changed = message;
  // Flips one bit of the sixth byte, so the length stays the same and only the content differs.
  // The message must hold at least six bytes.
  changed[5] ^= 0x01;
  const std::string der = ReadFile("msg.k1.sig");
  const std::string lines = ReadFile("msg.k1.sig.b64");  // 64 characters a line
  const std::string oneLine = ReadFile("msg.k2.sig.b64");
  // Blanks go in front, behind and after the tenth character, with both CRLF and LF, and the
  // signature must still verify.
  std::string blanks = "  \r\n" + lines.substr(0, 10) + " \t" + lines.substr(10) + "\r\n\n ";

  struct Row {
    const char* name;
    // A reference, so it may only name the strings above, which outlive the table; the signature
    // is a copy because many rows build theirs on the spot.
    const std::string& message;
    std::string signature;
    // Index into `keys`: 0 is k1, 1 is k2.
    std::size_t key;
    bool verified;
    bool error;
  };
  // Strings with raw bytes are built with an explicit length, because a plain C string would end
  // at a zero byte: four bytes and the seven letters of "garbage" make 11.
  const Row rows[] = {
      {"Key1", message, der, 0, true, false},
      {"Key2", message, ReadFile("msg.k2.sig"), 1, true, false},
      {"OtherKey", message, der, 1, false, false},
      {"MessageChangedByOneByte", changed, der, 0, false, false},
      {"SignatureOfAnotherMessage", message, ReadFile("other.k1.sig"), 0, false, false},
      {"Base64InLines", message, lines, 0, true, false},
      {"Base64OnOneLineAsCosign", message, oneLine, 1, true, false},
      {"Base64WithBlanksAroundAndInside", message, blanks, 0, true, false},
      {"Base64OfOtherKey", message, oneLine, 0, false, false},
      {"Base64OfChangedMessage", changed, lines, 0, false, false},
      {"Truncated", message, ReadFile("msg.k1.sig.truncated"), 0, false, true},
      {"BytesAfterTheDer", message, der + std::string("\0", 1), 0, false, true},
      {"Base64Truncated", message, lines.substr(0, 40), 0, false, true},
      {"Base64NotDer", message, "Z2FyYmFnZSBieXRlcw==", 0, false, true},
      {"Base64BadCharacter", message, "MEUCIQ*" + lines.substr(7), 0, false, true},
      {"GarbageBytes", message, std::string("\x01\xff\x7f\x00garbage", 11), 0, false, true},
      {"GarbageAfterTheTag", message, std::string("\x30\x45\x02\x21garbage", 11), 0, false, true},
      {"Empty", message, "", 0, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    EXPECT_EQ(VerifyReleaseSignature(row.message, row.signature, keys[row.key], error),
              row.verified);
    EXPECT_EQ(!error.empty(), row.error) << error;
  }
}

TEST(ReleaseSignature, ReadsEveryKeyOfAFileWithItsFingerprint) {
  std::vector<ReleaseKey> keys;
  std::string error;
  ASSERT_TRUE(ReadReleaseKeys(ReadFile("both.pub.pem"), keys, error)) << error;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(error, "");
  EXPECT_EQ(keys[0].der, ReadKey("k1.pub.pem").der);
  EXPECT_EQ(keys[1].der, ReadKey("k2.pub.pem").der);
  EXPECT_NE(keys[0].fingerprint, keys[1].fingerprint);
  for (const ReleaseKey& key : keys) {
    // The digest is taken over the key's DER bytes, not its PEM text, so line breaks in the file
    // cannot alter a fingerprint.
    EXPECT_EQ(key.fingerprint, "SHA256:" + Sha256Hex(key.der, error));
  }
  // As `openssl pkey -pubin -outform DER | sha256sum` prints it.
  EXPECT_EQ(keys[0].fingerprint, "SHA256:" + ReadFile("k1.fingerprint").substr(0, 64));
}

TEST(ReleaseSignature, RefusesWhatIsNotAP256PublicKey) {
  const std::string k1 = ReadFile("k1.pub.pem");
  const struct {
    const char* name;
    std::string pem;
  } rows[] = {
      {"P384", ReadFile("p384.pub.pem")},
      {"Rsa", ReadFile("rsa.pub.pem")},
      {"PrivateKey", ReadFile("k1.pem")},
      // Windows' BCrypt cannot import it: refused on both platforms.
      {"CompressedPoint", ReadFile("k1.compressed.pub.pem")},
      {"P384AfterAGoodKey", k1 + ReadFile("p384.pub.pem")},
      {"NoKey", "Release keys of the line: none yet\n"},
      {"Empty", ""},
      {"BlockNotClosed", k1.substr(0, k1.find("-----END"))},
      {"NotBase64", "-----BEGIN PUBLIC KEY-----\n*not base64*\n-----END PUBLIC KEY-----\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<ReleaseKey> keys;
    std::string error;
    EXPECT_FALSE(ReadReleaseKeys(row.pem, keys, error));
    EXPECT_NE(error, "");
    // No key may be left behind by a refused file: in P384AfterAGoodKey the first block is good,
    // yet the list must stay empty.
    EXPECT_TRUE(keys.empty());
  }
}

}  // namespace
}  // namespace burnbox
