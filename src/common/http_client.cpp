/*
 * Sends HTTP requests through one libcurl easy handle per thread, reset before each use, and
 * collects the body and lower-cased headers through callbacks. send runs the once-only global
 * setup, sets options, builds a header list that it frees after the transfer, and words transport
 * failures in the Go client style. Two escaping helpers build query and path parts.
 */
#include "common/http_client.hpp"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <mutex>

namespace talvo::http {
namespace {

// A failed init leaves curl null, which send reports as an error; deleted copies keep cleanup to
// one owner.
struct Handle {
  CURL* curl = nullptr;
  Handle() : curl(curl_easy_init()) {}
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

CURL* threadHandle() {
  // Made on a thread's first call and cleaned up at its exit; reuse across calls keeps connections
  // open.
  thread_local Handle handle;
  return handle.curl;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  // Returning the full count accepts the chunk; any other count makes libcurl abort the transfer.
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<Headers*>(user);
  std::string_view line(data, size * count);
  // A status line starts a new header block; lines without a colon, like the blank closing line,
  // are skipped.
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();  // a new response (after 100-continue or a redirect)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    // Repeated names stay as separate entries in arrival order.
    headers->emplace_back(std::move(name), std::string(value));
  }
  return size * count;
}

// Go's url.Error spells the operation as the method with only its first letter upper-case.
std::string operationName(const std::string& method) {
  // Example: "post" or "POST" both give "Post".
  std::string op;
  for (std::size_t i = 0; i < method.size(); ++i) {
    const auto c = static_cast<unsigned char>(method[i]);
    op.push_back(static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c)));
  }
  return op;
}

std::once_flag initOnce;

}  // namespace

void globalInit() {
  // Concurrent first calls wait until the single curl_global_init finishes.
  std::call_once(initOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const std::string* Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < key.size() && same; ++i) {
        // Stored keys are already lower-case, so only the queried name is folded: "Content-Type"
        // matches "content-type".
        same = key[i] == std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) return &value;
    }
  }
  return nullptr;
}

std::string bearer(std::string_view token) { return "Bearer " + std::string(token); }
std::string tokenAuth(std::string_view token) { return "token " + std::string(token); }

Result<Response> Client::send(const Request& request) const {
  globalInit();
  CURL* curl = threadHandle();
  if (curl == nullptr) return fail("{} \"{}\": cannot create HTTP handle", operationName(request.method), request.url);
  // Reset drops options left by the last request on this thread, such as pointers into an old
  // Response, while keeping cached connections.
  curl_easy_reset(curl);

  Response response;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Tells libcurl to use no signals, as a multi-threaded process needs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  // Null sends no Accept-Encoding, so bodies arrive as the server sends them, undecoded.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);
  if (timeout_.count() > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  // libcurl leaves the platform's certificate variables to the curl tool; honour them here.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(curl, CURLOPT_CAPATH, dir);

  // POST, PUT and PATCH always carry a body (empty: "Content-Length: 0"); other methods only
  // when given one. Setting a body makes libcurl switch to POST, so the method is named
  // explicitly for everything but a plain GET or HEAD.
  const bool sendsBody = request.body || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && !sendsBody) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (sendsBody) {
    // Never a null pointer: libcurl would read the body from standard input instead.
    const char* data = request.body ? request.body->c_str() : "";
    const std::size_t size = request.body ? request.body->size() : 0;
    // libcurl keeps this pointer without copying; the request outlives perform because send holds
    // it throughout. The explicit size allows NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  }
  if (request.basicAuth) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, request.basicAuth->first.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, request.basicAuth->second.c_str());
  }

  curl_slist* headers = nullptr;
  bool hasContentType = false;
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // A case-insensitive match against the 12-character name "content-type".
    if (name.size() == 12 && strncasecmp(name.c_str(), "content-type", 12) == 0) hasContentType = true;
  }
  // libcurl would add a form content type to bodies; a request without one sends none.
  if (sendsBody && !hasContentType) headers = curl_slist_append(headers, "Content-Type:");
  // The empty Expect header stops libcurl from waiting for 100-continue before it sends a body.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  const CURLcode code = curl_easy_perform(curl);
  // The list and the stack error buffer die here; clearing both options leaves the reused handle
  // pointing at neither.
  curl_slist_free_all(headers);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (code != CURLE_OK) {
    // libcurl's detailed message when it wrote one, else the generic text for the code.
    const std::string reason = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    return fail("{} \"{}\": {}", operationName(request.method), request.url, reason);
  }
  // HTTP error statuses such as 404 still return a Response; callers check status.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

namespace {
bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}
constexpr char kHex[] = "0123456789ABCDEF";
}  // namespace

std::string queryEscape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      // Form-style space; a literal '+' is not unreserved and becomes %2B.
      out.push_back('+');
    } else {
      out.push_back('%');
      // High nibble, then low: '/' (0x2F) becomes %2F.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string pathEscape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // Path segments also keep $&+:=@ literal, while '/' and space become %2F and %20.
    if (unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace talvo::http
