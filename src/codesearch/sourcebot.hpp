#pragma once
// Client of the Sourcebot code-search server: its token, the repository list and search.

#include "common/error.hpp"
#include "common/http_client.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace talvo::codesearch {

struct sourcebotRepo {
  std::int64_t repoId = 0;
  std::string repoName;
  std::string repoDisplayName;
  std::string codeHostType;
  std::string webUrl;
  std::string indexedAt;
};

struct sourcebotSearchRequest {
  std::string query;
  std::vector<std::string> repos;  // left out when empty
  std::int64_t matches = 0;        // left out when 0
};

struct sourcebotChunk {
  std::string content;
  std::int64_t contentStartLine = 0;            // contentStart.lineNumber
  std::vector<std::int64_t> matchStartLines;    // matchRanges[].start.lineNumber
};

struct sourcebotFile {
  std::string fileName;  // fileName.text
  std::string repository;
  std::string language;
  std::string webUrl;
  std::vector<sourcebotChunk> chunks;
};

struct sourcebotSearchResponse {
  std::vector<sourcebotFile> files;
  std::int64_t totalMatchCount = 0;  // stats.totalMatchCount
  std::int64_t fileCount = 0;        // stats.fileCount
};

// SOURCEBOT_TOKEN, else ~/.config/talvo/sourcebot-token (trimmed; blank counts as missing).
Result<std::string> resolveSourcebotToken();

http::Client sourcebotClient();

Result<std::vector<sourcebotRepo>> sourcebotListRepos(const std::string& host, const std::string& token);
Result<sourcebotSearchResponse> sourcebotSearch(const std::string& host, const std::string& token,
                                                const std::string& query, const std::vector<std::string>& repos,
                                                std::int64_t matches);

// The request body, keys in the order query, repos, matches.
std::string searchRequestBody(const sourcebotSearchRequest& request);

// Answer decoders, exposed for tests.
Result<std::vector<sourcebotRepo>> parseRepoList(std::string_view body);
Result<sourcebotSearchResponse> parseSearchResponse(std::string_view body);

}  // namespace talvo::codesearch
