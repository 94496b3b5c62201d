#include "provisioning/password.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace talvo::provisioning {

namespace {

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// The largest multiple of 62 that fits a byte: bytes at or above it are drawn again, so
// every character keeps the same chance (no modulo bias).
constexpr unsigned kAcceptBelow = 256 / kAlphabet.size() * kAlphabet.size();

}  // namespace

Result<std::string> randomPassword() {
  static_assert(kAlphabet.size() == 62);
  std::string password;
  password.reserve(kPasswordLength);
  std::array<unsigned char, 64> buffer{};
  while (password.size() < kPasswordLength) {
    const ssize_t n = ::getrandom(buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("reading random bytes: {}", std::strerror(errno));
    }
    for (ssize_t i = 0; i < n && password.size() < kPasswordLength; ++i) {
      if (buffer[static_cast<std::size_t>(i)] < kAcceptBelow) {
        password.push_back(kAlphabet[buffer[static_cast<std::size_t>(i)] % kAlphabet.size()]);
      }
    }
  }
  buffer.fill(0);
  return password;
}

}  // namespace talvo::provisioning
