// The authentication sub-protocol's interfaces: what it asks of the RFB protocol object
// (AuthProtoCallback, SAuthProtoCallback), what a method object asks of it (SConn), the method
// objects themselves (SAuth) and the closes it ends connections with.

#pragma once

#include <kdauth/SAuthFlows.h>

#include <io/Io.h>
#include <plat/MBuf.h>
#include <rdr/Span.h>
#include <rfb/ConnClose.h>

#include <memory>
#include <vector>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace kdauth {

class SSession;

// Close code 13 closes of authentication.
class AuthDenied : public rfb::ConnClose {
 public:
  AuthDenied();
};
class AuthError : public rfb::ConnClose {
 public:
  AuthError();
};

class AuthProtoCallback {
 public:
  // The protocol's input stream, positioned in the current message.
  virtual rdr::InStream* inStream() = 0;
  virtual rdr::OutStream* startMsg(int type) = 0;
  virtual void endMsg(bool flush) = 0;
  // Bytes that bind authentication to the secure channel.
  virtual plat::MBuf<unsigned char> sessionId() { return {}; }
  virtual ~AuthProtoCallback() = default;
};

class SAuthProtoCallback : public AuthProtoCallback {
 public:
  virtual int authLimit() { return -1; }
  virtual const io::PropertySet& ioOptions() = 0;
  virtual io::Io* io() = 0;
  virtual void authenticated(std::unique_ptr<SSession> session) = 0;
  virtual void authClose(const rfb::ConnClose& reason) = 0;
  virtual void authCloseEx(const plat::Exception& e);
};

// What a method object may ask of the sub-protocol.
class SConn {
 public:
  virtual const std::vector<plat::String>& flowNames() = 0;
  virtual int authLimit() { return -1; }
  virtual const io::PropertySet& ioOptions() = 0;
  virtual io::Io* io() { return nullptr; }
  virtual SSession* session() { return nullptr; }
  virtual void authClose(const rfb::ConnClose& reason);
  virtual void authCloseEx(const plat::Exception& e);
  virtual plat::MBuf<unsigned char> sessionId() { return {}; }
  virtual rdr::InStream* inStream() { return nullptr; }
  virtual rdr::OutStream* startMsg(int type) { return nullptr; }
  virtual void endMsg(bool flush) {}
  // The method produced a session (ownership passes); the base drops it.
  virtual void authSucceeded(std::unique_ptr<SSession> session) {}
  virtual ~SConn() = default;
};

// A method object, made by a factory for one connection.
class SAuth {
 public:
  virtual ~SAuth() = default;
  virtual int methodNumber() const = 0;
  virtual void start() = 0;
  // True when the message was consumed.
  virtual bool processMsg(int type) = 0;
  // After a failure: true keeps its flows.
  virtual bool retryAllowed() const { return false; }

  bool finished = false;
  bool succeeded = false;
};

// The server side of the sub-protocol, as the protocol object sees it.
class SAuthProto {
 public:
  virtual ~SAuthProto() = default;
  virtual void start() = 0;
  // True when the message was consumed, false when more data is needed.
  virtual bool processMsg(int type) = 0;
};

class SAuthProtoFactory {
 public:
  virtual std::unique_ptr<SAuthProto> create(SAuthProtoCallback* callback) = 0;
  virtual ~SAuthProtoFactory() = default;
};

}  // namespace kdauth
