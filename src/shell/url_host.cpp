/*
 * Extracts the host name from a URL while checking every part that decides whether the URL parses
 * at all. urlHostname strips the fragment, rejects control characters, splits off an optional
 * scheme and the query, and takes an authority only after "//". parseHost validates the port and
 * any bracketed IPv6 literal with its zone. unescape checks percent escapes under the rules of
 * each mode, and hostnameOf finally drops the port and brackets. The path, userinfo and fragment
 * must also unescape cleanly, or the whole result is an empty optional.
 */
#include "shell/url_host.hpp"

namespace talvo::shell {
namespace {

// Host and Zone restrict which characters may appear literally or escaped, while Other only
// requires well-formed escapes.
enum class Mode { Host, Zone, Other };

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Callers check isHex first, so anything reaching this line is an uppercase A to F.
  return c - 'A' + 10;
}

// ASCII characters a host (or an IPv6 zone) may hold literally.
bool allowedInHost(unsigned char c) {
  if (isAlnum(c)) return true;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
    case '=': case ':': case '[': case ']': case '<': case '>': case '"': case '-': case '_': case '.':
    case '~':
      return true;
    default:
      return false;
  }
}

// Percent-decodes `text`; an empty optional for a malformed escape or a character that the
// mode does not allow. In a host, escapes are only allowed for non-ASCII bytes and "%25".
std::optional<std::string> unescape(std::string_view text, Mode mode) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // A "%" needs two hex digits after it, so "%4" at the end of the text fails.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
      const int value = unhex(text[i + 1]) << 4 | unhex(text[i + 2]);
      const bool percent25 = text.substr(i, 3) == "%25";
      // In a host, an escape whose first hex digit is below 8 encodes an ASCII byte and is
      // refused, except "%25". So "%41" fails and "%C3" passes.
      if (mode == Mode::Host && unhex(text[i + 1]) < 8 && !percent25) return std::nullopt;
      // A zone may escape a space or any byte a host allows literally, such as "%2D" for "-".
      if (mode == Mode::Zone && !percent25 && value != ' ' && !allowedInHost(static_cast<unsigned char>(value))) {
        return std::nullopt;
      }
      out.push_back(static_cast<char>(value));
      i += 3;
      continue;
    }
    // Literal non-ASCII bytes pass in every mode, but literal ASCII outside the allowed set fails
    // in Host and Zone.
    if (mode != Mode::Other && c < 0x80 && !allowedInHost(c)) return std::nullopt;
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    const auto close = host.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    // Whatever follows the closing bracket must be empty or a colon with digits only, as in
    // "]:8080".
    if (!validOptionalPort(host.substr(close + 1))) return std::nullopt;
    // The zone starts at the first "%25" inside the brackets and is unescaped under the looser
    // Zone rules. The address before it, and the bracket and port after it, use Host rules.
    if (const auto zone = host.substr(0, close).find("%25"); zone != std::string_view::npos) {
      auto before = unescape(host.substr(0, zone), Mode::Host);
      auto inside = unescape(host.substr(zone, close - zone), Mode::Zone);
      auto after = unescape(host.substr(close), Mode::Host);
      if (!before || !inside || !after) return std::nullopt;
      return *before + *inside + *after;
    }
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    // Without brackets, the last colon must start a digits-only port, so "host:abc" fails while
    // "host:" passes.
    if (!validOptionalPort(host.substr(colon))) return std::nullopt;
  }
  return unescape(host, Mode::Host);
}

bool validUserinfo(std::string_view userinfo) {
  for (unsigned char c : userinfo) {
    if (isAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'': case '(':
      case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Splits off ":port" and the brackets of an IPv6 literal.
std::string hostnameOf(std::string host) {
  // Only a trailing ":digits" is cut. "[::1]:8080" becomes "[::1]" and then "::1", while "[::1]"
  // alone keeps its colons because ":1]" is not a port.
  if (const auto colon = host.rfind(':'); colon != std::string::npos && validOptionalPort(std::string_view(host).substr(colon))) {
    host.resize(colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

std::optional<std::string> urlHostname(std::string_view url) {
  const auto hash = url.find('#');
  // The fragment is cut off first so a "#" never reaches the scheme or host checks, but it is
  // still unescaped at the end.
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : url.substr(hash + 1);
  url = url.substr(0, hash);
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }

  // Scheme: a letter, then letters, digits, "+", "-" or "." up to a colon.
  bool hasScheme = false;
  std::string_view rest = url;
  // The loop stops at the first character that cannot belong to a scheme, and only a colon reached
  // that way makes one. So "host:3000" has the scheme "host" and no authority.
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing protocol scheme
      hasScheme = true;
      rest = url.substr(i + 1);
    }
    break;
  }

  // Everything from the first "?" on is the query and takes no part in the checks below.
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    rest.remove_suffix(1);
  } else if (const auto question = rest.find('?'); question != std::string_view::npos) {
    rest = rest.substr(0, question);
  }

  if (rest.empty() || rest.front() != '/') {
    if (hasScheme) return std::string();  // opaque: no authority
    // Without a scheme, a colon in the first segment, as in "1x:y", makes the URL fail.
    const std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) return std::nullopt;
  }

  std::string host;
  // An authority follows "//", but a schemeless "///x" is a path and leaves the host empty.
  if ((hasScheme || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = std::string_view();
    if (const auto slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    // The last "@" splits userinfo from host, so an "@" inside the userinfo still leaves the host
    // intact.
    const auto at = authority.rfind('@');
    auto parsed = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (!parsed) return std::nullopt;
    if (at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      if (!validUserinfo(userinfo) || !unescape(userinfo, Mode::Other)) return std::nullopt;
    }
    host = std::move(*parsed);
  }
  if (!unescape(rest, Mode::Other) || !unescape(fragment, Mode::Other)) return std::nullopt;
  // A URL without an authority yields an empty string rather than a failure.
  return hostnameOf(std::move(host));
}

}  // namespace talvo::shell
