/*
 * Sends JSON POSTs from a slot to the dispatcher, and builds the slot-free notice on top, treating
 * any status of 300 or more as an error.
 */
#include "agent/notify.hpp"

#include "common/http_client.hpp"
#include "common/json.hpp"

namespace talvo::agent {

Result<DispatcherAnswer> postToDispatcher(const std::string& dispatcherURL, const std::string& path,
                                          const std::string& body) {
  http::Request request;
  request.method = "POST";
  request.url = dispatcherURL + path;
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body;
  // A default-constructed client; any status comes back as an answer, and only transport failures
  // are errors.
  auto response = http::Client().send(request);
  if (!response) return fail(response.error());
  return DispatcherAnswer{response->status, std::move(response->body)};
}

Result<void> notifyDispatcherDone(const std::string& dispatcherURL, const std::string& slot) {
  json::Ordered body;
  body["slot"] = slot;
  auto answer = postToDispatcher(dispatcherURL, "/slot/free", json::dump(body));
  if (!answer) return fail(answer.error());
  // Statuses from 300 up, redirects included, are errors, with the body quoted as received.
  if (answer->status >= 300) return fail("HTTP {}: {}", answer->status, answer->body);
  return {};
}

}  // namespace talvo::agent
