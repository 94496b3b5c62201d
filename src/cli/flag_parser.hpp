#pragma once
// Parses one command's command line the way Go's POSIX-style flag library does: long flags
// as "--f v" or "--f=v", booleans without a value, grouped shorthands ("-h"), flags and
// positional arguments interleaved, and "--" ending the flags.

#include "cli/flag_scope.hpp"

#include <string>
#include <vector>

namespace talvo::cli {

// Sets the flags of `scope` from `args` and returns the positional arguments.
Result<std::vector<std::string>> parseFlags(FlagScope& scope, const std::vector<std::string>& args);

}  // namespace talvo::cli
