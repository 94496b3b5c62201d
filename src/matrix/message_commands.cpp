/*
 * Runs matrix-send and matrix-read. Send takes its text from --body or from all of standard input
 * and checks it. It then resolves the Matrix token and hands off to the message layer. Read only
 * resolves the token and passes the room and limit on.
 */
#include "matrix/message_commands.hpp"

#include "common/fd_io.hpp"
#include "matrix/messages.hpp"
#include "shell/tokens.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>

namespace talvo::matrix {
namespace {

Result<std::string> readInput(std::istream& in) {
  std::string text;
  if (&in == &std::cin) {
    // The process's own standard input: read the descriptor so that a failure has its reason.
    if (!readAll(0, text)) {
      std::string reason = std::strerror(errno);
      // Lowercases only the first letter of the system message, so "Bad file descriptor" becomes
      // "bad file descriptor".
      if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
      return fail("read /dev/stdin: {}", reason);
    }
    return text;
  }
  // Any other stream is read to its end. Only a bad stream counts as a failure, and it is reported
  // without a reason.
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("read failed");
  return text;
}

}  // namespace

Result<void> runSend(const SendOptions& options, const std::string& roomID, cli::Io& io) {
  std::string text = options.body;
  if (options.fromStdin) {
    if (!options.body.empty()) return fail("--body and --stdin are mutually exclusive");
    auto input = readInput(io.in);
    if (!input) return fail("reading stdin: {}", input.error());
    text = std::move(*input);  // a trailing newline stays part of the message
  }
  if (text.empty()) return fail("message body is empty; use --body or --stdin");
  auto token = shell::resolveMatrixToken();
  if (!token) return fail(token.error());
  return matrixSendMessage(options.homeserver, *token, roomID, text, io.out);
}

Result<void> runRead(const ReadOptions& options, const std::string& roomID, cli::Io& io) {
  auto token = shell::resolveMatrixToken();
  if (!token) return fail(token.error());
  return matrixGetMessages(options.homeserver, *token, roomID, options.limit, io.out);
}

}  // namespace talvo::matrix
