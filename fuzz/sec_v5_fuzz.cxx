// The server's security exchange of version 5 with the fuzzer as the viewer: the greeting, the
// cipher-suite offer with its hints, the key exchange, key-change and digest messages and what
// follows, on a connection that holds both pre-shared keys. The first byte picks the road: the
// viewer's greeting taken from the input (0) or given as 5.0 (1), a saved session (2: read,
// written, read again unchanged), a saved connection state (3), or a saved cipher state followed
// by a sequence of control messages 22 (4).

#include <rfbsec/CipherRA4PskOnly.h>
#include <rfbsec/SecFactoryMgr.h>

#include <io/Io.h>
#include <kdauth/SAuthFactory.h>
#include <kdauth/SAuthProtoImpl.h>
#include <kdauth/SSession.h>
#include <plat/Exception.h>
#include <plat/TimerManager.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rfb/MsgWriter.h>
#include <rfb/SConnection.h>
#include <rfbsec/CipherCore.h>
#include <rfbsec/SProtoV4Down.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

struct Registries {
  Registries() {
    ciphers.configured = {0x0402, 0x0C03, 0x0403};
    ciphers.allowAbove128 = true;
    auths.forwardFlows.push_back({});
    rfb::registerProtoFactories();
  }
  rfbsec::SCipherFactoryMgr ciphers;
  rfbsec::SCipherRA4PskOnlyFactory psk{&ciphers};
  rfbsec::SSecTypeFactoryMgr secTypes;
  kdauth::SSessionAnonFactory anon;
  kdauth::SAuthFactoryMgr auths{&anon};
  kdauth::SAuthProtoImplFactory authProto{&auths};
};

class Callback : public rfb::SConnCallback {
 public:
  explicit Callback(Registries* r) : r(r) {}
  rfb::SSecTypeFactoryMgr* getSecTypeFactory(rfb::SConnection*) override { return &r->secTypes; }
  rfb::SCipherFactoryMgr* getCipherFactory(rfb::SConnection*) override { return &r->ciphers; }
  kdauth::SAuthProtoFactory* getAuthProtoFactory(rfb::SConnection*) override {
    return &r->authProto;
  }
  Registries* r;
};

class Conn : public rfb::SConnection {
 public:
  using rfb::SConnection::SConnection;
  void suspendMsgs(bool) override {}
};

class InputIo : public io::Io {
 public:
  explicit InputIo(std::string text)
      : bytes(std::move(text)), input(bytes.data(), static_cast<int>(bytes.size())) {
    in = &input;
    out = &written;
    addProperty("myPsk=00112233445566778899aabbccddeeff");
    addProperty("peerPsk=ffeeddccbbaa99887766554433221100");
  }
  void setHandler(io::IoHandler*, bool) override {}
  void shutdown(bool, bool) override {}
  const char* getDescription() override { return "fuzz"; }
  const char* getPeerName() override { return "fuzz"; }
  const char* getPeerAddress() override { return ""; }
  const char* getLocalEndpoint() override { return ""; }
  void setTimeout(int) override {}

  std::string bytes;
  rdr::MemInStream input;
  rdr::MemOutStream written;
};

class NullWriter : public rfb::MsgWriter {
 public:
  NullWriter() : rfb::MsgWriter(nullptr, nullptr) {}
  rdr::OutStream& startMsg(int) override { return sink; }
  void endMsg(bool) override { sink.clear(); }
  rdr::MemOutStream sink;
};

struct CoreOwner : rfb::CipherCoreCallback {
  void incomingLevelChanged(int level) override {
    if (level != 1) throw plat::ProtocolError("level not defined");
  }
  rfb::MsgWriter& writer() override { return out; }
  NullWriter out;
};

// Control messages (their bodies, type read) against a restored core, as the protocol object
// hands them over: a digest when one is expected, else a selector byte (0xFF: this end starts a
// renegotiation) and a key message.
void controlMessages(const std::string& bytes) {
  CoreOwner owner;
  rfb::CipherCore core(0x0402, true, &owner);
  rdr::MemInStream in(bytes.data(), static_cast<int>(bytes.size()));
  try {
    core.stateIn(in);
    while (!in.atEnd()) {
      if (core.digestExpected()) {
        core.verifyDigest(in, {});
      } else if (in.readU8() == 0xFF) {
        // This end asks for a renegotiation, where it may.
        if (!core.inKeyNegotiation()) core.initiateRenegotiation();
      } else {
        core.processKeyMessage(in);
      }
    }
  } catch (plat::Exception&) {
  }
}

void sessionState(const std::string& bytes) {
  kdauth::SSessionWithPerms session;
  rdr::MemInStream in(bytes.data(), static_cast<int>(bytes.size()));
  try {
    session.readState(in);
  } catch (plat::Exception&) {
    return;
  }
  rdr::MemOutStream out;
  session.writeState(out);
  kdauth::SSessionWithPerms again;
  rdr::MemInStream back(out.data(), out.length());
  again.readState(back);
  if (strcmp(again.storedUserName(), session.storedUserName()) != 0 ||
      !kdauth::Permissions::sameText(again.permissions(), session.permissions()) ||
      again.methodNames().size() != session.methodNames().size())
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static plat::TimerManager timers;
  static Registries registries;
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const int mode = data[0] % 5;
  if (mode == 2) {
    sessionState(bytes);
    return 0;
  }
  if (mode == 4) {
    controlMessages(bytes);
    return 0;
  }
  if (mode == 1) bytes = "RFB 005.000\n" + bytes;
  Callback cb(&registries);
  InputIo io(mode == 3 ? std::string() : bytes);
  Conn conn(&cb);
  conn.accept(&io);
  try {
    if (mode == 3) {
      rdr::MemInStream saved(bytes.data(), static_cast<int>(bytes.size()));
      conn.serializeIn(saved);
      return 0;
    }
    conn.sendVersion();
    while (conn.processMsg()) {
    }
  } catch (plat::Exception& e) {
    conn.close(cb.makeConnClose(e));
  }
  return 0;
}
