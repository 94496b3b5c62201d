/*
 * Turns the [repo] <issue> positional arguments into a repository and an issue number, using a
 * strict decimal parser of its own for the issue.
 */
#include "forgejo/issue_target.hpp"

#include "common/quote.hpp"
#include "shell/slot.hpp"

#include <limits>

namespace talvo::forgejo {

Result<std::int64_t> parseDecimal(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return fail("invalid syntax");
  // Accumulated as a negative number so that the most negative value fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return fail("invalid syntax");
    const int digit = text[i] - '0';
    // Checks, before multiplying, that value*10 - digit stays at or above the minimum. For
    // example, with value -922337203685477580, digit 9 gives a bound of (kMin+9)/10 =
    // -922337203685477579, so the input is out of range. Digit 8 gives a bound of
    // -922337203685477580, which passes and lands exactly on kMin.
    if (value < (kMin + digit) / 10) return fail("value out of range");
    value = value * 10 - digit;
  }
  // A positive result has to be negated. Only the minimum cannot be negated, so for example
  // "9223372036854775808" without a minus sign is out of range.
  if (!negative) {
    if (value == kMin) return fail("value out of range");
    value = -value;
  }
  return value;
}

Result<IssueTarget> resolveIssueTarget(const std::vector<std::string>& args, const std::string& repoFlag) {
  IssueTarget target;
  target.repo = repoFlag;
  std::string issueArg;
  // With two arguments the first overrides --repo. With one, the flag value stays. With none,
  // issueArg is empty and fails the number check below.
  if (args.size() >= 2) {
    target.repo = args[0];
    issueArg = args[1];
  } else if (!args.empty()) {
    issueArg = args[0];
  }
  if (target.repo.empty()) {
    auto inferred = shell::repoFromGitRemote();
    if (!inferred) return fail("--repo not set and could not infer from git remote: {}", inferred.error());
    target.repo = *inferred;
  }
  auto issue = parseDecimal(issueArg);
  if (!issue || *issue <= 0) return fail("issue must be a positive integer, got {}", quote(issueArg));
  target.issue = *issue;
  return target;
}

}  // namespace talvo::forgejo
