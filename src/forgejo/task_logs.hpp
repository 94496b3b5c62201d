#pragma once
// Task logs are not served by the API: they are zstd-compressed files in the Forgejo pod's
// log store, read with `kubectl exec ... cat` and decompressed locally with `zstd`.

#include "common/error.hpp"

#include <cstdint>
#include <string>

namespace talvo::forgejo {

struct LogStore {
  std::string namespace_;   // Kubernetes namespace of the Forgejo pod
  std::string deployment;   // exec'd as deployment/<name>
  std::string container;
  std::string logPrefix;    // directory of the log store inside the pod
};

// <prefix>/<owner/name>/<id mod 256 as two hex digits>/<id>.log.zst
std::string taskLogPath(const std::string& logPrefix, const std::string& repo, std::int64_t taskID);

// The whole decompressed log of one task. kubectl's standard error passes through.
Result<std::string> fetchTaskLogs(const LogStore& store, const std::string& repo, std::int64_t taskID);

}  // namespace talvo::forgejo
