#pragma once
// One-shot Matrix calls: send a text message to a room, print a room's recent messages.

#include "common/error.hpp"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace talvo::matrix {

inline constexpr std::chrono::seconds kMessagesTimeout{15};

// PUTs {"body": text, "msgtype": "m.text"} and prints the new event's ID.
Result<void> matrixSendMessage(const std::string& homeserver, const std::string& token, const std::string& roomID,
                               const std::string& text, std::ostream& out);
// Prints up to `limit` latest events' messages, oldest first, as "[HH:MM:SS] sender: body".
Result<void> matrixGetMessages(const std::string& homeserver, const std::string& token, const std::string& roomID,
                               std::int64_t limit, std::ostream& out);

}  // namespace talvo::matrix
