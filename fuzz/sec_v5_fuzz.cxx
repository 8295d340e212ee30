// The server's security exchange of version 5 with the fuzzer as the viewer: the greeting, the
// cipher-suite offer with its hints, the key exchange, key-change and digest messages and what
// follows, on a connection that holds both pre-shared keys. The first byte picks whether the
// viewer's greeting is given (5.0) or taken from the input.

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
#include <rfb/SConnection.h>
#include <rfb/SProtoV4Down.h>

#include <cstdint>
#include <string>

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
  InputIo(const std::string& bytes) : input(bytes.data(), static_cast<int>(bytes.size())) {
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

  rdr::MemInStream input;
  rdr::MemOutStream written;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static plat::TimerManager timers;
  static Registries registries;
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) bytes = "RFB 005.000\n" + bytes;
  Callback cb(&registries);
  InputIo io(bytes);
  Conn conn(&cb);
  conn.accept(&io);
  try {
    conn.sendVersion();
    while (conn.processMsg()) {
    }
  } catch (plat::Exception& e) {
    conn.close(cb.makeConnClose(e));
  }
  return 0;
}
