// Joins a support session by its code from the command line, as the program does, and then,
// with the host credentials the directory gave, looks up cloud services and sends an audit
// event. For tests against the cloud stand-in:
//
//   hostedremoteaccess_cloudjoin PACKAGE CODE [TEAM] [discover=SERVICE] [audit=1] [Name=value...]
//
// Runs the session's directory operations: the availability check (with the proxy discovery), the
// join, then the connection credentials. Prints one line per result ("joined", "connection",
// "service", "audit") or "failed STEP ID: MESSAGE", and ends with status 0 when everything
// succeeded.

#include <nbSvr/NbSvrOperations.h>
#include <nbSvr/SessionCode.h>

#include <hostedremoteaccess/CapsClient.h>

#include <hosted/HostedAuditRequest.h>
#include <hosted/HostedClientConfig.h>
#include <hosted/HostedDiscovery.h>
#include <hosted/HostedFormatCallback.h>
#include <hosted/HostedRequest.h>
#include <hosted/native/HostedServices.h>

#include <http/ProxyConfig.h>
#include <io/FdManager.h>

#include <os/AppInfo.h>

#include <plat/Configuration.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace hostedremoteaccess;
using nbSvr::NbSvrOperations;

namespace {

// Records the outcome of one discovery lookup. done ends main's wait, while ok is set only by
// serviceFound, so a failed lookup makes main return 1.
struct Lookup : hosted::HostedDiscoveryCallback {
  void serviceFound(const char* service, const char* uri, const hosted::BedMap&) override {
    printf("service %s %s\n", service, uri);
    done = ok = true;
  }
  void lookupFailed(const char* service, const hosted::HostedException& error) override {
    printf("failed discovery %s %s: %s\n", error.errorId(), service, error.str());
    done = true;
  }
  bool done = false, ok = false;
};

// Follows the same pattern as Lookup: only auditComplete sets ok.
struct Audit : hosted::HostedAuditCallback {
  void auditComplete() override {
    printf("audit complete\n");
    done = ok = true;
  }
  void auditFailed(const hosted::HostedException& error) override {
    printf("failed audit %s : %s\n", error.errorId(), error.str());
    done = true;
  }
  bool done = false, ok = false;
};

// The three operations in a row, as the session module and its connector run them.
struct Join : nbSvr::NbSvrOpsCallback {
  // Members are initialized in declaration order, so credentials is built before operations takes
  // its address. Reordering the fields would hand operations an unconstructed object.
  Join(CapsClient* client, std::string code, std::string team)
      : credentials(client),
        operations(&credentials, this),
        code(std::move(code)),
        team(std::move(team)) {}
  void availabilityOk() override {
    // step names the operation in progress so opFailed can report it. An empty team is passed as
    // null.
    step = "join";
    operations.join(code.c_str(), team.empty() ? nullptr : team.c_str());
  }
  void joined(const char* viewerUrl, const char* viewerPrincipal, const char* serverId,
              const char* serverSecret, const char* creatorName, const char* creatorEmail,
              const char* teamName) override {
    printf("joined principal=%s team=%s creator=%s session=%s\n", viewerPrincipal,
           teamName ? teamName : "", creatorName ? creatorName : "", viewerUrl);
    // These are stored before fetchConnection runs; operations holds a pointer to this same
    // credentials object.
    credentials.record.viewerUrl = viewerUrl;
    credentials.record.viewerPrincipal = viewerPrincipal;
    credentials.record.serverId = serverId;
    credentials.record.serverSecret.assign(serverSecret);
    step = "connection";
    operations.fetchConnection();
  }
  // The last step of the chain, and the only place ok is set. main uses the stored host principal,
  // token and password to switch the configuration's identity.
  void connectionInfo(const char* name, const char* token, const char* password) override {
    printf("connection principal=%s\n", name);
    hostPrincipal = name;
    hostToken.assign(token);
    hostPassword.assign(password);
    done = ok = true;
  }
  void opFailed(const hosted::HostedException& e) override {
    // step reads "availability", "join" or "connection", whichever was running when the failure
    // came.
    printf("failed %s %s: %s\n", step, e.errorId(), e.str());
    done = true;
  }

  nbSvr::NbSvrCredentials credentials;
  NbSvrOperations operations;
  std::string code, team;
  const char* step = "availability";
  std::string hostPrincipal;
  plat::SecureString hostToken, hostPassword;
  bool done = false, ok = false;
};

// Pumps the loop in waits of 1000 until the predicate holds. There is no overall limit, so a
// callback that never fires keeps the program waiting.
template <class F>
void runUntil(io::FdManager& loop, F done) {
  while (!done())
    loop.getMessage(nullptr, 1000);
}

}  // namespace

int main(int argc, char** argv) {
  std::string package, code, team, discover;
  bool audit = false;
  // Bare words fill package, then code, then team; any later bare word overwrites team, so "P 123
  // A B" ends with team B. Other Name=value pairs go to the global configuration at preference
  // priority.
  for (int i = 1; i < argc; ++i) {
    const char* eq = strchr(argv[i], '=');
    // The 9 is the length of "discover=".
    if (eq && strncmp(argv[i], "discover=", 9) == 0) {
      discover = eq + 1;
    } else if (eq && strncmp(argv[i], "audit=", 6) == 0) {
      // Only audit=0 disables; any other value, even an empty one, enables the audit.
      audit = strcmp(eq + 1, "0") != 0;
    } else if (eq) {
      std::string name(argv[i], eq - argv[i]);
      if (!plat::Configuration::global()->setParameter(name.c_str(), eq + 1,
                                                       plat::kPriorityPreference)) {
        fprintf(stderr, "Bad argument '%s'\n", argv[i]);
        return 2;
      }
    } else if (package.empty()) {
      package = argv[i];
    } else if (code.empty()) {
      // If normalizing yields empty text, the usage check below fails even though a code was
      // given.
      code = nbSvr::sessionCodeFromText(argv[i]);
    } else {
      team = argv[i];
    }
  }
  // Only the code is required; an empty package still goes ahead.
  if (code.empty()) {
    fprintf(stderr, "usage: %s PACKAGE CODE [TEAM] [discover=SERVICE] [audit=1]\n", argv[0]);
    return 2;
  }

  os::AppInfo::set("Nimbrel", "Kandrel", "Nimbrel");
  // ProxyServer and its neighbours, as given above, as the program's start-up installs them.
  http::ProxyConfigScope proxies(plat::Configuration::global());
  io::FdManager loop;
  try {
    plat::SharedPtr<hosted::HostedClientConfig> config(new hosted::HostedClientConfig(
        nullptr, package.c_str(), nullptr, nullptr, nullptr, nullptr));
    plat::SharedPtr<hosted::HostedRequestContext> context(
        new hosted::HostedRequestContext(config, &hosted::BedFormatCallback::instance));
    CapsClient client(config, context.get());
    Join join(&client, code, team);
    join.operations.checkAvailability();
    runUntil(loop, [&] { return join.done; });
    // With neither discovery nor audit requested, a successful join ends here with status 0.
    if (!join.ok) return 1;
    if (discover.empty() && !audit) return 0;

    // Later hosted requests use the host identity that connectionInfo stored.
    config->setPrincipal(join.hostPrincipal.c_str(), join.hostPassword.c_str(),
                         join.hostToken.c_str(), nullptr);
    hosted::HostedServices services(config, nullptr, nullptr);
    bool ok = true;
    // A failed lookup skips the audit and makes the program return 1.
    if (!discover.empty()) {
      Lookup lookup;
      services.discovery()->lookup(discover.c_str(), &lookup);
      runUntil(loop, [&] { return lookup.done; });
      ok = lookup.ok;
    }
    if (ok && audit) {
      Audit result;
      plat::MBuf<unsigned char> hash;
      // Copies 16 bytes from the literal, without its terminator. The event keeps only hash's
      // address, and hash stays in scope until runUntil below returns.
      hash.assign(16, reinterpret_cast<const unsigned char*>("0123456789abcdef"));
      hosted::HostedAuditEvent event;
      event.method = hosted::kAuditPeerToPeer;
      event.secretHash = &hash;
      // Both pointers point into strings owned by join, which lives until main returns.
      event.firstPrincipal = join.hostPrincipal.c_str();
      event.secondPrincipal = join.credentials.record.viewerPrincipal.c_str();
      auto request = hosted::makeHostedAuditRequest(config, &result, services.requestContext(),
                                                    services.discovery());
      request->auditSuccess(event);
      runUntil(loop, [&] { return result.done; });
      ok = result.ok;
    }
    return ok ? 0 : 1;
  } catch (plat::Exception& e) {
    printf("failed configuration %s\n", e.str());
    return 1;
  }
}
