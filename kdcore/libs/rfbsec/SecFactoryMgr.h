// The security registries: each maps a number to the factory that builds its mechanism, holds
// the configured numbers in order of preference and decides, per connection, which of them may
// be offered. Factories register at construction and leave at destruction. Used on the
// server's main thread only.

#pragma once

#include <rfbsec/SecurityFactory.h>

#include <kdutil/SecNums.h>
#include <plat/String.h>

#include <cstdint>
#include <map>
#include <vector>

namespace rfbsec {

class SCipherFactoryMgr;
class SSecTypeFactoryMgr;

class SCipherFactory : public rfb::SCipherFactory {
 public:
  // Registers for each non-zero number.
  SCipherFactory(SCipherFactoryMgr* mgr, std::uint32_t suite1, std::uint32_t suite2 = 0);
  ~SCipherFactory() override;
  SCipherFactory(const SCipherFactory&) = delete;
  SCipherFactory& operator=(const SCipherFactory&) = delete;

  virtual bool isUsable(std::uint32_t suite, const rfb::PskHints& hints, rfb::SConnection* conn) {
    return true;
  }

 protected:
  SCipherFactoryMgr* mgr_;
};

class SCipherFactoryMgr : public rfb::SCipherFactoryMgr {
 public:
  ~SCipherFactoryMgr() override;

  // Sets or replaces the entry; null removes it.
  void registerFactory(std::uint32_t suite, rfbsec::SCipherFactory* factory);
  void unregisterAll(rfbsec::SCipherFactory* factory);

  // "Cipher suite %d not supported", "Cipher suite %s not configured".
  std::unique_ptr<rfb::SCipher> create(std::uint32_t suite, rfb::SConnection* conn) override;
  void supportedSuites(SecNums& out, const io::PropertySet& options) override;
  bool isUsable(std::uint32_t suite, const rfb::PskHints& hints, rfb::SConnection* conn) override;

  bool passes(std::uint32_t suite, const io::PropertySet& options) const;
  bool empty() const { return factories_.empty(); }

  SecNums configured;
  bool allowAbove128 = false;

 private:
  std::map<std::uint32_t, rfbsec::SCipherFactory*> factories_;
};

class SSecTypeFactory : public rfb::SSecTypeFactory {
 public:
  SSecTypeFactory(SSecTypeFactoryMgr* mgr, std::uint32_t type1, std::uint32_t type2 = 0);
  ~SSecTypeFactory() override;
  SSecTypeFactory(const SSecTypeFactory&) = delete;
  SSecTypeFactory& operator=(const SSecTypeFactory&) = delete;

  virtual bool isUsable(std::uint32_t type, const io::PropertySet& options) { return true; }

 protected:
  SSecTypeFactoryMgr* mgr_;
};

class SSecTypeFactoryMgr : public rfb::SSecTypeFactoryMgr {
 public:
  ~SSecTypeFactoryMgr() override;

  void registerFactory(std::uint32_t type, rfbsec::SSecTypeFactory* factory);
  void unregisterAll(rfbsec::SSecTypeFactory* factory);

  // "Security type %d not supported", "Security type %s not configured".
  std::unique_ptr<rfb::SSecType> create(std::uint32_t type, rfb::SConnection* conn) override;
  void supportedTypes(SecNums& out, std::vector<plat::String>* names,
                      const io::PropertySet& options) override;

  bool passes(std::uint32_t type, const io::PropertySet& options) const;

  // Ordinary connections and connections with "skipAuth".
  SecNums configured, configuredSkipAuth;
  std::vector<plat::String> authNames, authNamesSkipAuth;
  bool allowAbove128 = false;

 private:
  std::map<std::uint32_t, rfbsec::SSecTypeFactory*> factories_;
};

}  // namespace rfbsec
