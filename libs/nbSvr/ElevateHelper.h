// Both ends of the channel between the user-interface process and the elevated helper: the
// client, which launches the helper elevated (pkexec) and holds its channel with the helper
// store over it, and the helper, which installs the service's program and the service, starts
// it, removes it again on request, and serves the store of the service from the requests of
// the user-interface process.
//
// The helper trusts nothing of what it is sent: store keys are single names of the service's
// store folder, and the arguments of the service's command line are passed to the service,
// which ignores the log paths among them. Log sources "ElevateHelperClient", "ElevateHelper".

#pragma once

#include <io/MsgIpc.h>
#include <os/LaunchProcess.h>
#include <os/PersistentStore.h>
#include <plat/String.h>

#include <functional>
#include <memory>
#include <vector>

namespace nbSvr {

class ElevateHelperClient {
 public:
  static constexpr int kTimeoutMs = 10000;
  // Starts the helper and answers its connection; throws what the launch throws
  // (os::ElevateCancelled, os::LaunchFailed, plat::SystemException). The pipe launcher by
  // default; tests put another in.
  using Launcher = std::function<io::IoPtr(const os::LaunchProcess::Config&)>;

  explicit ElevateHelperClient(Launcher launcher = nullptr);
  ~ElevateHelperClient();

  // Launches and connects the helper unless it is connected; user and password may be null.
  void start(const char* user, const char* password);
  // os::ElevateNotAdmin when CheckAdmin is set and the user is not an administrator; a user
  // who cannot be looked up, or whose membership cannot be tested, is not one.
  static void checkUser(const char* user, const char* path);
  // Asserts "args.size() < 256".
  void startService(const std::vector<plat::String>& args);

  io::MsgIpc& channel() { return channel_; }
  os::PersistentStore& store() { return store_; }
  bool connected() const { return channel_.connected(); }

 private:
  Launcher launcher_;
  io::MsgIpc channel_;
  os::PersistentStoreBlockingIpc store_;
};

// A store that takes only single safe keys (os::PersistentStore::validSingleKey) and never
// removes the whole store: what the helper offers its peer.
class SingleKeyStore : public os::PersistentStore {
 public:
  explicit SingleKeyStore(os::PersistentStore* store) : store_(store) {}
  bool load(const char* key, plat::SecretBytes& out) override;
  void save(const char* key, const void* data, int len) override;
  void remove(const char* key) override;

 private:
  static void check(const char* key);
  os::PersistentStore* store_;
};

class ElevateHelper : public io::MsgIpc::Reader {
 public:
  // Takes the launch pipe's connection; store: the service's store.
  ElevateHelper(io::IoPtr connection, os::PersistentStore* store);
  ~ElevateHelper() override;

  // Handles messages until the user-interface process closes the channel.
  void run();
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;

 private:
  void startService(rdr::InStream& body);
  void unregisterService();

  SingleKeyStore store_;
  io::MsgIpc channel_;
  os::PersistentStoreBlockingHelper storeHelper_;
};

}  // namespace nbSvr
