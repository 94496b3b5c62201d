#pragma once
// The host name of a URL as a strict URL parser sees it: a URL without a scheme (or an
// opaque one such as "host:3000") has no authority, and so no host.

#include <optional>
#include <string>
#include <string_view>

namespace talvo::shell {

// The host without port and without the brackets of an IPv6 literal; empty when the URL
// has no host; an empty optional when the URL does not parse.
std::optional<std::string> urlHostname(std::string_view url);

}  // namespace talvo::shell
