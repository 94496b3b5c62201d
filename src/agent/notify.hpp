#pragma once
// Calls from a slot to the dispatcher: the slot-free notice (sent by `agent done` and by the
// wakeup listener when it shuts down) and the plain POST both notices use.

#include "common/error.hpp"

#include <string>

namespace talvo::agent {

inline constexpr const char* kDefaultDispatcherURL = "http://127.0.0.1:18081";

struct DispatcherAnswer {
  long status = 0;
  std::string body;
};

// POSTs a JSON body to <dispatcherURL><path> without a time-out: the dispatcher is local and
// the agent waits for it. Returns the answer (any status) or the transport error.
Result<DispatcherAnswer> postToDispatcher(const std::string& dispatcherURL, const std::string& path,
                                          const std::string& body);

// POSTs {"slot":"<slot>"} to <dispatcherURL>/slot/free. A status of 300 or more is the
// error "HTTP <status>: <body as received>"; transport errors are returned unchanged.
Result<void> notifyDispatcherDone(const std::string& dispatcherURL, const std::string& slot);

}  // namespace talvo::agent
