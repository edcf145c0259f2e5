// The signature of a release's manifest: ECDSA P-256 with SHA-256, checked with the system's own
// library (OpenSSL's EVP calls on Linux, CryptoAPI and BCrypt on Windows).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace burnbox {

// A release key: an ECDSA P-256 public key, read from PEM text ("-----BEGIN PUBLIC KEY-----",
// SubjectPublicKeyInfo, as `openssl ec -pubout` and `cosign generate-key-pair` write it).
struct ReleaseKey {
  std::string der;          // the SubjectPublicKeyInfo's DER bytes
  std::string fingerprint;  // "SHA256:" + 64 lowercase hex digits of the SHA-256 of `der`
};

// Every public key in `pem` (several PEM blocks, one after another); false with `error` set
// when a block is not an ECDSA key on the P-256 curve, or when there is none.
bool ReadReleaseKeys(std::string_view pem, std::vector<ReleaseKey>& keys, std::string& error);

// Whether `signature` (DER, or the same DER in base64 text) is a valid ECDSA P-256 signature with
// SHA-256 over `message` by `key`. False for one that does not verify; false with `error` set
// also when it cannot be decoded or the system's library fails.
bool VerifyReleaseSignature(std::string_view message, std::string_view signature,
                            const ReleaseKey& key, std::string& error);

}  // namespace burnbox
