/*
 * Seals secrets into prefixed base64 text and opens them again with authenticated encryption. Both
 * directions locate the master key file, load it and derive a key for the given purpose, then run
 * AES-256-GCM with the prefix and purpose as additional data. Readers of stored files go through a
 * wrapper that passes unprefixed text along unchanged. No key is kept between calls: the derived
 * key and the master key are wiped when their holders go out of scope.
 */
#include "secret_box.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>
#include <system_error>

#include "core/paths.h"
#include "master_key.h"

namespace fs = std::filesystem;

namespace vantorel {
namespace {

// 12 bytes is GCM's default nonce length in OpenSSL, so neither direction sets a length; another
// size would need an extra control call.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Goes into each derived key: if it changes, values already sealed no longer open.
constexpr std::string_view kHkdfSalt = "vantorel secret box v1";

using Bytes = std::string;  // raw bytes

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// Wipes the derived key when it goes out of scope.
struct PurposeKey {
  MasterKey bytes{};
  ~PurposeKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

SecretResult failure(std::string text) { return SecretResult{std::nullopt, std::move(text)}; }

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// weakly_canonical resolves links in the part of a path that exists, so this also works before the
// key file is made. With the product in /opt/app, a key at /opt/app/state/master.key gives
// "state/master.key" and is inside; one under /home gives a path starting with ".." and is
// outside.
bool inside_product_folder(const fs::path& path) {
  std::error_code ec;
  const fs::path product = fs::weakly_canonical(product_dir(), ec);
  if (ec) return false;
  const fs::path key = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto rel = key.lexically_relative(product);
  return !rel.empty() && *rel.begin() != "..";
}

// The location is checked before loading, because loading creates a missing key and would
// otherwise put it in the product folder.
std::optional<std::string> derive_key(std::string_view purpose, PurposeKey& out) {
  auto path = master_key_path();
  if (!path) return "no home folder for the master key";
  if (inside_product_folder(*path))
    return "the master key file " + path->string() + " lies inside the product folder, which backups copy";
  // Holds the master key itself, in this type so that its destructor wipes it on each return.
  PurposeKey master;
  if (auto err = load_master_key(*path, master.bytes)) return err;
  // HKDF takes the master key as input and the purpose as info, so different purposes get
  // different keys. out_len goes in as the buffer size and comes back as the bytes written, which
  // must still be 32.
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  std::size_t out_len = out.bytes.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), u8(kHkdfSalt), static_cast<int>(kHkdfSalt.size())) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), master.bytes.data(), static_cast<int>(master.bytes.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), u8(purpose), static_cast<int>(purpose.size())) <= 0 ||
      EVP_PKEY_derive(ctx.get(), out.bytes.data(), &out_len) <= 0 || out_len != out.bytes.size())
    return "the key derivation failed";
  return std::nullopt;
}

std::string base64_encode(const Bytes& raw) {
  // Four characters for each started group of three bytes: 28 bytes give 10 groups and 40
  // characters. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
  // terminator.
  std::string out(4 * ((raw.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), u8(raw), static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Standard base64 with padding and nothing else (no white space).
std::optional<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    // "=" is accepted only in the last two places, and nothing else may follow it: "QQ==" passes
    // with pad 2, while "Q=QQ" and "QQ=Q" are refused.
    if (c == '=' && i + 2 >= text.size()) {
      ++pad;
      continue;
    }
    if (!alnum || pad > 0) return std::nullopt;
  }
  Bytes out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), u8(text), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" returns 3, and taking off the pad of 2
  // leaves the one real byte.
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Authenticated but not stored, so sealing and opening must build the same text; for "wordpress"
// it is "vtl1:wordpress".
std::string additional_data(std::string_view purpose) {
  return std::string(kSealedPrefix) + std::string(purpose);
}

}  // namespace

std::optional<fs::path> master_key_path() {
  fs::path state;
  // Only absolute paths count: an empty or relative XDG_STATE_HOME falls through to HOME, and an
  // unusable HOME gives no path.
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') state = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home == '/') state = fs::path(home) / ".local" / "state";
  else return std::nullopt;
  return state / "vantorel" / "master.key";
}

bool is_sealed_text(std::string_view stored) { return stored.substr(0, kSealedPrefix.size()) == kSealedPrefix; }

SecretResult seal_secret(std::string_view purpose, std::string_view secret) {
  PurposeKey key;
  if (auto err = derive_key(purpose, key)) return failure("cannot protect the secret: " + *err);
  // The parts are written in place: a 10-byte secret makes a 38-byte box with the cipher text at
  // 12 and the tag at 22. The pointers below go into this buffer, so it must not be resized before
  // it is encoded.
  Bytes box(kNonceSize + secret.size() + kTagSize, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(box.data());
  auto* body = nonce + kNonceSize;
  auto* tag = body + secret.size();
  // GCM breaks down when a nonce repeats under one key, so each sealing draws a new one; the same
  // secret therefore gives a different text each time.
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return failure("cannot protect the secret: no random bytes");
  const std::string aad = additional_data(purpose);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The call with a null output feeds the additional data and must precede the secret. The tag can
  // be fetched only after the final step. GCM does not pad, so the cipher text is as long as the
  // secret.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &len, u8(secret), static_cast<int>(secret.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1)
    return failure("cannot protect the secret: the cipher failed");
  return SecretResult{std::string(kSealedPrefix) + base64_encode(box), {}};
}

SecretResult open_secret(std::string_view purpose, std::string_view sealed) {
  if (!is_sealed_text(sealed)) return failure("the value is not a protected value");
  auto box = base64_decode(sealed.substr(kSealedPrefix.size()));
  if (!box) return failure("the protected value is damaged (not base64)");
  // Exactly 28 bytes is allowed: that is a sealed empty secret.
  if (box->size() < kNonceSize + kTagSize) return failure("the protected value is truncated");
  PurposeKey key;
  if (auto err = derive_key(purpose, key)) return failure("cannot open the protected value: " + *err);

  const auto* nonce = u8(*box);
  const auto* body = nonce + kNonceSize;
  const std::size_t body_size = box->size() - kNonceSize - kTagSize;
  std::string plain(body_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  const std::string aad = additional_data(purpose);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The tag must be set before the final step, which is where it is verified. Until that succeeds,
  // the decrypted bytes are unauthenticated and must not be used.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out, &len, body, static_cast<int>(body_size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                const_cast<unsigned char*>(body + body_size)) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
  if (!ok) {
    // The buffer may already hold decrypted but unverified text, so it is wiped before the error
    // is returned.
    OPENSSL_cleanse(plain.data(), plain.size());
    return failure(
        "the protected value does not open: it was altered, protected for another purpose or under another "
        "user's key");
  }
  return SecretResult{std::move(plain), {}};
}

// The prefix alone decides. A prefixed value that does not open gives an error and is not handed
// back as clear text.
SecretResult read_stored_secret(std::string_view purpose, std::string_view stored) {
  if (!is_sealed_text(stored)) return SecretResult{std::string(stored), {}};
  return open_secret(purpose, stored);
}

}  // namespace vantorel
