// The signature of a firmware release: a station programs only a release whose manifest
// (SHA256SUMS) carries a detached signature (SHA256SUMS.sig) by a key that its administrator
// named. ECDSA on the P-256 curve with SHA-256, checked by the system's own library (OpenSSL's
// libcrypto on Linux, CryptoAPI and BCrypt on Windows); failures are values, nothing is thrown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace burnbox {

// A release key: an ECDSA P-256 public key, read from PEM text ("-----BEGIN PUBLIC KEY-----",
// SubjectPublicKeyInfo, as `openssl ec -pubout` / `openssl pkey -pubout` and `cosign
// generate-key-pair` write it).
struct ReleaseKey {
  std::string der;          // the SubjectPublicKeyInfo's DER bytes
  std::string fingerprint;  // "SHA256:" + 64 lowercase hex digits of the SHA-256 of `der`
};

// Every public key in `pem` (a file may hold several PEM blocks, one after another, with CRLF or
// LF line ends and text between blocks); false with `error` set when a block is not a public key
// or not an ECDSA key on the P-256 curve (prime256v1), or when there is none. The keys are added
// to `keys` in the file's order, none of them when the answer is false. A key whose point is
// compressed is refused: Windows' BCrypt imports a point by its x and y only.
bool ReadReleaseKeys(std::string_view pem, std::vector<ReleaseKey>& keys, std::string& error);

// Whether `signature` is a valid ECDSA P-256 signature with SHA-256 over `message` by `key`.
// `signature` is DER (an ASN.1 SEQUENCE of r and s, as `openssl dgst -sha256 -sign key.pem -out
// sig` writes it), or the same DER in base64 text (as `cosign sign-blob` writes it; blanks and
// line ends around or inside the base64 are allowed). False for a signature that does not verify;
// false with `error` set also when the signature cannot be decoded (truncated, not DER, not
// base64) or the system's library fails.
bool VerifyReleaseSignature(std::string_view message, std::string_view signature,
                            const ReleaseKey& key, std::string& error);

}  // namespace burnbox
