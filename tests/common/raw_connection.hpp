#pragma once
// A bare TCP connection to 127.0.0.1 for server tests that need control over the bytes
// sent and over the connection's life (keep-alive, truncated bodies).

#include <string>

namespace talvo::testing {

class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool send(const std::string& bytes);
  // Reads one response (headers and a Content-Length body); empty when the peer closed first.
  std::string readResponse();
  // True when the peer has closed the connection (reads end of file, or a reset).
  bool closedByPeer();

 private:
  int fd_ = -1;
  std::string buffered_;
};

// Status code of a raw response ("HTTP/1.1 200 OK..." -> 200), 0 when unreadable.
int statusOf(const std::string& response);

}  // namespace talvo::testing
