/*
 * Builds positional-argument rules and checks an argument count against them. An exact rule stores
 * its count in both bounds, and check compares only min_ for it.
 */
#include "cli/command.hpp"

#include "common/quote.hpp"

namespace talvo::cli {

Args Args::any() { return Args(); }

Args Args::none() {
  Args rule;
  rule.kind_ = Kind::None;
  return rule;
}

Args Args::exact(int count) {
  Args rule;
  rule.kind_ = Kind::Exact;
  rule.min_ = rule.max_ = count;
  return rule;
}

Args Args::range(int min, int max) {
  Args rule;
  rule.kind_ = Kind::Range;
  rule.min_ = min;
  rule.max_ = max;
  return rule;
}

Result<void> Args::check(const std::vector<std::string>& args, std::string_view commandPath) const {
  const auto count = static_cast<long long>(args.size());
  switch (kind_) {
    case Kind::Any:
      return {};
    case Kind::None:
      // Any word under a none rule reads as a mistyped sub-command, so the first word is quoted
      // together with the command path.
      if (count > 0) return fail("unknown command {} for {}", quote(args[0]), quote(commandPath));
      return {};
    case Kind::Exact:
      if (count != min_) return fail("accepts {} arg(s), received {}", min_, count);
      return {};
    case Kind::Range:
      // For range(1, 3), two arguments pass, while four fail with "accepts between 1 and 3 arg(s),
      // received 4".
      if (count < min_ || count > max_) {
        return fail("accepts between {} and {} arg(s), received {}", min_, max_, count);
      }
      return {};
  }
  return {};
}

}  // namespace talvo::cli
