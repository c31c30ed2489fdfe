/*
 * Derives a 32-byte PBKDF2-HMAC-SHA256 hash from a password and a fresh 16-byte random salt. Make
 * keeps the salt, iteration count and hash, and Verify reruns the derivation with the stored salt
 * and count and compares the result.
 */
#include "share_service/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "share_service/secure_random.h"

namespace pv::share {
namespace {
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

bool Derive(std::string_view password, const std::string& salt, int iterations, std::string& out) {
  // Sizing out first gives PBKDF2 a buffer of exactly kHashBytes to fill; the OpenSSL call returns
  // 1 on success.
  out.assign(kHashBytes, '\0');
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                           iterations, EVP_sha256(), static_cast<int>(kHashBytes),
                           reinterpret_cast<unsigned char*>(out.data())) == 1;
}
}  // namespace

Result<PasswordHash> PasswordHash::Make(std::string_view password, int iterations) {
  PasswordHash h;
  auto salt = RandomBytes(kSaltBytes);
  if (!salt) return Fail(salt.error());
  h.salt_ = std::move(*salt);
  h.iterations_ = iterations;
  if (!Derive(password, h.salt_, iterations, h.hash_)) return Fail("hash password: PBKDF2 failed");
  return h;
}

bool PasswordHash::Verify(std::string_view password) const {
  std::string candidate;
  if (!Derive(password, salt_, iterations_, candidate)) return false;
  // CRYPTO_memcmp takes the same time wherever the bytes differ; both buffers hold kHashBytes
  // because Derive sized them.
  return CRYPTO_memcmp(candidate.data(), hash_.data(), kHashBytes) == 0;
}

}  // namespace pv::share
