// Passwords, tokens and secrets (libsodium). What the server keeps of a
// token or secret is only its hash, so a copy of the database lets nobody
// in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace drills::classroom {

// Argon2id's cost. The default is libsodium's "interactive" level; tests
// use its minimum, so that they run in milliseconds.
struct PasswordCost {
  unsigned long long ops;
  size_t memory;
  static PasswordCost interactive();
  static PasswordCost minimum();
};

inline constexpr size_t min_password_length = 8;     // characters
inline constexpr size_t max_password_length = 1024;  // bytes: hashing reads every one

// Argon2id (crypto_pwhash_str); throws std::runtime_error when the memory
// for it cannot be had.
std::string hash_password(std::string_view password, PasswordCost cost);
bool verify_password(const std::string& hash, std::string_view password);

// `bytes` random bytes as URL-safe base64 without padding.
std::string random_token(size_t bytes);

// The hash a token or secret is stored and looked up as: 64 hex digits.
std::string token_hash(std::string_view token);

// The CSRF token of a session: derived from the session's token, so that
// nothing more needs storing, and useless without the cookie's value.
std::string csrf_token(std::string_view session_token);

bool equal_in_constant_time(std::string_view a, std::string_view b);

// Base64 (standard alphabet; padding optional); none for anything else.
bool decode_base64(std::string_view text, std::string& out);
std::string encode_base64(std::string_view bytes);

}  // namespace drills::classroom
