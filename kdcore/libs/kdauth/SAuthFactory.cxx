/*
 * Maps method numbers to factories, passes creation and offer writing to the registered factory,
 * and filters the configured flows for a connection. Factories register themselves on construction
 * and remove every entry that points to them on destruction.
 */
#include <kdauth/SAuthFactory.h>

#include <kdauth/SSession.h>

#include <plat/Exception.h>
#include <plat/String.h>

#include <algorithm>

namespace kdauth {

SAuthFactory::SAuthFactory(SAuthFactoryMgr* mgr, int method) : mgr_(mgr) {
  if (mgr_ && method != 0) mgr_->registerFactory(method, this);
}

SAuthFactory::~SAuthFactory() {
  // Only the manager the factory was built with is told.
  if (mgr_) mgr_->unregisterAll(this);
}

SAuthFactoryMgr::SAuthFactoryMgr(SSessionNoneFactory* noneFactory) : noneFactory_(noneFactory) {}

SAuthFactoryMgr::~SAuthFactoryMgr() = default;

void SAuthFactoryMgr::registerFactory(int method, SAuthFactory* factory) {
  // A later factory for the same method replaces the earlier one.
  if (factory)
    factories_[method] = factory;
  else
    factories_.erase(method);
}

void SAuthFactoryMgr::unregisterAll(SAuthFactory* factory) {
  std::erase_if(factories_, [&](const auto& entry) { return entry.second == factory; });
}

std::unique_ptr<SAuth> SAuthFactoryMgr::createAuth(int method, SConn* conn, rdr::Span offerData) {
  auto i = factories_.find(method);
  if (i == factories_.end() || !i->second)
    throw plat::Exception("Auth method %d not supported", method);
  return i->second->createAuth(method, conn, offerData);
}

bool SAuthFactoryMgr::writeOffer(int method, SConn* conn, rdr::OutStream& os) {
  auto i = factories_.find(method);
  if (i == factories_.end() || !i->second) return false;
  return i->second->writeOffer(method, conn, os);
}

void SAuthFactoryMgr::getFlows(SAuthFlows& out, const io::PropertySet& options) {
  // Only the presence of each key matters, not its value.
  const bool skipAuth = options.contains(plat::SecureString("skipAuth"));
  const bool requiresAuth = options.contains(plat::SecureString("requiresAuth"));
  // Example: flows {}, {1} and {1,3}, with only method 1 registered and no "None" session factory,
  // yield just {1}.
  for (const SAuthFlow& flow : skipAuth ? reverseFlows : forwardFlows) {
    if (flow.empty()) {
      if (requiresAuth || !noneFactory_) continue;
    } else if (!std::all_of(flow.begin(), flow.end(), [&](const SAuthFlowEntry& e) {
                 return factories_.contains(e.method);
               })) {
      continue;
    }
    out.push_back(flow);
  }
}

std::unique_ptr<SSession> SAuthFactoryMgr::createNoneSession() {
  if (!noneFactory_) throw plat::Exception("None auth method not supported");
  return noneFactory_->create("None");
}

}  // namespace kdauth
