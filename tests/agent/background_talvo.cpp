/*
 * Starts the talvo binary as a child process with a prepared environment and working directory.
 * Standard input comes from /dev/null, and stdout and stderr go to files in a temporary directory
 * that out() and err() reread on each call. wait() reaps the child without blocking and caches its
 * exit code in exitCode_. signal() and the destructor consult exitCode_, so a reaped pid is never
 * signalled or waited on again. portIsFree and freePort probe local TCP ports by binding a
 * throwaway socket.
 */
#include "background_talvo.hpp"

#include "common/files.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace talvo::testing {
namespace {

std::string readFile(const std::string& path) {
  auto content = files::readIfExists(path);
  return content && *content ? **content : std::string();
}

}  // namespace

BackgroundTalvo::BackgroundTalvo(const std::vector<std::string>& args, const RunOptions& options) {
  // Everything the child needs is prepared before fork: only exec-safe calls after it.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // Variables that the options set or unset are dropped from the inherited environment, so an
    // overridden variable is not inherited as well.
    bool drop = options.env.count(name) > 0;
    for (const auto& unset : options.unsetEnv) drop = drop || unset == name;
    if (!drop) env.push_back(entry);
  }
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  std::vector<std::string> argv{talvoBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> rawArgv, rawEnv;
  // These char* arrays point into argv and env, which must stay alive until execve runs in the
  // child.
  for (auto& a : argv) rawArgv.push_back(a.data());
  rawArgv.push_back(nullptr);
  for (auto& e : env) rawEnv.push_back(e.data());
  rawEnv.push_back(nullptr);

  // O_CLOEXEC keeps these descriptors out of the executed program. The dup2 copies onto 0, 1 and 2
  // lack that flag, so only the standard streams survive exec.
  const int outFd = ::open(dir_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errFd = ::open(dir_.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (outFd < 0 || errFd < 0 || nullFd < 0) throw std::runtime_error("opening output files");
  const char* directory = options.directory.empty() ? nullptr : options.directory.c_str();

  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(nullFd, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    // Exit code 127 from the child marks a failed chdir or execve.
    if (directory != nullptr && ::chdir(directory) != 0) ::_exit(127);
    ::execve(rawArgv[0], rawArgv.data(), rawEnv.data());
    ::_exit(127);
  }
  ::close(outFd);
  ::close(errFd);
  ::close(nullFd);
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

BackgroundTalvo::~BackgroundTalvo() {
  if (!exitCode_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string BackgroundTalvo::out() const { return readFile(dir_.file("out")); }
std::string BackgroundTalvo::err() const { return readFile(dir_.file("err")); }

bool BackgroundTalvo::waitForErr(std::string_view text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (err().find(text) != std::string::npos) return true;
    siginfo_t info{};
    // WNOWAIT detects the exit without reaping, so a later wait() can still collect the status.
    // Once the child has ended, stderr is checked one last time.
    if (exitCode_ || (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)) {
      return err().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A zero timeout makes wait() a single non-blocking check, which also records the exit code if the
// child has ended.
bool BackgroundTalvo::running() { return !wait(std::chrono::milliseconds(0)).has_value(); }

void BackgroundTalvo::signal(int signal) {
  if (!exitCode_) ::kill(pid_, signal);
}

std::optional<int> BackgroundTalvo::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exitCode_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A child killed by a signal reports 128 plus the signal number, so SIGKILL on Linux gives
      // 137.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exitCode_;
}

bool portIsFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace talvo::testing
