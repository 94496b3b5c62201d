/*
 * Runs `forgejo provision`. It finds the admin token (the flag first, then shell::resolveToken),
 * checks every --repo, and then provisions each slot in order: create the account if missing, set
 * a new password, create a token with it, and grant access to each repository. With --save each
 * slot's token is saved right after it succeeds. The results are printed only once all slots have
 * succeeded: the first failure returns an error, earlier slots stay provisioned and saved, and
 * nothing is printed.
 */
#include "provisioning/forgejo_provision.hpp"

#include "common/json.hpp"
#include "common/quote.hpp"
#include "provisioning/forgejo_admin_client.hpp"
#include "provisioning/password.hpp"
#include "provisioning/table_text.hpp"
#include "provisioning/slot_username.hpp"
#include "shell/credentials.hpp"
#include "shell/tokens.hpp"

namespace talvo::provisioning {

namespace {

Result<std::string> adminToken(const ForgejoProvisionOptions& options) {
  // A non-empty --admin-token wins over any resolved token.
  if (!options.adminToken.empty()) return options.adminToken;
  auto token = shell::resolveToken(options.host);
  if (!token) return fail("no Forgejo token: {} (set --admin-token or FORGEJO_TOKEN, or configure tea)", token.error());
  return token;
}

Result<forgejoResult> provisionSlot(const forgejoAdminClient& client, const ForgejoProvisionOptions& options,
                                    const std::vector<repoRef>& repos, const std::string& slot) {
  const std::string username = slotUsername(options.operatorName, slot);
  // The email is the derived username at the configured domain.
  const std::string email = username + "@" + options.emailDomain;

  auto exists = client.userExists(username);
  if (!exists) return fail("checking user {}: {}", quote(username), exists.error());
  // Existing accounts are never created again and stay as they are, apart from their password.
  if (!*exists) {
    if (auto created = client.createUser(username, email); !created) {
      return fail("creating user {}: {}", quote(username), created.error());
    }
  }
  // Every account gets a new password, also a new one: the token below is created with it.
  auto password = randomPassword();
  if (!password) return fail("setting password for {}: {}", quote(username), password.error());
  if (auto set = client.setPassword(username, *password); !set) {
    return fail("setting password for {}: {}", quote(username), set.error());
  }
  // The token is created with the password set just above, so these two steps must stay in this
  // order.
  auto token = client.generateToken(username, *password);
  if (!token) return fail("generating token for {}: {}", quote(username), token.error());
  // addCollaborator also accepts 422, so running the command again over repositories already
  // granted still succeeds.
  for (const auto& repo : repos) {
    if (auto granted = client.addCollaborator(repo.owner, repo.name, username); !granted) {
      return fail("granting {} access to {}/{}: {}", quote(username), repo.owner, repo.name, granted.error());
    }
  }
  // Created is true only for accounts that did not exist before this run.
  return forgejoResult{slot, username, *token, !*exists};
}

}  // namespace

Result<repoRef> parseRepoRef(const std::string& value) {
  // The split is at the first slash: "team/app" gives owner "team" and name "app", and "a/b/c"
  // gives owner "a" and name "b/c".
  const auto slash = value.find('/');
  if (slash == std::string::npos) return fail("--repo {} must be in owner/repo format", quote(value));
  return repoRef{value.substr(0, slash), value.substr(slash + 1)};
}

Result<void> runForgejoProvision(const ForgejoProvisionOptions& options, cli::Io& io) {
  // Without slots the command fails before any request.
  if (options.slots.empty()) return fail("at least one --slot is required");
  auto token = adminToken(options);
  if (!token) return fail(token.error());
  const forgejoAdminClient client = newForgejoAdminClient(options.host, *token);

  // Every --repo is checked before the first request.
  std::vector<repoRef> repos;
  for (const auto& value : options.repos) {
    auto repo = parseRepoRef(value);
    if (!repo) return fail(repo.error());
    repos.push_back(std::move(*repo));
  }

  std::vector<forgejoResult> results;
  for (const auto& slot : options.slots) {
    auto result = provisionSlot(client, options, repos, slot);
    if (!result) return fail(result.error());
    if (options.save) {
      // A failed save is only a warning on the error stream, and provisioning goes on with the
      // next slot.
      if (auto saved = shell::saveSlotCredentials(slot, result->Token, result->Username, "", ""); !saved) {
        io.err << fmt::format("warning: could not save credentials for {}: {}\n", slot, saved.error());
      }
    }
    results.push_back(std::move(*result));
  }
  // The results are written only here, after every slot has succeeded.
  writeForgejoResults(io.out, options.format, results);
  return {};
}

void writeForgejoResults(std::ostream& out, const std::string& format, const std::vector<forgejoResult>& results) {
  if (format == "json") {
    // Ordered keeps insertion order, so the fields come out as Slot, Username, Token, Created, not
    // in sorted order.
    json::Ordered array = json::Ordered::array();
    for (const auto& result : results) {
      json::Ordered row = json::Ordered::object();
      row["Slot"] = result.Slot;
      row["Username"] = result.Username;
      row["Token"] = result.Token;
      row["Created"] = result.Created;
      array.push_back(std::move(row));
    }
    out << json::dump(array, 2) << "\n";
    return;
  }
  if (format == "shell") {
    // Each line reads "--slot-token <slot>=<token>", one per slot.
    for (const auto& result : results) out << "--slot-token " << result.Slot << "=" << result.Token << "\n";
    return;
  }
  const auto line = [&out](const std::string& slot, const std::string& username, const std::string& created,
                           const std::string& token) {
    // The columns are padded to 20, 30 and 8 characters, and the token comes last without padding.
    out << padRight(slot, 20) << " " << padRight(username, 30) << " " << padRight(created, 8) << " " << token << "\n";
  };
  line("SLOT", "USERNAME", "CREATED", "TOKEN");
  // A fixed rule of 90 dashes, whatever the column contents.
  out << std::string(90, '-') << "\n";
  for (const auto& result : results) line(result.Slot, result.Username, result.Created ? "yes" : "no", result.Token);
}

}  // namespace talvo::provisioning
