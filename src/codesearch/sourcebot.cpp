/*
 * Talks to a Sourcebot server over HTTPS. It finds the API token, sends repository-list and search
 * requests with a bearer header, and decodes the JSON answers into the header's structs. Each
 * request goes through sendChecked, which turns transport failures and statuses of 300 or more
 * into errors. The top-level decoders prefix every decoding error with "parsing response:". Absent
 * or null arrays, stats, fileName and line-number objects are treated as empty rather than as
 * errors.
 */
#include "codesearch/sourcebot.hpp"

#include "common/files.hpp"
#include "common/json.hpp"
#include "shell/home.hpp"
#include "shell/unicode_space.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>

namespace talvo::codesearch {

namespace {

using shell::trimSpace;

// Every client made by sourcebotClient uses this 15-second limit.
constexpr auto kTimeout = std::chrono::seconds(15);

// Status below 300 hands the body on; anything else is the server's error.
Result<std::string> sendChecked(const http::Request& request) {
  auto response = sourcebotClient().send(request);
  if (!response) return fail(response.error());
  // Any status below 300 passes its body on; a redirect such as 301 becomes an error carrying the
  // trimmed body.
  if (response->status >= 300) {
    return fail("Sourcebot returned HTTP {}: {}", response->status, trimSpace(response->body));
  }
  return std::move(response->body);
}

Result<std::optional<json::Value>> member(const json::Value& object, std::string_view key, std::string_view what) {
  std::optional<json::Value> value;
  json::Reader reader(object, what);
  // Reads the member through json::Reader so its failures come in the same form as field errors;
  // callers treat an empty optional as absent.
  reader.raw(key, value);
  if (auto ok = reader.result(); !ok) return fail(ok.error());
  return value;
}

// An optional array member: absent or null is empty, anything else but an array is an error.
Result<std::vector<json::Value>> arrayMember(const json::Value& object, std::string_view key, std::string_view what) {
  auto value = member(object, key, what);
  if (!value) return fail(value.error());
  if (!*value) return std::vector<json::Value>{};
  // Example: "chunks": 3 fails with a message naming the value's JSON type, the object and the
  // key.
  if (!(*value)->is_array()) return fail("cannot read {} into {} field {}", json::typeName(**value), what, key);
  return std::vector<json::Value>((*value)->begin(), (*value)->end());
}

// Reads one integer from a nested object member such as {"lineNumber": 12}.
Result<void> nestedInt(const json::Value& object, std::string_view key, std::string_view inner,
                       std::int64_t& out, std::string_view what) {
  auto value = member(object, key, what);
  if (!value) return fail(value.error());
  // An absent or null outer object leaves out untouched, so its zero default remains.
  if (!*value) return {};
  return json::Reader(**value, key).field(inner, out).result();
}

Result<sourcebotChunk> parseChunk(const json::Value& value) {
  sourcebotChunk chunk;
  if (auto ok = json::Reader(value, "chunk").field("content", chunk.content).result(); !ok) return fail(ok.error());
  if (auto ok = nestedInt(value, "contentStart", "lineNumber", chunk.contentStartLine, "chunk"); !ok) {
    return fail(ok.error());
  }
  auto ranges = arrayMember(value, "matchRanges", "chunk");
  if (!ranges) return fail(ranges.error());
  for (const auto& range : *ranges) {
    std::int64_t line = 0;
    // Each match range adds one start line, in array order; chunkLineNumber later shows only the
    // first.
    if (auto ok = nestedInt(range, "start", "lineNumber", line, "match range"); !ok) return fail(ok.error());
    chunk.matchStartLines.push_back(line);
  }
  return chunk;
}

Result<sourcebotFile> parseFile(const json::Value& value) {
  sourcebotFile file;
  json::Reader reader(value, "file");
  reader.field("repository", file.repository).field("language", file.language).field("webUrl", file.webUrl);
  if (auto ok = reader.result(); !ok) return fail(ok.error());
  auto name = member(value, "fileName", "file");
  if (!name) return fail(name.error());
  // fileName is an object whose text member holds the name; when it is absent, the name stays
  // empty.
  if (*name) {
    if (auto ok = json::Reader(**name, "fileName").field("text", file.fileName).result(); !ok) return fail(ok.error());
  }
  auto chunks = arrayMember(value, "chunks", "file");
  if (!chunks) return fail(chunks.error());
  for (const auto& item : *chunks) {
    auto chunk = parseChunk(item);
    if (!chunk) return fail(chunk.error());
    file.chunks.push_back(std::move(*chunk));
  }
  return file;
}

}  // namespace

Result<std::string> resolveSourcebotToken() {
  // An empty SOURCEBOT_TOKEN counts as unset and falls through to the token file.
  if (const char* env = std::getenv("SOURCEBOT_TOKEN"); env != nullptr && *env != '\0') return std::string(env);
  if (const auto home = shell::homeDirectory()) {
    auto content = files::readIfExists(*home + "/.config/talvo/sourcebot-token");
    // A read error, a missing file or a blank file all fall through to the final error.
    if (content && *content) {
      const auto token = trimSpace(**content);
      if (!token.empty()) return std::string(token);
    }
  }
  return fail("no Sourcebot token found; set SOURCEBOT_TOKEN or write token to ~/.config/talvo/sourcebot-token");
}

http::Client sourcebotClient() { return http::Client(kTimeout); }

std::string searchRequestBody(const sourcebotSearchRequest& request) {
  json::Ordered body = json::Ordered::object();
  body["query"] = request.query;
  // Example: query "x" with no repos and matches 5 gives only the keys query and matches.
  if (!request.repos.empty()) body["repos"] = request.repos;
  json::putIfNotZero(body, "matches", request.matches);
  return json::dump(body);
}

Result<std::vector<sourcebotRepo>> parseRepoList(std::string_view body) {
  auto document = json::parseFirst(body);
  if (!document) return fail("parsing response: {}", document.error());
  std::vector<sourcebotRepo> repos;
  // A JSON null body means an empty list, not an error.
  if (document->is_null()) return repos;
  if (!document->is_array()) return fail("parsing response: cannot read {} into repository list", json::typeName(*document));
  for (const auto& item : *document) {
    sourcebotRepo repo;
    json::Reader reader(item, "repository");
    reader.field("repoId", repo.repoId)
        .field("repoName", repo.repoName)
        .field("repoDisplayName", repo.repoDisplayName)
        .field("codeHostType", repo.codeHostType)
        .field("webUrl", repo.webUrl)
        .field("indexedAt", repo.indexedAt);
    if (auto ok = reader.result(); !ok) return fail("parsing response: {}", ok.error());
    repos.push_back(std::move(repo));
  }
  return repos;
}

Result<sourcebotSearchResponse> parseSearchResponse(std::string_view body) {
  auto document = json::parseFirst(body);
  if (!document) return fail("parsing response: {}", document.error());
  sourcebotSearchResponse response;
  // files are read before stats; without a stats object, both counts stay 0 even when files were
  // found, which writeSearchResults allows for.
  auto files = arrayMember(*document, "files", "search response");
  if (!files) return fail("parsing response: {}", files.error());
  for (const auto& item : *files) {
    auto file = parseFile(item);
    if (!file) return fail("parsing response: {}", file.error());
    response.files.push_back(std::move(*file));
  }
  auto stats = member(*document, "stats", "search response");
  if (!stats) return fail("parsing response: {}", stats.error());
  if (*stats) {
    json::Reader reader(**stats, "stats");
    reader.field("totalMatchCount", response.totalMatchCount).field("fileCount", response.fileCount);
    if (auto ok = reader.result(); !ok) return fail("parsing response: {}", ok.error());
  }
  return response;
}

Result<std::vector<sourcebotRepo>> sourcebotListRepos(const std::string& host, const std::string& token) {
  http::Request request;
  request.method = "GET";
  // host is a bare host name; the scheme and API path are added here.
  request.url = "https://" + host + "/api/repos";
  request.headers = {{"Authorization", http::bearer(token)}};
  auto body = sendChecked(request);
  if (!body) return fail(body.error());
  return parseRepoList(*body);
}

Result<sourcebotSearchResponse> sourcebotSearch(const std::string& host, const std::string& token,
                                                const std::string& query, const std::vector<std::string>& repos,
                                                std::int64_t matches) {
  http::Request request;
  request.method = "POST";
  request.url = "https://" + host + "/api/search";
  request.headers = {{"Authorization", http::bearer(token)}, {"Content-Type", "application/json"}};
  // searchRequestBody leaves out empty repos and a zero matches value.
  request.body = searchRequestBody({query, repos, matches});
  auto body = sendChecked(request);
  if (!body) return fail(body.error());
  return parseSearchResponse(*body);
}

}  // namespace talvo::codesearch
