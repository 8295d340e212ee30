// The automation server: another process of the same user lists the open dialogs and drives them
// as a person would, through line commands on a local channel.
//
// A command is one line (LF ends it, CR is dropped, at most 1024 characters: a longer one ends the
// connection), split into words at single spaces; its reply is a body of lines and one LF more.
// The server listens only while the test-features switch is on (plat::testFeaturesEnabled), on
// the per-user channel "<company>.<user>.<app>.MuiComms", which only the same user (or root)
// may open. Everything runs on the user-interface thread, which made the server.
#pragma once

#include <io/Io.h>
#include <plat/DString.h>
#include <plat/OwnerThread.h>

#include <cstdint>
#include <list>
#include <memory>

namespace os {
class NamedPipeListener;
}

namespace mui {

class Mui;
class MuiCommsConn;

// One command line against the toolkit's dialogs: the whole reply, terminator included.
plat::DString runAutomationCommand(Mui& toolkit, const char* line);

class MuiComms : public io::IoAcceptor {
 public:
  // The process's one server, named after the application word ("Nimbrel"), id and sequence
  // number as os::makeObjectName takes them; enabled at once when test features are on. A second
  // one while the first lives is a fatal assertion "!instance".
  static std::unique_ptr<MuiComms> start(const char* app, int64_t id, int seq);
  ~MuiComms() override;

  // Opens or closes the listener; a failure to open is logged ("MuiComms failed: %s") and leaves
  // the server without one. Connections already open stay until they end.
  void setEnabled(bool enabled);
  bool enabled() const { return listener_ != nullptr; }
  const char* pipeName() const { return pipeName_.c_str(); }
  // The listener's socket; null while disabled.
  const char* pipePath() const;
  size_t connectionCount() const { return connections_.size(); }

  void accept(io::Io* io) override;

 private:
  friend class MuiCommsConn;
  MuiComms(const char* app, int64_t id, int seq);

  plat::DString pipeName_;
  std::unique_ptr<os::NamedPipeListener> listener_;
  std::list<MuiCommsConn*> connections_;
  plat::OwnerThread owner_;
};

}  // namespace mui
