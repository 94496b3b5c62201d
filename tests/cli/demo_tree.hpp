#pragma once
// A small command tree for the shell's own tests: a persistent flag on the root, a group
// with two leaves carrying every flag type, and runs that record what they received.

#include "cli/command.hpp"

#include <sstream>
#include <string>
#include <vector>

namespace talvo::cli::testing {

struct AddOptions {
  std::int64_t port = 0;
  std::int64_t maxSize = 0;
  bool all = false;
  bool verify = false;
  std::vector<std::string> labels;
  std::string name;
};

class DemoTree {
 public:
  DemoTree();

  struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
  };
  Outcome run(const std::vector<std::string>& args);

  // The command at a path such as "app remote add".
  Command& command(const std::string& path);

  Command root{"app", "A demo tool"};
  std::string host;
  AddOptions add;
  bool ran = false;
  std::string ranPath;                    // path of the command whose run function ran
  std::vector<std::string> ranArgs;
  bool portChanged = false;
  bool hostChanged = false;
};

}  // namespace talvo::cli::testing
