#include "dispatcher/broadcast_command.hpp"

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "dispatcher/text.hpp"

#include <ostream>

namespace talvo::dispatcher {
namespace {

// The dispatcher answers after posting to every slot, each bounded by its own time-out; this
// only keeps a hung dispatcher from holding the command forever.
constexpr std::chrono::minutes kBroadcastTimeout{5};

}  // namespace

Result<void> runBroadcast(const BroadcastOptions& options, cli::Io& io) {
  json::Ordered payload = json::Ordered::object();
  payload["event"] = options.event;
  payload["message"] = options.message;
  http::Request request;
  request.method = "POST";
  request.url = fmt::format("http://127.0.0.1:{}/broadcast", options.dispatcherPort);
  request.body = json::dump(payload);
  request.headers = {{"Content-Type", "application/json"}};
  auto response = http::Client(kBroadcastTimeout).send(request);
  if (!response) return fail("posting to dispatcher: {}", response.error());
  if (response->status >= 300) {
    return fail("dispatcher returned HTTP {}: {}", response->status, trimSpace(response->body));
  }
  io.out << trimSpace(response->body) << "\n";
  return {};
}

}  // namespace talvo::dispatcher
