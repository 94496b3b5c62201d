/*
 * Fetches a task's log with two child processes. kubectl runs cat on the compressed file inside
 * the pod and its bytes are captured. Those bytes are fed to zstd on standard input, and zstd's
 * output is returned. If either step fails, the error names that step.
 */
#include "forgejo/task_logs.hpp"

#include "common/process.hpp"

#include <fmt/format.h>

namespace talvo::forgejo {

std::string taskLogPath(const std::string& logPrefix, const std::string& repo, std::int64_t taskID) {
  // The middle directory is the id modulo 256 as two lowercase hex digits. For example, task 1234
  // gives 1234 % 256 = 210, so the path ends in d2/1234.log.zst.
  return logPrefix + "/" + fmt::format("{}/{:02x}/{}.log.zst", repo, taskID % 256, taskID);
}

Result<std::string> fetchTaskLogs(const LogStore& store, const std::string& repo, std::int64_t taskID) {
  const std::string path = taskLogPath(store.logPrefix, repo, taskID);

  process::Options cat;
  cat.argv = {"kubectl", "exec", "-n", store.namespace_, "deployment/" + store.deployment, "-c", store.container,
              "--", "cat", path};
  cat.out = process::Stream::Capture;
  cat.err = process::Stream::Inherit;
  auto compressed = process::runChecked(cat);
  if (!compressed) return fail("kubectl exec cat {}: {}", path, compressed.error());

  process::Options zstd;
  zstd.argv = {"zstd", "-d", "--stdout", "-"};
  zstd.input = std::move(compressed->out);
  zstd.out = process::Stream::Capture;
  zstd.err = process::Stream::Discard;
  auto plain = process::runChecked(zstd);
  if (!plain) return fail("zstd decompress: {}", plain.error());
  return std::move(plain->out);
}

}  // namespace talvo::forgejo
