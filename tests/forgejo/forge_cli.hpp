#pragma once
// Running the real binary against a FakeForge: the test CA trusted, a token in the
// environment, HOME in a scratch directory so no real tea configuration is read.

#include "support/fake_forge.hpp"
#include "support/run_talvo.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace talvo::testing {

struct ForgeCli {
  FakeForge forge;
  TempDir home;

  RunOptions options() const {
    RunOptions options;
    options.env = forge.env();
    options.env["HOME"] = home.path();
    options.directory = home.path();
    return options;
  }

  // talvo <args> --host <fake forge> (placed before a "--" that ends the flags)
  RunResult run(std::vector<std::string> args, RunOptions runOptions) const {
    const auto end = std::find(args.begin(), args.end(), "--");
    args.insert(end, "--host=" + forge.host());
    return runTalvo(args, runOptions);
  }
  RunResult run(std::vector<std::string> args) const { return run(std::move(args), options()); }
};

}  // namespace talvo::testing
