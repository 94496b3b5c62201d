/*
 * Starts a program directly with posix_spawn, wiring each standard stream to a pipe, /dev/null or
 * this process's own descriptor, and standard error optionally into the output pipe, as Options
 * asks. run() resolves argv[0] with lookPath(), builds the spawn file actions and signal
 * attributes, then in one poll loop feeds the input pipe and drains both output pipes until all
 * are closed, and only then reaps the child. SigpipeBlock guards the feeding so a child that stops
 * reading yields EPIPE. runChecked() turns a non-zero exit or a signal into an error through
 * Outcome::failure().
 */
#include "common/process.hpp"

#include "common/quote.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace talvo::process {
namespace {

// Owns both ends of one pipe; each close sets the end to -1, so the destructor closes only what is
// still open. O_CLOEXEC keeps the spare ends out of the child, while the dup2 copies onto 0, 1 or
// 2 do not carry the flag.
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

// Only a regular file with execute permission qualifies, so a directory named like the program is
// passed over.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// strerror text starts with a capital, e.g. "No such file or directory"; the messages here use the
// lower-case form.
std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Blocks SIGPIPE in this thread while feeding a child's standard input, so that a child
// that exits without reading turns the write into EPIPE rather than a fatal signal, even
// where the process has not ignored SIGPIPE. A SIGPIPE raised meanwhile is consumed.
class SigpipeBlock {
 public:
  // A SIGPIPE already pending before the block is noted so the destructor does not swallow it.
  SigpipeBlock() {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous_);
  }
  ~SigpipeBlock() {
    sigset_t pending;
    sigpending(&pending);
    if (!alreadyPending_ && sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipeOnly;
      sigemptyset(&pipeOnly);
      sigaddset(&pipeOnly, SIGPIPE);
      const timespec none{0, 0};
      // A zero timeout takes the pending SIGPIPE without waiting; EINTR simply retries.
      while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    // The earlier mask returns only after the signal is consumed, so it cannot be delivered on
    // unblocking.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t previous_;
  bool alreadyPending_ = false;
};

// Common signals get fixed short names; any other uses strsignal's text with its first letter
// lowered.
std::string signalName(int sig) {
  switch (sig) {
    case SIGKILL: return "killed";
    case SIGTERM: return "terminated";
    case SIGINT: return "interrupt";
    case SIGSEGV: return "segmentation fault";
    case SIGABRT: return "aborted";
    case SIGPIPE: return "broken pipe";
    case SIGHUP: return "hangup";
    default: return lowerFirst(strsignal(sig));
  }
}

}  // namespace

Error Outcome::failure() const {
  // A signal takes precedence, since exitCode is left at 0 when the child was killed.
  if (signal != 0) return errorf("signal: {}", signalName(signal));
  return errorf("exit status {}", exitCode);
}

std::string lookPath(const std::string& name) {
  // A name containing a slash is used as given, relative or absolute, with no PATH search.
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
  const char* pathEnv = std::getenv("PATH");
  std::string_view path = pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = path.find(':');
    std::string dir(path.substr(0, colon));
    // An empty entry means the current directory, e.g. PATH "/bin::/usr/bin" tries /bin/x, ./x,
    // then /usr/bin/x.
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
    // Same split as lookPath(): a path given directly is reported as missing, a bare name as not
    // found on PATH.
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

  // inheritInput wins over input; with neither, the child reads from /dev/null and sees
  // end-of-file at once.
  if (options.inheritInput) {
    // fd 0 stays as it is.
  } else if (options.input) {
    if (!in.open()) return fail("pipe: {}", lowerFirst(std::strerror(errno)));
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }

  // Capture opens a pipe and puts its write end on the target; Inherit adds no action, so the
  // child keeps this process's descriptor. For standard output ToStdout acts like Inherit, since
  // standard error's ToStdout is handled separately below.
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
  if (!wire(options.out, out, 1)) return fail("pipe: {}", lowerFirst(std::strerror(errno)));
  // File actions run in the order added, so fd 1 is already set up when it is copied onto 2; with
  // Capture both streams share one pipe and land in outcome.out.
  if (options.err == Stream::ToStdout) {
    if (options.out == Stream::Capture) {
      posix_spawn_file_actions_adddup2(&actions, out.write, 2);
    } else {
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
  } else if (!wire(options.err, err, 2)) {
    return fail("pipe: {}", lowerFirst(std::strerror(errno)));
  }
  if (!options.directory.empty()) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
    posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
#endif
  }

  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  // posix_spawn takes non-const char pointers; the strings in options outlive the call, and the
  // list ends with the null pointer exec requires.
  for (const auto& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The child starts with no blocked signals and SIGPIPE at its default, whatever this
  // process (which ignores SIGPIPE, and may block signals for a waiter thread) has set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  struct AttributesGuard {
    posix_spawnattr_t* a;
    ~AttributesGuard() { posix_spawnattr_destroy(a); }
  } attributesGuard{&attributes};
  sigset_t noSignals;
  sigemptyset(&noSignals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &noSignals);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without these flags the mask and default set above are not applied.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  // posix_spawn reports failure through its return value rather than errno, hence strerror(rc)
  // below.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  if (rc != 0) {
    // The working directory is the likelier culprit; say so as the system would.
    if (!options.directory.empty()) {
      struct stat st {};
      if (::stat(options.directory.c_str(), &st) != 0) {
        return fail("chdir {}: {}", options.directory, lowerFirst(std::strerror(errno)));
      }
      if (!S_ISDIR(st.st_mode)) return fail("chdir {}: not a directory", options.directory);
    }
    return fail("fork/exec {}: {}", program, lowerFirst(std::strerror(rc)));
  }

  // The parent drops the child's ends; while it still held a write end, the output pipes would
  // never reach end-of-file.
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
  std::optional<SigpipeBlock> sigpipeBlock;
  if (in.write >= 0) sigpipeBlock.emplace();
  while (in.write >= 0 || out.read >= 0 || err.read >= 0) {
    pollfd fds[3];
    int count = 0;
    if (in.write >= 0) fds[count++] = {in.write, POLLOUT, 0};
    if (out.read >= 0) fds[count++] = {out.read, POLLIN, 0};
    if (err.read >= 0) fds[count++] = {err.read, POLLIN, 0};
    // No timeout: the loop ends only when every pipe is closed. An interrupted poll retries; any
    // other poll error leaves the loop and goes on to reap the child.
    if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.write) {
        const ssize_t n = ::write(in.write, pendingInput.data(), pendingInput.size());
        if (n > 0) pendingInput.remove_prefix(static_cast<std::size_t>(n));
        // The input end closes once everything is written or on a real error such as EPIPE from a
        // child that exited; a partial write just advances pendingInput.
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
  // Reaping comes after the pipes are drained; EINTR retries, and any other failure is returned as
  // an error in place of the outcome.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("wait: {}", lowerFirst(std::strerror(errno)));
  }
  // Only one of signal and exitCode is set; the other keeps its 0.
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
  // The outcome is copied out before the success check, so a caller still gets the output of a
  // failed run.
  if (outcome) *outcome = *result;
  // A start failure was already returned above unchanged; here an exit status or signal becomes
  // the error.
  if (!result->success()) return fail(result->failure());
  return result;
}

}  // namespace talvo::process
