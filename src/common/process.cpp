#include "common/process.hpp"

#include "common/quote.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace talvo::process {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
};

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGKILL: return "killed";
    case SIGTERM: return "terminated";
    case SIGINT: return "interrupt";
    case SIGSEGV: return "segmentation fault";
    case SIGABRT: return "aborted";
    case SIGPIPE: return "broken pipe";
    case SIGHUP: return "hangup";
    default: return strsignal(sig);
  }
}

}  // namespace

Error Outcome::failure() const {
  if (signal != 0) return errorf("signal: {}", signalName(signal));
  return errorf("exit status {}", exitCode);
}

std::string lookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
  const char* pathEnv = std::getenv("PATH");
  std::string_view path = pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = path.find(':');
    std::string dir(path.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return {};
}

Result<Outcome> run(const Options& options) {
  if (options.argv.empty()) return fail("exec: no command");
  const std::string program = lookPath(options.argv[0]);
  if (program.empty()) {
    if (options.argv[0].find('/') != std::string::npos) {
      return fail("fork/exec {}: no such file or directory", options.argv[0]);
    }
    return fail("exec: {}: executable file not found in $PATH", quote(options.argv[0]));
  }

  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  struct ActionsGuard {
    posix_spawn_file_actions_t* a;
    ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
  } actionsGuard{&actions};

  if (options.inheritInput) {
    // fd 0 stays as it is.
  } else if (options.input) {
    if (!in.open()) return fail("pipe: {}", std::strerror(errno));
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }

  auto wire = [&](Stream mode, Pipe& pipe, int target) -> bool {
    switch (mode) {
      case Stream::Capture:
        if (!pipe.open()) return false;
        posix_spawn_file_actions_adddup2(&actions, pipe.write, target);
        return true;
      case Stream::Discard:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        return true;
      case Stream::Inherit:
      case Stream::ToStdout:
        return true;
    }
    return true;
  };
  if (!wire(options.out, out, 1)) return fail("pipe: {}", std::strerror(errno));
  if (options.err == Stream::ToStdout) {
    if (options.out == Stream::Capture) {
      posix_spawn_file_actions_adddup2(&actions, out.write, 2);
    } else {
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
  } else if (!wire(options.err, err, 2)) {
    return fail("pipe: {}", std::strerror(errno));
  }
  if (!options.directory.empty()) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
    posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
#endif
  }

  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const auto& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  if (rc != 0) return fail("fork/exec {}: {}", program, std::strerror(rc));

  in.closeRead();
  out.closeWrite();
  err.closeWrite();

  Outcome outcome;
  std::string_view pendingInput = options.input ? std::string_view(*options.input) : std::string_view();
  if (in.write >= 0) {
    ::fcntl(in.write, F_SETFL, ::fcntl(in.write, F_GETFL) | O_NONBLOCK);
    if (pendingInput.empty()) in.closeWrite();
  }
  // Feed standard input and drain both outputs together so that no pipe fills up.
  while (in.write >= 0 || out.read >= 0 || err.read >= 0) {
    pollfd fds[3];
    int count = 0;
    if (in.write >= 0) fds[count++] = {in.write, POLLOUT, 0};
    if (out.read >= 0) fds[count++] = {out.read, POLLIN, 0};
    if (err.read >= 0) fds[count++] = {err.read, POLLIN, 0};
    if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.write) {
        const ssize_t n = ::write(in.write, pendingInput.data(), pendingInput.size());
        if (n > 0) pendingInput.remove_prefix(static_cast<std::size_t>(n));
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || pendingInput.empty()) in.closeWrite();
        continue;
      }
      Pipe& source = fds[i].fd == out.read ? out : err;
      std::string& sink = fds[i].fd == out.read ? outcome.out : outcome.err;
      char buffer[65536];
      const ssize_t n = ::read(source.read, buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        source.closeRead();
      }
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("wait: {}", std::strerror(errno));
  }
  if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  } else {
    outcome.exitCode = WEXITSTATUS(status);
  }
  return outcome;
}

Result<Outcome> runChecked(const Options& options, Outcome* outcome) {
  auto result = run(options);
  if (!result) return result;
  if (outcome) *outcome = *result;
  if (!result->success()) return fail(result->failure());
  return result;
}

}  // namespace talvo::process
