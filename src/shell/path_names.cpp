/*
 * Path helpers that work on the text alone, with no file system access. cleanPath drops empty and
 * . elements and resolves .. against earlier elements; dirName builds on it, and baseName returns
 * the last element.
 */
#include "shell/path_names.hpp"

namespace talvo::shell {

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const std::size_t n = path.size();
  std::string out;
  std::size_t r = 0;
  // For example, /../a gives /a, and a/../.. gives .. .
  std::size_t dotdot = 0;  // where ".." may no longer back up
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '/') out.pop_back();
        if (out.size() > dotdot && out.back() == '/') out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A slash goes before each element except the first.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string baseName(std::string path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return "/";
  if (const auto slash = path.rfind('/'); slash != std::string::npos) path.erase(0, slash + 1);
  return path;
}

std::string dirName(const std::string& path) {
  const auto slash = path.rfind('/');
  // For example, a/b/c gives a/b, and a name without a slash gives . .
  return cleanPath(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
}

}  // namespace talvo::shell
