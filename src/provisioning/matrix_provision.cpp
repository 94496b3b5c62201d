/*
 * Creates Matrix bot accounts through MAS for each requested slot and, optionally, a dispatcher,
 * then prints their tokens. runMatrixProvision checks the flags and derives each username and
 * display name. It hands them to one AccountProvisioner, which registers the user, issues a token,
 * records a matrixResult and may save the token to the credentials file. Slots are handled in the
 * given order, and the first failure stops the run before anything is printed; accounts already
 * made and credentials already saved stay in place.
 */
#include "provisioning/matrix_provision.hpp"

#include "common/json.hpp"
#include "common/quote.hpp"
#include "provisioning/mas_cli.hpp"
#include "provisioning/slot_username.hpp"
#include "provisioning/table_text.hpp"
#include "shell/credentials.hpp"

namespace talvo::provisioning {

namespace {

// Only ASCII letters change; other bytes, including UTF-8 sequences, pass through unchanged.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string withoutPrefix(std::string text, std::string_view prefix) {
  // rfind at position 0 matches only at the start, and at most one copy of the prefix is removed.
  if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  return text;
}

// Holds references to the caller's options and streams, so it must not outlive them; results
// accumulate in call order.
class AccountProvisioner {
 public:
  AccountProvisioner(const MatrixProvisionOptions& options, cli::Io& io)
      : options_(options), io_(io), serverName_(serverNameOf(options.homeserver)) {}

  Result<void> provisionAccount(const std::string& key, const std::string& username, const std::string& displayName) {
    // For example, username bot-1 with server name hs gives @bot-1:hs.
    const std::string mxid = fmt::format("@{}:{}", username, serverName_);
    auto created = masRegisterUser(options_.nameSpace, username, displayName);
    if (!created) return fail("register {}: {}", quote(username), created.error());
    auto token = masIssueToken(options_.nameSpace, username);
    if (!token) return fail("issue token for {}: {}", quote(username), token.error());
    // created is true for a new account and false for an existing one; a token is issued either
    // way, so rerunning hands out fresh tokens for existing accounts.
    results_.push_back({key, username, mxid, *token, *created});
    if (options_.save) {
      // Empty Forgejo fields keep what Forgejo provisioning stored under the same key.
      if (auto saved = shell::saveSlotCredentials(key, "", "", *token, mxid); !saved) {
        // A failed save is only a warning: the account and its token are still reported.
        io_.err << fmt::format("warning: could not save credentials for {}: {}\n", key, saved.error());
      }
    }
    return {};
  }

  const std::vector<matrixResult>& results() const { return results_; }

 private:
  const MatrixProvisionOptions& options_;
  cli::Io& io_;
  std::string serverName_;
  std::vector<matrixResult> results_;
};

}  // namespace

std::string serverNameOf(const std::string& homeserver) {
  return withoutPrefix(withoutPrefix(homeserver, "https://"), "http://");
}

std::string slotDisplayName(const std::string& operatorName, const std::string& slot) {
  if (!operatorName.empty()) {
    // Needs both an operator and a numeric slot suffix. Operator vel with slot worker-07 gives a
    // name ending in VEL-07, with the leading zero kept.
    if (const auto number = slotNumberSuffix(slot)) return fmt::format("Claude {}-{}", upper(operatorName), *number);
  }
  return fmt::format("Claude ({})", slot);
}

Result<void> runMatrixProvision(const MatrixProvisionOptions& options, cli::Io& io) {
  // Both checks run before any account is touched.
  if (options.slots.empty() && !options.dispatcher) return fail("at least one --slot or --dispatcher is required");
  if (options.dispatcher && options.operatorName.empty()) return fail("--dispatcher requires --operator");

  AccountProvisioner provisioner(options, io);
  for (const auto& slot : options.slots) {
    auto done = provisioner.provisionAccount(slot, slotUsername(options.operatorName, slot),
                                             slotDisplayName(options.operatorName, slot));
    if (!done) return fail("slot {}: {}", slot, done.error());
  }
  if (options.dispatcher) {
    // The dispatcher is saved under the fixed kDispatcherCredentialsKey, which also appears in its
    // Slot column.
    auto done = provisioner.provisionAccount(kDispatcherCredentialsKey,
                                             fmt::format("claude-{}-dispatcher", options.operatorName),
                                             fmt::format("Claude {} Dispatcher", upper(options.operatorName)));
    if (!done) return fail("dispatcher: {}", done.error());
  }
  // Output is written only after every account has succeeded.
  writeMatrixResults(io.out, options.format, provisioner.results());
  return {};
}

void writeMatrixResults(std::ostream& out, const std::string& format, const std::vector<matrixResult>& results) {
  if (format == "json") {
    json::Ordered array = json::Ordered::array();
    for (const auto& result : results) {
      json::Ordered row = json::Ordered::object();
      row["slot"] = result.Slot;
      row["username"] = result.Username;
      row["mxid"] = result.MXID;
      row["token"] = result.Token;
      row["created"] = result.Created;
      array.push_back(std::move(row));
    }
    out << json::dump(array, 2) << "\n";
    return;
  }
  const auto line = [&out](const std::string& slot, const std::string& username, const std::string& created,
                           const std::string& mxid, const std::string& token) {
    // Columns are 20, 20, 8 and 45 characters wide. A longer value pushes the rest of its row
    // right instead of being cut, and the token is left unpadded.
    out << padRight(slot, 20) << " " << padRight(username, 20) << " " << padRight(created, 8) << " "
        << padRight(mxid, 45) << " " << token << "\n";
  };
  line("SLOT", "USERNAME", "CREATED", "MXID", "TOKEN");
  // The separator is a fixed 120 dashes, whatever the column contents.
  out << std::string(120, '-') << "\n";
  for (const auto& result : results) {
    line(result.Slot, result.Username, result.Created ? "yes" : "no", result.MXID, result.Token);
  }
}

}  // namespace talvo::provisioning
