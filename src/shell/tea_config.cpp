// The tea CLI's configuration, read only: the token of a login for a host.

#include "common/files.hpp"
#include "shell/home.hpp"
#include "shell/tokens.hpp"
#include "shell/url_host.hpp"

#include <yaml-cpp/yaml.h>

#include <optional>
#include <vector>

namespace talvo::shell {
namespace {

struct teaLogin {
  std::string url;
  std::string token;
};

// A string field: any scalar reads as its text, null as empty; a list or map does not fit.
bool readString(const YAML::Node& node, std::string& out) {
  if (!node || node.IsNull()) return true;
  if (!node.IsScalar()) return false;
  out = node.Scalar();
  return true;
}

// The "logins" of one configuration file; an empty optional when the file is missing,
// unreadable or not a configuration.
std::optional<std::vector<teaLogin>> readLogins(const std::string& path) {
  auto content = files::readIfExists(path);
  if (!content || !*content) return std::nullopt;
  try {
    const YAML::Node root = YAML::Load(**content);
    if (!root || root.IsNull()) return std::vector<teaLogin>();
    if (!root.IsMap()) return std::nullopt;
    const YAML::Node logins = root["logins"];
    if (!logins || logins.IsNull()) return std::vector<teaLogin>();
    if (!logins.IsSequence()) return std::nullopt;
    std::vector<teaLogin> result;
    for (const auto& item : logins) {
      teaLogin login;
      if (!item.IsNull()) {
        if (!item.IsMap()) return std::nullopt;
        if (!readString(item["url"], login.url) || !readString(item["token"], login.token)) return std::nullopt;
      }
      result.push_back(std::move(login));
    }
    return result;
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string tokenFromTeaConfig(const std::string& host) {
  const auto home = homeDirectory();
  if (!home) return "";
  const std::string candidates[] = {
      *home + "/.config/tea/config.yml",
      *home + "/Library/Application Support/tea/config.yml",
  };
  for (const auto& path : candidates) {
    const auto logins = readLogins(path);
    if (!logins) continue;
    for (const auto& login : *logins) {
      const auto loginHost = urlHostname(login.url);
      // The first login for the host decides, even when its token is empty.
      if (loginHost && *loginHost == host) return login.token;
    }
  }
  return "";
}

}  // namespace talvo::shell
