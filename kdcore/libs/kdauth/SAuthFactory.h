// The registry side of authentication: method factories registered under their numbers, the
// flows that apply to a connection and the session of the empty flow.

#pragma once

#include <kdauth/AuthProto.h>
#include <kdauth/SAuthFlows.h>

#include <map>
#include <memory>

namespace rdr {
class OutStream;
}

namespace kdauth {

class SAuthFactoryMgr;
class SSession;
class SSessionNoneFactory;

class SAuthFactory {
 public:
  // Registers for method unless the manager is null or method is 0.
  explicit SAuthFactory(SAuthFactoryMgr* mgr = nullptr, int method = 0);
  // Removes every entry that points to it.
  virtual ~SAuthFactory();
  SAuthFactory(const SAuthFactory&) = delete;
  SAuthFactory& operator=(const SAuthFactory&) = delete;

  virtual std::unique_ptr<SAuth> createAuth(int method, SConn* conn, rdr::Span offerData) = 0;
  // True when the method can be offered; the offer data go to os.
  virtual bool writeOffer(int method, SConn* conn, rdr::OutStream& os) { return true; }

 private:
  SAuthFactoryMgr* mgr_;
};

class SAuthFactoryMgr : public SAuthFactory {
 public:
  explicit SAuthFactoryMgr(SSessionNoneFactory* noneFactory = nullptr);
  ~SAuthFactoryMgr() override;

  // Null removes the entry.
  void registerFactory(int method, SAuthFactory* factory);
  void unregisterAll(SAuthFactory* factory);

  // "Auth method %d not supported" without a factory.
  std::unique_ptr<SAuth> createAuth(int method, SConn* conn, rdr::Span offerData) override;
  bool writeOffer(int method, SConn* conn, rdr::OutStream& os) override;
  // The reverse flows with "skipAuth", else the forward ones; the empty flow only without
  // "requiresAuth" and with a "None" session factory; other flows only when every method has
  // a factory.
  virtual void getFlows(SAuthFlows& out, const io::PropertySet& options);
  // "None auth method not supported" without a "None" session factory.
  virtual std::unique_ptr<SSession> createNoneSession();

  SAuthFlows forwardFlows;
  SAuthFlows reverseFlows;

 protected:
  SSessionNoneFactory* noneFactory_;

 private:
  std::map<int, SAuthFactory*> factories_;
};

}  // namespace kdauth
