/*
 * Implements the two server security registries: factories register themselves under one or two
 * non-zero numbers at construction and are removed from every number at destruction. Both
 * registries route create, the supported lists and isUsable through one gate, passes, which checks
 * registration, the 128-bit limit and the connection's options. create also requires the number to
 * be in the configured list. The output lists follow configured order.
 */
#include <rfbsec/SecFactoryMgr.h>

#include <rfb/SConnection.h>
#include <rfbsec/cipherSuites.h>
#include <rfbsec/secTypes.h>

#include <plat/Exception.h>

#include <algorithm>

namespace rfbsec {

namespace {

// Option names are looked up as SecureString values in the property set.
bool has(const io::PropertySet& options, const char* option) {
  return options.contains(plat::SecureString(option));
}

template <typename Map, typename Factory>
void eraseFactory(Map& map, Factory* factory) {
  // Removes every entry that points at this factory, so one registered under two numbers leaves
  // both.
  std::erase_if(map, [&](const auto& entry) { return entry.second == factory; });
}

}  // namespace

// --- cipher suites ---------------------------------------------------------------------------

SCipherFactory::SCipherFactory(SCipherFactoryMgr* mgr, std::uint32_t suite1, std::uint32_t suite2)
    : mgr_(mgr) {
  // A zero number is skipped, so the second number is optional. Registering a taken number
  // replaces the earlier factory, and that factory's later unregisterAll then leaves the new entry
  // in place.
  for (std::uint32_t suite : {suite1, suite2})
    if (suite != 0) mgr_->registerFactory(suite, this);
}

SCipherFactory::~SCipherFactory() {
  mgr_->unregisterAll(this);
}

SCipherFactoryMgr::~SCipherFactoryMgr() = default;

void SCipherFactoryMgr::registerFactory(std::uint32_t suite, rfbsec::SCipherFactory* factory) {
  if (factory)
    factories_[suite] = factory;
  else
    factories_.erase(suite);
}

void SCipherFactoryMgr::unregisterAll(rfbsec::SCipherFactory* factory) {
  eraseFactory(factories_, factory);
}

bool SCipherFactoryMgr::passes(std::uint32_t suite, const io::PropertySet& options) const {
  const int bits = rfb::cipherSuiteEncKeyBits(suite);
  // Example: a suite with 256 encryption-key bits fails unless allowAbove128 is set. With
  // "requiresEnc" a suite with 0 such bits fails, and without "secureTransport" the suite needs
  // non-zero cipherSuiteKeyBits.
  return factories_.contains(suite) && (allowAbove128 || bits <= 128) &&
         (!has(options, "requiresEnc") || bits > 0) &&
         (!has(options, "requiresPsk") || rfb::cipherSuiteUsesPsk(suite)) &&
         (has(options, "secureTransport") || rfb::cipherSuiteKeyBits(suite) > 0);
}

std::unique_ptr<rfb::SCipher> SCipherFactoryMgr::create(std::uint32_t suite,
                                                        rfb::SConnection* conn) {
  // A registered suite that passes but is not in configured gets the second message instead.
  if (!passes(suite, conn->ioOptions()))
    throw plat::Exception("Cipher suite %d not supported", static_cast<int>(suite));
  if (!configured.contains(suite))
    throw plat::Exception("Cipher suite %s not configured", rfb::cipherSuiteName(suite).c_str());
  // passes has already found the suite in factories_ before at is reached.
  return factories_.at(suite)->create(suite, conn);
}

void SCipherFactoryMgr::supportedSuites(SecNums& out, const io::PropertySet& options) {
  // Appends without clearing out, in configured order; a number listed twice in configured is
  // appended twice.
  for (std::uint32_t suite : configured)
    if (passes(suite, options)) out.push_back(suite);
}

bool SCipherFactoryMgr::isUsable(std::uint32_t suite, const rfb::PskHints& hints,
                                 rfb::SConnection* conn) {
  // The short-circuit means the factory's own isUsable is asked only for suites that pass.
  return passes(suite, conn->ioOptions()) && factories_.at(suite)->isUsable(suite, hints, conn);
}

// --- security types --------------------------------------------------------------------------

SSecTypeFactory::SSecTypeFactory(SSecTypeFactoryMgr* mgr, std::uint32_t type1, std::uint32_t type2)
    : mgr_(mgr) {
  for (std::uint32_t type : {type1, type2})
    if (type != 0) mgr_->registerFactory(type, this);
}

SSecTypeFactory::~SSecTypeFactory() {
  mgr_->unregisterAll(this);
}

SSecTypeFactoryMgr::~SSecTypeFactoryMgr() = default;

void SSecTypeFactoryMgr::registerFactory(std::uint32_t type, rfbsec::SSecTypeFactory* factory) {
  if (factory)
    factories_[type] = factory;
  else
    factories_.erase(type);
}

void SSecTypeFactoryMgr::unregisterAll(rfbsec::SSecTypeFactory* factory) {
  eraseFactory(factories_, factory);
}

bool SSecTypeFactoryMgr::passes(std::uint32_t type, const io::PropertySet& options) const {
  auto i = factories_.find(type);
  const int bits = rfb::secTypeEncKeyBits(type);
  // Unlike suites, any type is refused under "requiresPsk", and the factory's isUsable with the
  // options has the last word.
  return i != factories_.end() && (allowAbove128 || bits <= 128) && !has(options, "requiresPsk") &&
         (!has(options, "requiresEnc") || bits > 0) && i->second->isUsable(type, options);
}

void SSecTypeFactoryMgr::supportedTypes(SecNums& out, std::vector<plat::String>* names,
                                        const io::PropertySet& options) {
  const bool skipAuth = has(options, "skipAuth");
  if (names) {
    // The names are copied as configured, without the per-type filtering applied to the numbers.
    const auto& from = skipAuth ? authNamesSkipAuth : authNames;
    names->insert(names->end(), from.begin(), from.end());
  }
  const bool requiresAuth = has(options, "requiresAuth");
  for (std::uint32_t type : skipAuth ? configuredSkipAuth : configured) {
    // Number 1 is left out whenever the options carry "requiresAuth".
    if (type == 1 && requiresAuth) continue;
    if (passes(type, options)) out.push_back(type);
  }
}

std::unique_ptr<rfb::SSecType> SSecTypeFactoryMgr::create(std::uint32_t type,
                                                          rfb::SConnection* conn) {
  const io::PropertySet& options = conn->ioOptions();
  if (!passes(type, options))
    throw plat::Exception("Security type %d not supported", static_cast<int>(type));
  const SecNums& list = has(options, "skipAuth") ? configuredSkipAuth : configured;
  bool accepted = list.contains(type);
  // With "connTransfer", a type outside the list is still accepted when some listed type has the
  // same encryption-key bits. Example: with a listed 128-bit type, an unlisted 128-bit type is
  // accepted but an unlisted 0-bit one is not.
  if (!accepted && has(options, "connTransfer")) {
    const int bits = rfb::secTypeEncKeyBits(type);
    accepted = std::any_of(list.begin(), list.end(),
                           [&](std::uint32_t t) { return rfb::secTypeEncKeyBits(t) == bits; });
  }
  if (!accepted)
    throw plat::Exception("Security type %s not configured", rfb::secTypeName(type).c_str());
  // passes has already found the type, so at has an entry to return.
  return factories_.at(type)->create(type, conn);
}

}  // namespace rfbsec
