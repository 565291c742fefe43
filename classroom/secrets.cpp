/*
 * Wraps libsodium to hash and check passwords, make random tokens, derive the values stored or
 * sent in their place, and convert base64. Each function that needs the library runs ensure_sodium
 * itself, so callers have no set-up step to remember. No secret is kept between calls.
 */
#include "classroom/secrets.h"

#include <sodium.h>

#include <stdexcept>

namespace drills::classroom {

namespace {

// The static is set once, even when several threads come here first together. sodium_init gives 1
// when it has already run, so only a negative result is a failure, and that one is thrown again on
// each later call.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium lässt sich nicht starten");
}

std::string hex(const unsigned char* bytes, size_t size) {
  // One byte more for the NUL that sodium_bin2hex writes, dropped again below: 32 bytes need 65
  // and give 64 digits.
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, size);
  out.pop_back();
  return out;
}

}  // namespace

PasswordCost PasswordCost::interactive() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordCost PasswordCost::minimum() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

std::string hash_password(std::string_view password, PasswordCost cost) {
  ensure_sodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), cost.ops, cost.memory) != 0) {
    throw std::runtime_error("zu wenig Speicher für den Passwort-Hash");
  }
  return out;
}

// Salt and cost are read from the hash string itself, so hashes made at another PasswordCost still
// verify.
bool verify_password(const std::string& hash, std::string_view password) {
  ensure_sodium();
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string random_token(size_t bytes) {
  ensure_sodium();
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // The encoded length counts a closing NUL, cut off below: 32 bytes take 44 places and give 43
  // characters.
  std::string out(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(raw.data(), raw.size());
  out.resize(out.find('\0'));
  return out;
}

// Without salt or key, so that the same token gives the same hash and can be looked up by it.
std::string token_hash(std::string_view token) {
  ensure_sodium();
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr,
                     0);
  return hex(digest, sizeof digest);
}

std::string csrf_token(std::string_view session_token) {
  ensure_sodium();
  // Keyed by the session token itself; the message only keeps this hash
  // apart from the one the session is stored under.
  unsigned char key[crypto_generichash_KEYBYTES];
  crypto_generichash(key, sizeof key, reinterpret_cast<const unsigned char*>(session_token.data()),
                     session_token.size(), nullptr, 0);
  constexpr std::string_view purpose = "classroom csrf";
  unsigned char digest[24];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(purpose.data()), purpose.size(), key,
                     sizeof key);
  return hex(digest, sizeof digest);
}

// The lengths must match first, as sodium_memcmp reads a.size() bytes of both; only the contents
// are compared in constant time.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  ensure_sodium();
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool decode_base64(std::string_view text, std::string& out) {
  ensure_sodium();
  // Room for the largest result: 6 characters without padding reserve 6 / 4 * 3 + 3 = 6 bytes, of
  // which 4 are used.
  out.assign(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  int variant = text.ends_with('=') ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  // Given an end pointer, the decoder stops at the first foreign character and still reports
  // success, so the end must be checked as well.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, variant) != 0 ||
      end != text.data() + text.size()) {
    out.clear();
    return false;
  }
  out.resize(length);
  return true;
}

std::string encode_base64(std::string_view bytes) {
  ensure_sodium();
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

}  // namespace drills::classroom
