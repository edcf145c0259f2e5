#include "app/check/release_signature.h"

#include "app/check/image_digest.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <wincrypt.h>
#else
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#endif

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace burnbox {

namespace {

constexpr const char* kCompressedPoint =
    "the ECDSA key's point is not uncompressed (x and y; `openssl ec -pubin -conv_form "
    "uncompressed -pubout` writes it so)";

// One PEM block: its label ("PUBLIC KEY") and its text from the BEGIN line to the END line.
struct PemBlock {
  std::string label;
  std::string_view text;
};

std::string_view WithoutCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return line;
}

// The blocks of `pem`, each from a line "-----BEGIN LABEL-----" to the line "-----END
// LABEL-----"; the lines between blocks are not looked at. The two platforms' libraries
// decode one block at a time, so both see the same blocks.
bool SplitPem(std::string_view pem, std::vector<PemBlock>& blocks, std::string& error) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kDashes = "-----";
  std::size_t begin = std::string_view::npos;
  std::string end;
  std::string label;
  std::size_t at = 0;
  while (at < pem.size()) {
    std::size_t lineEnd = pem.find('\n', at);
    lineEnd = lineEnd == std::string_view::npos ? pem.size() : lineEnd;
    const std::size_t next = lineEnd == pem.size() ? lineEnd : lineEnd + 1;
    const std::string_view line = WithoutCarriageReturn(pem.substr(at, lineEnd - at));
    if (begin == std::string_view::npos) {
      if (line.size() > kBegin.size() + kDashes.size() && line.starts_with(kBegin) &&
          line.ends_with(kDashes)) {
        begin = at;
        label =
            std::string(line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size()));
        end = "-----END " + label + "-----";
      }
    } else if (line == end) {
      blocks.push_back({label, pem.substr(begin, next - begin)});
      begin = std::string_view::npos;
    }
    at = next;
  }
  if (begin != std::string_view::npos) {
    error = "the PEM block \"" + label + "\" has no line \"" + end + "\"";
    return false;
  }
  return true;
}

// A signature's base64 text without its blanks and line ends; empty when what is left is not
// base64 in whole groups of four, padded with '=' at the end only.
std::string CompactBase64(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      compact += c;
    }
  }
  if (compact.empty() || compact.size() % 4 != 0) {
    return "";
  }
  std::size_t padding = 0;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    const bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '+' || c == '/';
    if (c == '=' && i + 2 >= compact.size()) {
      ++padding;
    } else if (!digit || padding != 0) {
      return "";
    }
  }
  return compact;
}

#ifdef _WIN32

constexpr std::size_t kSha256Bytes = 32;
// The size of each of r and s, and of the point's x and y, on the P-256 curve.
constexpr std::size_t kP256Bytes = 32;
constexpr NTSTATUS kStatusInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);

std::string LastErrorText(const char* call) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed with error 0x%08lx", call,
                static_cast<unsigned long>(::GetLastError()));
  return text;
}

std::string StatusText(const char* call, NTSTATUS status) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed with status 0x%08lx", call,
                static_cast<unsigned long>(status));
  return text;
}

// What CryptDecodeObjectEx and CryptEncodeObjectEx allocate (CRYPT_*_ALLOC_FLAG), given back
// with LocalFree.
struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
template <typename T>
using LocalPointer = std::unique_ptr<T, LocalFreer>;

template <typename T>
bool Decode(LPCSTR type, std::string_view der, LocalPointer<T>& decoded, const char* what,
            std::string& error) {
  void* result = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, type, reinterpret_cast<const BYTE*>(der.data()),
                             static_cast<DWORD>(der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr,
                             &result, &size)) {
    error = std::string(what) + " is not DER: " + LastErrorText("CryptDecodeObjectEx");
    return false;
  }
  decoded.reset(static_cast<T*>(result));
  return true;
}

// The bytes of one PEM block, through CryptStringToBinaryA.
bool DecodePemBlock(std::string_view text, std::string& der, std::string& error) {
  DWORD size = 0;
  if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
    error = "its text is not base64: " + LastErrorText("CryptStringToBinaryA");
    return false;
  }
  der.assign(size, '\0');
  if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()),
                              CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                              nullptr, nullptr)) {
    error = "its text is not base64: " + LastErrorText("CryptStringToBinaryA");
    return false;
  }
  der.resize(size);
  return true;
}

bool DecodeBase64(const std::string& text, std::string& bytes, std::string& error) {
  DWORD size = 0;
  if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              nullptr, &size, nullptr, nullptr)) {
    error = "the signature is not base64: " + LastErrorText("CryptStringToBinaryA");
    return false;
  }
  bytes.assign(size, '\0');
  if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr)) {
    error = "the signature is not base64: " + LastErrorText("CryptStringToBinaryA");
    return false;
  }
  bytes.resize(size);
  return true;
}

// The SubjectPublicKeyInfo in `der`, when it is exactly the DER of an ECDSA key on P-256.
bool DecodeKey(std::string_view der, LocalPointer<CERT_PUBLIC_KEY_INFO>& info, std::string& error) {
  if (!Decode(X509_PUBLIC_KEY_INFO, der, info, "the public key", error)) {
    return false;
  }
  const CRYPT_ALGORITHM_IDENTIFIER& algorithm = info->Algorithm;
  if (algorithm.pszObjId == nullptr || std::strcmp(algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) != 0) {
    error = std::string("the public key is not an ECDSA key (its algorithm is ") +
            (algorithm.pszObjId != nullptr ? algorithm.pszObjId : "none") + ")";
    return false;
  }
  LocalPointer<LPSTR> curve;
  std::string ignored;
  if (!Decode(X509_OBJECT_IDENTIFIER,
              std::string_view(reinterpret_cast<const char*>(algorithm.Parameters.pbData),
                               algorithm.Parameters.cbData),
              curve, "the key's curve", ignored) ||
      *curve == nullptr || std::strcmp(*curve, szOID_ECC_CURVE_P256) != 0) {
    error = std::string("the ECDSA key is not on the P-256 curve (prime256v1); its curve is ") +
            (curve != nullptr && *curve != nullptr ? *curve : "not named");
    return false;
  }
  // BCrypt takes the point's x and y: a compressed point, x alone, cannot be imported.
  const CRYPT_BIT_BLOB& point = info->PublicKey;
  if (point.cbData != 1 + 2 * kP256Bytes || point.pbData[0] != 0x04) {
    error = kCompressedPoint;
    return false;
  }
  // The decoder takes bytes after the key and longer encodings: the key must be its own DER.
  void* encoded = nullptr;
  DWORD size = 0;
  if (!::CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info.get(),
                             CRYPT_ENCODE_ALLOC_FLAG, nullptr, &encoded, &size)) {
    error = LastErrorText("CryptEncodeObjectEx(X509_PUBLIC_KEY_INFO)");
    return false;
  }
  const LocalPointer<BYTE> reencoded(static_cast<BYTE*>(encoded));
  if (size != der.size() || std::memcmp(reencoded.get(), der.data(), size) != 0) {
    error = "the public key is not DER: it has other bytes than its own";
    return false;
  }
  return true;
}

bool CheckKey(std::string_view der, std::string& error) {
  LocalPointer<CERT_PUBLIC_KEY_INFO> info;
  return DecodeKey(der, info, error);
}

// The imported key, destroyed whatever happens.
class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() {
    if (key_ != nullptr) {
      ::BCryptDestroyKey(key_);
    }
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;

  bool Import(CERT_PUBLIC_KEY_INFO& info, std::string& error) {
    if (!::CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, &info, 0, nullptr, &key_)) {
      key_ = nullptr;
      error = LastErrorText("CryptImportPublicKeyInfoEx2");
      return false;
    }
    return true;
  }
  BCRYPT_KEY_HANDLE get() const { return key_; }

 private:
  BCRYPT_KEY_HANDLE key_ = nullptr;
};

// An integer's bytes, little-endian as the decoder gives them, without the high zero bytes.
std::size_t SignificantBytes(const CRYPT_UINT_BLOB& blob) {
  std::size_t size = blob.cbData;
  while (size > 0 && blob.pbData[size - 1] == 0) {
    --size;
  }
  return size;
}

// The length of the DER of an INTEGER of the unsigned value in `size` bytes, the highest of
// them `top` (a 0 before it when its high bit is set); then that of a SEQUENCE of `content`
// bytes.
std::size_t IntegerDerLength(std::size_t size, BYTE top) {
  const std::size_t content = size == 0 ? 1 : size + ((top & 0x80) != 0 ? 1 : 0);
  return 2 + content;
}
std::size_t DerLength(std::size_t content) {
  std::size_t header = 2;
  for (std::size_t rest = content; content >= 0x80 && rest != 0; rest >>= 8) {
    ++header;
  }
  return header + content;
}

// The message's SHA-256 as bytes, from the module's own digest.
bool MessageDigest(std::string_view message, std::array<BYTE, kSha256Bytes>& digest,
                   std::string& error) {
  const std::string hex = Sha256Hex(message, error);
  if (hex.size() != 2 * digest.size()) {
    return false;
  }
  const auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<BYTE>(value(hex[2 * i]) << 4 | value(hex[2 * i + 1]));
  }
  return true;
}

bool VerifyDer(std::string_view message, std::string_view der, const ReleaseKey& key,
               std::string& error) {
  LocalPointer<CERT_ECC_SIGNATURE> signature;
  if (!Decode(X509_ECC_SIGNATURE, der, signature, "the signature", error)) {
    return false;
  }
  // The decoder takes bytes after the signature and longer encodings; OpenSSL does not.
  const std::size_t r = SignificantBytes(signature->r);
  const std::size_t s = SignificantBytes(signature->s);
  const std::size_t expected =
      DerLength(IntegerDerLength(r, r == 0 ? 0 : signature->r.pbData[r - 1]) +
                IntegerDerLength(s, s == 0 ? 0 : signature->s.pbData[s - 1]));
  if (expected != der.size()) {
    error = "the signature is not DER: it is " + std::to_string(der.size()) +
            " bytes, its r and s take " + std::to_string(expected);
    return false;
  }
  LocalPointer<CERT_PUBLIC_KEY_INFO> info;
  if (!DecodeKey(key.der, info, error)) {
    return false;
  }
  // An r or an s longer than the curve's order is not a signature by a P-256 key.
  if (r > kP256Bytes || s > kP256Bytes) {
    return false;
  }
  KeyHandle handle;
  if (!handle.Import(*info, error)) {
    return false;
  }
  std::array<BYTE, kSha256Bytes> digest{};
  if (!MessageDigest(message, digest, error)) {
    return false;
  }
  // BCrypt's signature: r then s, each big-endian in the curve's size.
  std::array<BYTE, 2 * kP256Bytes> rs{};
  for (std::size_t i = 0; i < r; ++i) {
    rs[kP256Bytes - 1 - i] = signature->r.pbData[i];
  }
  for (std::size_t i = 0; i < s; ++i) {
    rs[2 * kP256Bytes - 1 - i] = signature->s.pbData[i];
  }
  const NTSTATUS status = ::BCryptVerifySignature(handle.get(), nullptr, digest.data(),
                                                  static_cast<ULONG>(digest.size()), rs.data(),
                                                  static_cast<ULONG>(rs.size()), 0);
  if (status == kStatusInvalidSignature) {
    return false;
  }
  if (status < 0) {
    error = StatusText("BCryptVerifySignature", status);
    return false;
  }
  return true;
}

#else

// What OpenSSL says of its last failure, its error queue emptied.
std::string OpenSslFailure(const std::string& what) {
  const unsigned long code = ::ERR_peek_last_error();
  ::ERR_clear_error();
  if (code == 0) {
    return what;
  }
  char text[256];
  ::ERR_error_string_n(code, text, sizeof text);
  return what + ": " + text;
}

struct BioFree {
  void operator()(BIO* bio) const { ::BIO_free(bio); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { ::EVP_PKEY_free(key); }
};
struct SignatureFree {
  void operator()(ECDSA_SIG* signature) const { ::ECDSA_SIG_free(signature); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { ::EVP_MD_CTX_free(context); }
};
struct DecodeContextFree {
  void operator()(EVP_ENCODE_CTX* context) const { ::EVP_ENCODE_CTX_free(context); }
};
struct OpenSslFree {
  void operator()(unsigned char* bytes) const { ::OPENSSL_free(bytes); }
};

// The bytes of one PEM block, through PEM_read_bio.
bool DecodePemBlock(std::string_view text, std::string& der, std::string& error) {
  const std::unique_ptr<BIO, BioFree> bio(
      ::BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (bio == nullptr) {
    error = OpenSslFailure("BIO_new_mem_buf failed");
    return false;
  }
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  if (::PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
    error = OpenSslFailure("its text is not base64");
    return false;
  }
  der.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  ::OPENSSL_free(name);
  ::OPENSSL_free(header);
  ::OPENSSL_free(data);
  return true;
}

bool DecodeBase64(const std::string& text, std::string& bytes, std::string& error) {
  const std::unique_ptr<EVP_ENCODE_CTX, DecodeContextFree> context(::EVP_ENCODE_CTX_new());
  if (context == nullptr) {
    error = OpenSslFailure("EVP_ENCODE_CTX_new failed");
    return false;
  }
  bytes.assign(text.size() / 4 * 3 + 3, '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  int length = 0;
  int last = 0;
  ::EVP_DecodeInit(context.get());
  if (::EVP_DecodeUpdate(context.get(), out, &length,
                         reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size())) < 0 ||
      ::EVP_DecodeFinal(context.get(), out + length, &last) != 1) {
    error = OpenSslFailure("the signature is not base64");
    return false;
  }
  bytes.resize(static_cast<std::size_t>(length + last));
  return true;
}

// The key in `der`, when it is exactly the DER of an ECDSA key on P-256.
std::unique_ptr<EVP_PKEY, KeyFree> DecodeKey(std::string_view der, std::string& error) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* at = bytes;
  std::unique_ptr<EVP_PKEY, KeyFree> key(::d2i_PUBKEY(nullptr, &at, static_cast<long>(der.size())));
  if (key == nullptr) {
    error = OpenSslFailure("the public key is not DER");
    return nullptr;
  }
  if (::EVP_PKEY_is_a(key.get(), "EC") != 1) {
    error = std::string("the public key is not an ECDSA key (it is ") +
            ::EVP_PKEY_get0_type_name(key.get()) + ")";
    return nullptr;
  }
  char group[80] = "";
  std::size_t length = 0;
  if (::EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       &length) != 1 ||
      std::strcmp(group, "prime256v1") != 0) {
    ::ERR_clear_error();
    error = std::string("the ECDSA key is not on the P-256 curve (prime256v1); its curve is ") +
            (group[0] != '\0' ? group : "not named");
    return nullptr;
  }
  // As on Windows, whose BCrypt takes the point's x and y.
  char form[32] = "";
  if (::EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, form,
                                       sizeof form, &length) != 1 ||
      std::strcmp(form, "uncompressed") != 0) {
    ::ERR_clear_error();
    error = kCompressedPoint;
    return nullptr;
  }
  unsigned char* encoded = nullptr;
  const int size = ::i2d_PUBKEY(key.get(), &encoded);
  if (size < 0) {
    error = OpenSslFailure("i2d_PUBKEY failed");
    return nullptr;
  }
  const std::unique_ptr<unsigned char, OpenSslFree> reencoded(encoded);
  if (static_cast<std::size_t>(size) != der.size() ||
      std::memcmp(reencoded.get(), bytes, der.size()) != 0) {
    error = "the public key is not DER: it has other bytes than its own";
    return nullptr;
  }
  return key;
}

bool CheckKey(std::string_view der, std::string& error) {
  return DecodeKey(der, error) != nullptr;
}

bool VerifyDer(std::string_view message, std::string_view der, const ReleaseKey& key,
               std::string& error) {
  // EVP_DigestVerify says -1 for a signature that is not DER, as for a failure of its own:
  // the signature is decoded first, exactly, so that what cannot be read is told apart.
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* at = bytes;
  const std::unique_ptr<ECDSA_SIG, SignatureFree> signature(
      ::d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(der.size())));
  if (signature == nullptr) {
    error = OpenSslFailure("the signature is not DER");
    return false;
  }
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ::ECDSA_SIG_get0(signature.get(), &r, &s);
  unsigned char* encoded = nullptr;
  const int size = ::i2d_ECDSA_SIG(signature.get(), &encoded);
  if (size < 0) {
    error = OpenSslFailure("i2d_ECDSA_SIG failed");
    return false;
  }
  const std::unique_ptr<unsigned char, OpenSslFree> reencoded(encoded);
  if (static_cast<std::size_t>(size) != der.size() ||
      std::memcmp(reencoded.get(), bytes, der.size()) != 0 || ::BN_is_negative(r) != 0 ||
      ::BN_is_negative(s) != 0) {
    error = "the signature is not DER: it is " + std::to_string(der.size()) +
            " bytes, its r and s take " + std::to_string(size < 0 ? 0 : size);
    return false;
  }
  const std::unique_ptr<EVP_PKEY, KeyFree> publicKey = DecodeKey(key.der, error);
  if (publicKey == nullptr) {
    return false;
  }
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(::EVP_MD_CTX_new());
  if (context == nullptr || ::EVP_DigestVerifyInit(context.get(), nullptr, ::EVP_sha256(), nullptr,
                                                   publicKey.get()) != 1) {
    error = OpenSslFailure("EVP_DigestVerifyInit failed");
    return false;
  }
  const int verified =
      ::EVP_DigestVerify(context.get(), bytes, der.size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (verified == 1) {
    return true;
  }
  if (verified == 0) {
    ::ERR_clear_error();
    return false;
  }
  error = OpenSslFailure("EVP_DigestVerify failed");
  return false;
}

#endif

}  // namespace

bool ReadReleaseKeys(std::string_view pem, std::vector<ReleaseKey>& keys, std::string& error) {
  std::vector<PemBlock> blocks;
  if (!SplitPem(pem, blocks, error)) {
    return false;
  }
  if (blocks.empty()) {
    error = "no public key: the text has no line \"-----BEGIN PUBLIC KEY-----\"";
    return false;
  }
  std::vector<ReleaseKey> read;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const PemBlock& block = blocks[i];
    const std::string which = "PEM block " + std::to_string(i + 1);
    if (block.label != "PUBLIC KEY") {
      error = which + " is \"" + block.label + "\", not a \"PUBLIC KEY\"";
      return false;
    }
    ReleaseKey key;
    if (!DecodePemBlock(block.text, key.der, error) || !CheckKey(key.der, error)) {
      error = which + ": " + error;
      return false;
    }
    const std::string hex = Sha256Hex(key.der, error);
    if (hex.empty()) {
      return false;
    }
    key.fingerprint = "SHA256:" + hex;
    read.push_back(std::move(key));
  }
  keys.insert(keys.end(), read.begin(), read.end());
  return true;
}

bool VerifyReleaseSignature(std::string_view message, std::string_view signature,
                            const ReleaseKey& key, std::string& error) {
  // DER begins with its SEQUENCE's tag, 0x30 ('0'); the base64 of that DER begins with 'M'.
  if (!signature.empty() && signature.front() == 0x30) {
    return VerifyDer(message, signature, key, error);
  }
  const std::string text = CompactBase64(signature);
  if (text.empty()) {
    error =
        signature.empty() ? "the signature is empty" : "the signature is neither DER nor base64";
    return false;
  }
  std::string der;
  if (!DecodeBase64(text, der, error)) {
    return false;
  }
  return VerifyDer(message, der, key, error);
}

}  // namespace burnbox
