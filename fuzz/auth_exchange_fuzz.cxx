// The authentication sub-protocol with the fuzzer as the viewer, over flows of several methods
// whose exchanges read what the viewer sends: the first byte picks the flows, then messages
// follow as a type byte, a length byte and the body. Every run ends authenticated with a
// session, closed with a reason, or still waiting; a method that fails never authenticates.

#include <kdauth/SAuthFactory.h>
#include <kdauth/SAuthProtoImpl.h>
#include <kdauth/SSession.h>

#include <os/AppInfo.h>
#include <rdr/InStream.h>
#include <rdr/MemIoStream.h>
#include <rdr/OutStream.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// An exchange of one or more messages: a U8 count of further bytes, those bytes, then a U8
// verdict (1 succeeds). Method 3 expects the verdict only in a second message.
class Method : public kdauth::SAuth {
 public:
  Method(int method, kdauth::SConn* conn) : method(method), conn(conn) {}
  int methodNumber() const override { return method; }
  void start() override {
    rdr::OutStream* out = conn->startMsg(kdauth::SAuthProtoImpl::msgTypeAuthExchange);
    if (out) out->writeU8(static_cast<uint8_t>(method));
    conn->endMsg(true);
  }
  bool processMsg(int) override {
    rdr::InStream* in = conn->inStream();
    in->skip(in->readU8());
    if (method == 3 && ++messages < 2) return true;
    finished = true;
    succeeded = in->readU8() == 1;
    if (succeeded) {
      auto session = std::make_unique<kdauth::SSessionWithPerms>();
      session->setUserName(("user-" + std::to_string(method)).c_str());
      session->methodNames().push_back(conn->flowNames().at(0));
      session->setPermissions(kdauth::Permissions("f"));
      conn->authSucceeded(std::move(session));
    }
    return true;
  }

 private:
  int method;
  kdauth::SConn* conn;
  int messages = 0;
};

class Factory : public kdauth::SAuthFactory {
 public:
  Factory(kdauth::SAuthFactoryMgr* mgr, int method) : SAuthFactory(mgr, method) {}
  std::unique_ptr<kdauth::SAuth> createAuth(int method, kdauth::SConn* conn, rdr::Span) override {
    return std::make_unique<Method>(method, conn);
  }
};

class Viewer : public kdauth::SAuthProtoCallback {
 public:
  rdr::InStream* inStream() override { return in.get(); }
  rdr::OutStream* startMsg(int type) override {
    written.writeU16(static_cast<uint16_t>(type));
    return &written;
  }
  void endMsg(bool) override { written.clear(); }
  const io::PropertySet& ioOptions() override { return options; }
  io::Io* io() override { return nullptr; }
  void authenticated(std::unique_ptr<kdauth::SSession> s) override { session = std::move(s); }
  void authClose(const rfb::ConnClose&) override { closed = true; }

  std::unique_ptr<rdr::MemInStream> in;
  rdr::MemOutStream written;
  io::PropertySet options;
  std::unique_ptr<kdauth::SSession> session;
  bool closed = false;
};

kdauth::SAuthFlow flow(std::initializer_list<int> methods) {
  kdauth::SAuthFlow f;
  for (int m : methods)
    f.push_back({static_cast<uint16_t>(m), plat::String(("m" + std::to_string(m)).c_str())});
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool named =
      (os::AppInfo::set("Nimbrel", "Kandrel"), kdauth::registerTranslations(), true);
  (void)named;
  if (size < 1 || size > 4096) return 0;
  kdauth::SSessionAnonFactory anon;
  kdauth::SAuthFactoryMgr mgr(&anon);
  Factory f1(&mgr, 1), f2(&mgr, 2), f3(&mgr, 3);
  const kdauth::SAuthFlows flowSets[] = {
      {flow({1})}, {flow({1, 2}), flow({3})}, {flow({3, 1}), flow({2, 3}), {}}, {flow({2, 2})}};
  mgr.forwardFlows = flowSets[data[0] % 4];
  Viewer viewer;
  kdauth::SAuthProtoImpl proto(&viewer, &mgr);
  try {
    proto.start();
    for (size_t at = 1; at + 2 <= size && !viewer.session && !viewer.closed;) {
      const int type = data[at] % 4 == 0 ? data[at] : data[at] % 2 ? 7 : 24;
      const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
      std::string body(reinterpret_cast<const char*>(data + at + 2), n);
      at += 2 + n;
      viewer.in = std::make_unique<rdr::MemInStream>(body.data(), static_cast<int>(body.size()));
      proto.processMsg(type);
    }
  } catch (const plat::Exception&) {
    return 0;  // a protocol error closes the connection
  }
  if (viewer.session && viewer.closed) abort();
  return 0;
}
