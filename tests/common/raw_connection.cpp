/*
 * Implements RawConnection, a blocking loopback TCP client for server tests. send writes until all
 * bytes are out. readResponse gathers received data in buffered_ and cuts one response off its
 * front using the header terminator and Content-Length. closedByPeer checks for end of file only
 * when nothing is left buffered. statusOf reads the three status digits after the HTTP/1. prefix.
 */
#include "raw_connection.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace talvo::testing {

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket");
  // A guard against a hang when the server misbehaves, not a timing expectation.
  timeval guard{30, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port goes in network byte order, and the address is 127.0.0.1.
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    // The descriptor is closed before throwing, because the destructor does not run when a
    // constructor throws.
    throw std::runtime_error("connect");
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE in
    // the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero return or any other error ends the send as failed; partial writes loop for the rest.
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string RawConnection::readResponse() {
  auto fill = [this] {
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // End of file, an error, or the 30-second receive timeout all stop the read.
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t headerEnd;
  // The whole buffer is searched each time, so a terminator split across two recv calls is still
  // found.
  while ((headerEnd = buffered_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return {};
  }
  std::size_t length = 0;
  const std::string head = buffered_.substr(0, headerEnd);
  std::size_t at = 0;
  // Each header line starts after a CRLF, so the status line is never matched, and names are
  // compared without regard to case; with no such header, length stays 0.
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (strncasecmp(head.c_str() + at, "content-length:", 15) == 0) length = std::stoul(head.substr(at + 15));
  }
  // Example: a 100-byte head with Content-Length: 5 gives a total of 100 + 4 + 5 = 109.
  const std::size_t total = headerEnd + 4 + length;
  while (buffered_.size() < total) {
    if (!fill()) return {};
  }
  std::string response = buffered_.substr(0, total);
  // Bytes past total stay buffered for the next response on a kept-alive connection.
  buffered_.erase(0, total);
  return response;
}

bool RawConnection::closedByPeer() {
  // Unread buffered data means the peer sent more, so the connection is not reported closed.
  if (!buffered_.empty()) return false;
  char byte;
  // If data arrives, this consumes and discards one byte; it can block until the receive timeout.
  const ssize_t n = ::recv(fd_, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

int statusOf(const std::string& response) {
  if (response.size() < 12 || response.rfind("HTTP/1.", 0) != 0) return 0;
  // Characters 9 to 11 of "HTTP/1.1 200 OK" are "200".
  return std::stoi(response.substr(9, 3));
}

}  // namespace talvo::testing
