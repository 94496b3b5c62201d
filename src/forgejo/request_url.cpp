/*
 * Builds API URLs by plain string concatenation and then screens every byte. Control bytes end
 * with an error, and blanks and bytes of 0x80 or above become %XX.
 */
#include "forgejo/request_url.hpp"

#include "common/quote.hpp"

namespace talvo::forgejo {

Result<std::string> checkURL(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return fail("parse {}: net/url: invalid control character in URL", quote(url));
    if (byte == ' ' || byte >= 0x80) {
      out.push_back('%');
      // Writes the high nibble, then the low nibble, in uppercase. For example, a space (0x20)
      // becomes %20 and the byte 0xC3 becomes %C3.
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<std::string> apiURL(std::string_view host, std::string_view path) {
  return checkURL("https://" + std::string(host) + "/api/v1/" + std::string(path));
}

}  // namespace talvo::forgejo
