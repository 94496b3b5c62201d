/*
 * Works out which slot the process runs in and gathers local facts for it. slotInfoFromPath walks
 * from a path up through its parents with the lexical baseName and dirName helpers, stopping at
 * the first component that scans as talvo-slot-N with N above zero; the port is derived from N.
 * currentSlotInfo feeds it the working directory. lanIP picks the first IPv4 address of an up,
 * non-loopback interface, and repoFromGitRemote reduces the origin URL to owner/name.
 */
#include "shell/slot.hpp"

#include "common/process.hpp"
#include "common/quote.hpp"
#include "shell/path_names.hpp"
#include "shell/unicode_space.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <vector>

namespace talvo::shell {
namespace {

constexpr std::string_view kSlotPrefix = "talvo-slot-";

// Reads the slot number from a directory name the way a scanf of "talvo-slot-%d" does: the
// prefix must match exactly; blanks and one sign may precede the digits; whatever follows
// the digits is ignored. A number out of range does not scan.
std::optional<std::int64_t> scanSlotNumber(std::string_view base) {
  // A base shorter than the prefix gives a shorter substring and so fails the comparison.
  if (base.substr(0, kSlotPrefix.size()) != kSlotPrefix) return std::nullopt;
  std::string_view rest = base.substr(kSlotPrefix.size());
  // A newline between the prefix and the number makes the whole name fail to scan.
  const auto afterBlanks = skipScanSpace(rest);
  if (!afterBlanks) return std::nullopt;
  rest = *afterBlanks;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  // Accumulate as a negative number so that the most negative value fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int digit = rest[i] - '0';
    // Checks before multiplying that value * 10 - digit stays at or above kMin. Digits
    // 9223372036854775808 reach exactly kMin, which only a minus sign may keep.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // Without a minus sign, kMin has no positive counterpart, so that name does not scan.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace

// For example, talvo-slot-3 gives port 20001. The sum is computed unsigned, so it cannot overflow.
int slotPort(std::int64_t n) {
  // Wraps (never traps) for absurd slot numbers; real slots are small.
  return static_cast<int>(static_cast<std::int64_t>(static_cast<std::uint64_t>(n) + 19998U));
}

Result<SlotInfo> slotInfoFromPath(const std::string& path) {
  std::string dir = path;
  for (;;) {
    const std::string base = baseName(dir);
    // Zero and negative numbers, as in talvo-slot-0 or talvo-slot--2, are passed over and the walk
    // continues upward.
    if (auto n = scanSlotNumber(base); n && *n > 0) return SlotInfo{base, slotPort(*n)};
    const std::string parent = dirName(dir);
    // The walk stops once dirName returns its input, as it does at "/" or ".".
    if (parent == dir) break;
    dir = parent;
  }
  return fail("not inside a talvo-slot-N worktree (current path: {})", path);
}

Result<SlotInfo> currentSlotInfo() {
  std::vector<char> buffer(4096);
  // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles until the path
  // fits.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return fail("getting working directory: {}", Error(std::strerror(errno)));
    buffer.resize(buffer.size() * 2);
  }
  return slotInfoFromPath(buffer.data());
}

Result<std::string> lanIP() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return fail("route ip+net: {}", std::strerror(errno));
  // Frees the list on every return below. The chosen address is copied into a std::string before
  // that happens.
  struct Freer {
    ifaddrs* list;
    ~Freer() { ::freeifaddrs(list); }
  } freer{list};

  // getifaddrs lists entries per address; visit interfaces in the order they first appear
  // (link entries come first, in index order) and each one's addresses in list order.
  std::vector<std::string> order;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    bool seen = false;
    for (const auto& name : order) seen = seen || name == entry->ifa_name;
    if (!seen) order.emplace_back(entry->ifa_name);
  }
  for (const auto& name : order) {
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_name == nullptr || name != entry->ifa_name) continue;
      // A down or loopback flag ends the scan of this interface's entries and moves on to the next
      // interface.
      if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) break;
      if (entry->ifa_addr == nullptr) continue;
      in_addr v4{};
      if (entry->ifa_addr->sa_family == AF_INET) {
        v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
      } else if (entry->ifa_addr->sa_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
        // Only IPv4-mapped IPv6 addresses count; their last four bytes hold the IPv4 address.
        if (!IN6_IS_ADDR_V4MAPPED(&v6)) continue;
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
      } else {
        continue;
      }
      if ((ntohl(v4.s_addr) >> 24) == 127) continue;
      char text[INET_ADDRSTRLEN] = {0};
      if (::inet_ntop(AF_INET, &v4, text, sizeof text) == nullptr) continue;
      return std::string(text);
    }
  }
  return fail("no non-loopback IPv4 address found");
}

Result<std::string> repoFromGitRemote() {
  process::Options options;
  options.argv = {"git", "remote", "get-url", "origin"};
  auto outcome = process::runChecked(options);
  if (!outcome) return fail("git remote get-url origin: {}", outcome.error());

  std::string remote(trimSpace(outcome->out));
  // For example, git@host:owner/name.git first loses ".git".
  if (remote.size() >= 4 && remote.compare(remote.size() - 4, 4, ".git") == 0) remote.resize(remote.size() - 4);

  const auto lastSlash = remote.rfind('/');
  if (lastSlash == std::string::npos) return fail("cannot parse repo from remote URL {}", quote(remote));
  const std::string name = remote.substr(lastSlash + 1);
  const std::string before = remote.substr(0, lastSlash);

  std::string candidate;
  // A colon with no slash before the name marks the scp-like form: git@host:owner/name gives
  // owner/name.
  if (const auto colon = before.find(':'); colon != std::string::npos && before.find('/') == std::string::npos) {
    // user@host:owner/name
    candidate = before.substr(colon + 1) + "/" + name;
  } else {
    const auto previous = before.rfind('/');
    candidate = (previous == std::string::npos ? before : before.substr(previous + 1)) + "/" + name;
  }
  std::size_t slashes = 0;
  for (char c : candidate) slashes += c == '/' ? 1 : 0;
  if (slashes == 1) return candidate;
  return fail("cannot parse repo from remote URL {}", quote(remote));
}

}  // namespace talvo::shell
