// What the session logic needs before it talks to the cloud: the cloud configuration read from
// "CloudConfig.pkg", the record of the joined session (kept as a BED map in the module state),
// and the credentials of the connection request, the session's server id and secret.

#pragma once

#include <hostedremoteaccess/CapsRequest.h>

#include <hosted/Bed.h>
#include <hosted/HostedClientConfig.h>

#include <plat/SharedPtr.h>
#include <plat/String.h>

#include <string>
#include <vector>

namespace nbSvr {

// What the directory said about the joined session. The server secret wipes itself.
struct SessionRecord {
  plat::String viewerUrl;
  plat::String viewerPrincipal;
  plat::String serverId;
  plat::SecureString serverSecret;
  plat::String creatorName;
  plat::String creatorEmail;
  plat::String teamName;

  // Every field null.
  void clear() { *this = SessionRecord(); }
  // One entry per field that is set, under its "cloud/" key. The secret's entry is the one
  // ordinary copy, for the caller to encode into a wiping buffer.
  hosted::BedPtr toBed() const;
  // Keys that are absent leave their field null; a value that is not a string is the BED type
  // error.
  static SessionRecord fromBed(const hosted::BedValue& value);
  // Wipes the secret's text in a map of toBed or a map read back, once it is no longer needed.
  static void wipeBed(hosted::BedValue& value);
};

// Authenticates the connection request with the session's server id and secret.
class NbSvrCredentials : public hostedremoteaccess::CapsCredProvider {
 public:
  explicit NbSvrCredentials(hostedremoteaccess::CapsClient* client) : CapsCredProvider(client) {}

  // False while either the server id or the secret is missing.
  bool getUserPassword(const char** user, const char** password) override;

  SessionRecord record;
};

// The package's name, beside the program or built in.
constexpr const char* kCloudConfigPackage = "CloudConfig.pkg";
// The largest package file that is read.
constexpr int kMaxPackageSize = 1 << 20;

// The cloud configuration from the first of folders that holds "CloudConfig.pkg" (1 byte to
// 1 MiB), else from the built-in package. Throws "CloudConfig.pkg not available" without
// either, and the HostedException "ConfigPkg" for a package that cannot be read.
plat::SharedPtr<hosted::HostedClientConfig> loadCloudConfig(
    const std::vector<plat::String>& folders);
// The same over the program's data folders.
plat::SharedPtr<hosted::HostedClientConfig> loadCloudConfig();
// The package file that loadCloudConfig reads from folders, or, when there is none, where it
// belongs: beside the program (the first folder).
plat::String cloudConfigFile(const std::vector<plat::String>& folders);

}  // namespace nbSvr
