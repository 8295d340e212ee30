// The server's security registries, kept filled from the five security settings: each manager
// takes its lists from the settings when it is made and again whenever a setting or the
// authentication-scheme registry changes. One of each exists per server process.

#pragma once

#include <rfbsec/SecFactoryMgr.h>

#include <kdauth/SAuthFactory.h>
#include <kdauth/SSession.h>

namespace plat {
class Configuration;
}

namespace svr {

class SSecTypeFactoryMgr : public rfbsec::SSecTypeFactoryMgr {
 public:
  SSecTypeFactoryMgr();
  ~SSecTypeFactoryMgr() override;
};

class SCipherFactoryMgr : public rfbsec::SCipherFactoryMgr {
 public:
  SCipherFactoryMgr();
  ~SCipherFactoryMgr() override;
};

class SAuthFactoryMgr : public kdauth::SAuthFactoryMgr {
 public:
  explicit SAuthFactoryMgr(bool offerNone);
  ~SAuthFactoryMgr() override;

 private:
  kdauth::SSessionAnonFactory anon_;
};

// The mode the options pages show: Custom (5) unless SecurityTypes is "<auto>".
int currentEncryptionMode(plat::Configuration* group);
bool securityTypesAreAuto(plat::Configuration* group);
// The preset index, Custom (10) unless SecurityTypes is "<auto>".
int currentAuthPreset(plat::Configuration* group);
bool authOffersUserPasswd(plat::Configuration* group);
// SecurityTypes, Encryption and Authentication of group through secTypesFor.
void configuredSecTypes(plat::Configuration* group, std::vector<std::uint32_t>& out);
// Replaces both flow lists with the lenient parses.
void setAuthFlows(kdauth::SAuthFactoryMgr* mgr, const char* forward, const char* reverse);

// Translated labels; empty for numbers outside the tables.
plat::String encryptionModeLabel(int mode);
plat::String encryptionModeDisplayLabel(int mode);
plat::String authPresetLabel(int index);
plat::String authPresetDescription(int index);

}  // namespace svr
