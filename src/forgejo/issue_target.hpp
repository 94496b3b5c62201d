#pragma once
// The "[repo] <issue>" arguments shared by `comment` and `issue view`.

#include "common/error.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace talvo::forgejo {

struct IssueTarget {
  std::string repo;  // owner/name
  std::int64_t issue = 0;
};

// With two arguments the first names the repository (over --repo); an empty repository is
// inferred from the git remote "origin"; the issue must be a positive decimal integer.
// Checked in that order.
Result<IssueTarget> resolveIssueTarget(const std::vector<std::string>& args, const std::string& repoFlag);

// Decimal with an optional sign, as strconv.Atoi reads it; none on overflow or junk.
Result<std::int64_t> parseDecimal(const std::string& text);

}  // namespace talvo::forgejo
