#pragma once
// URLs of the Forgejo REST API. Hosts, repositories and file names from the command line are
// inserted as given; what cannot travel in a URL is escaped or refused here.

#include "common/error.hpp"

#include <string>
#include <string_view>

namespace talvo::forgejo {

// "https://<host>/api/v1/<path>", checked with checkURL.
Result<std::string> apiURL(std::string_view host, std::string_view path);

// Refuses control characters (they could split the request line) and percent-escapes blanks
// and non-ASCII bytes, which a request line cannot carry raw.
Result<std::string> checkURL(std::string_view url);

}  // namespace talvo::forgejo
