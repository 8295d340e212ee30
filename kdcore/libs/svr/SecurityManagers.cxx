/*
 * Connects the security configuration parameters to the server's security registries. One
 * process-wide ConfigWatcher points to at most one secType, one cipher and one auth manager. Each
 * manager's constructor attaches itself, registers the watcher once and fills its own list; its
 * destructor detaches it again. Any change to the five parameters or to the auth schemes
 * recomputes the lists of all attached managers. The free functions read values from a given
 * configuration group or the global one, and map preset indexes to localized labels and
 * descriptions.
 */
#include <svr/SecurityManagers.h>

#include <svr/SecuritySettings.h>

#include <loc/Localize.h>
#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>
#include <plat/DString.h>

#include <strings.h>

#include <string>

namespace svr {

namespace {

plat::StringParameter encryption("Encryption", plat::LocKey{"svr_param_ssecurityfactory_enc"},
                                 "AlwaysOn");
plat::StringParameter authentication("Authentication",
                                     plat::LocKey{"svr_param_ssecurityfactory_auth"}, "");
// Both type parameters default to <auto>; only with <auto> do currentEncryptionMode and
// currentAuthPreset report a preset rather than custom.
plat::StringParameter securityTypes("SecurityTypes",
                                    plat::LocKey{"svr_param_ssecurityfactory_sectypes"}, "<auto>",
                                    true);
plat::StringParameter reverseAuthentication(
    "ReverseAuthentication", "The authentication scheme(s) to offer for reverse connections.",
    "None", true);
plat::StringParameter reverseSecurityTypes("ReverseSecurityTypes",
                                           plat::LocKey{"svr_param_ssecurityfactory_revsectypes"},
                                           "<auto>", true);

// Keeps the managers' lists current; its registrations last for the life of the process.
class ConfigWatcher : public plat::ParameterChangedCallback {
 public:
  void parameterChanged(plat::ConfigParameter*, int) override { updateAll(); }

  void registerOnce() {
    // Registrations are made once however many managers are built, and are never removed.
    if (registered) return;
    registered = true;
    for (plat::StringParameter* p : {&securityTypes, &reverseSecurityTypes, &encryption,
                                     &authentication, &reverseAuthentication})
      p->registerCallback(this, true);
    addAuthSchemeListener([this] { updateAll(); });
  }

  void updateAll() {
    updateSecTypes();
    updateCipherSuites();
    updateAuthFlows();
  }

  void updateSecTypes() {
    // An update skips any manager that is not attached.
    if (!secTypes) return;
    Numbers forward, reverse;
    // Forward types come from SecurityTypes, Encryption and Authentication. The reverse types,
    // stored in the SkipAuth fields, come from ReverseSecurityTypes, the same Encryption and
    // ReverseAuthentication.
    secTypesFor(securityTypes.getValue(), encryption.getValue(), authentication.getValue(),
                forward);
    std::vector<plat::String> forwardNames = simpleAuthNames(authentication.getValue());
    secTypesFor(reverseSecurityTypes.getValue(), encryption.getValue(),
                reverseAuthentication.getValue(), reverse);
    std::vector<plat::String> reverseNames = simpleAuthNames(reverseAuthentication.getValue());
    secTypes->configured.assign(forward.begin(), forward.end());
    secTypes->authNames = forwardNames;
    secTypes->configuredSkipAuth.assign(reverse.begin(), reverse.end());
    secTypes->authNamesSkipAuth = reverseNames;
  }

  void updateCipherSuites() {
    if (!ciphers) return;
    Numbers suites = cipherSuitesFor(encryption.getValue());
    ciphers->configured.assign(suites.begin(), suites.end());
  }

  void updateAuthFlows() {
    if (auths) setAuthFlows(auths, authentication.getValue(), reverseAuthentication.getValue());
  }

  rfbsec::SSecTypeFactoryMgr* secTypes = nullptr;
  rfbsec::SCipherFactoryMgr* ciphers = nullptr;
  kdauth::SAuthFactoryMgr* auths = nullptr;
  bool registered = false;
};

ConfigWatcher& watcher() {
  static ConfigWatcher w;
  return w;
}

// Uses the global configuration for a null group, and an empty string for a missing parameter. The
// result sits in a per-thread buffer and is valid only until the next call on that thread.
const char* valueOf(plat::Configuration* group, const char* name) {
  plat::ConfigParameter* p = (group ? group : plat::Configuration::global())->get(name);
  static thread_local plat::String text;
  text = p ? p->getValueString() : plat::String("");
  return text.c_str() ? text.c_str() : "";
}

plat::String tr(const char* key) {
  return plat::String(loc::tr(key));
}

// A label with the system's name in place of its "%1$S".
plat::String withSystemName(const char* key) {
  plat::DString text(loc::trRaw(key));
  std::string s = text.c_str() ? text.c_str() : "";
  // Replaces every occurrence, searching from the start each time; for example, "Log in with %1$S"
  // becomes "Log in with " followed by authSystemName().
  for (size_t at; (at = s.find("%1$S")) != std::string::npos;)
    s.replace(at, 4, authSystemName());
  return plat::String(s.c_str());
}

}  // namespace

SSecTypeFactoryMgr::SSecTypeFactoryMgr() {
  // Attaches first, then fills this manager's list at once. A second manager of the same kind
  // replaces the first in the watcher.
  watcher().secTypes = this;
  watcher().registerOnce();
  watcher().updateSecTypes();
}

SSecTypeFactoryMgr::~SSecTypeFactoryMgr() {
  // The callbacks stay registered; later updates skip this kind of manager.
  watcher().secTypes = nullptr;
}

SCipherFactoryMgr::SCipherFactoryMgr() {
  watcher().ciphers = this;
  watcher().registerOnce();
  watcher().updateCipherSuites();
}

SCipherFactoryMgr::~SCipherFactoryMgr() {
  watcher().ciphers = nullptr;
}

SAuthFactoryMgr::SAuthFactoryMgr(bool offerNone) {
  // Without offerNone, noneFactory_ is not set here.
  if (offerNone) noneFactory_ = &anon_;
  watcher().auths = this;
  watcher().registerOnce();
  watcher().updateAuthFlows();
}

SAuthFactoryMgr::~SAuthFactoryMgr() {
  watcher().auths = nullptr;
}

bool securityTypesAreAuto(plat::Configuration* group) {
  // Case is ignored, so "<AUTO>" counts too.
  return strcasecmp(valueOf(group, "SecurityTypes"), "<auto>") == 0;
}

int currentEncryptionMode(plat::Configuration* group) {
  // An explicit SecurityTypes value always gives Custom, whatever Encryption says.
  if (!securityTypesAreAuto(group)) return Custom;
  return encryptionModeFromName(valueOf(group, "Encryption"));
}

int currentAuthPreset(plat::Configuration* group) {
  if (!securityTypesAreAuto(group)) return authPresetCustom;
  return authPresetFromString(valueOf(group, "Authentication"));
}

bool authOffersUserPasswd(plat::Configuration* group) {
  // True if any entry of any flow parsed from Authentication has method 1.
  for (const kdauth::SAuthFlow& flow : parseAuthFlows(valueOf(group, "Authentication"), false))
    for (const kdauth::SAuthFlowEntry& e : flow)
      if (e.method == 1) return true;
  return false;
}

void configuredSecTypes(plat::Configuration* group, std::vector<std::uint32_t>& out) {
  // Each value is copied at once, because the next valueOf call overwrites the buffer.
  plat::String types(valueOf(group, "SecurityTypes"));
  plat::String enc(valueOf(group, "Encryption"));
  plat::String auth(valueOf(group, "Authentication"));
  secTypesFor(types.c_str(), enc.c_str(), auth.c_str(), out);
}

void setAuthFlows(kdauth::SAuthFactoryMgr* mgr, const char* forward, const char* reverse) {
  mgr->forwardFlows = parseAuthFlows(forward, false);
  mgr->reverseFlows = parseAuthFlows(reverse, false);
}

plat::String encryptionModeLabel(int mode) {
  static const char* const keys[] = {"svr_sencryption_always_maximum", "svr_sencryption_always_on",
                                     "svr_sencryption_prefer_on", "svr_sencryption_prefer_off",
                                     "svr_sencryption_always_off"};
  // Indexes 0 to 4 pick the five keys in order; a negative or larger index gives an empty string.
  return mode >= 0 && mode < 5 ? tr(keys[mode]) : plat::String("");
}

plat::String encryptionModeDisplayLabel(int mode) {
  switch (mode) {
    case AlwaysMaximum:
      return tr("svr_sencryption_always_maximum_display");
    case AlwaysOn:
      return tr("svr_sencryption_always_on_display");
    case PreferOn:
    case PreferOff:
    case AlwaysOff:
      // The prefer-on, prefer-off and always-off modes share one display label.
      return tr("svr_sencryption_custom_display");
    default:
      return plat::String("");
  }
}

plat::String authPresetLabel(int index) {
  // Combined presets read as the system-password label, " + ", then the second label; for example,
  // index 6 yields the system label, " + " and the radius label.
  auto plus = [](const char* second) {
    plat::String first = withSystemName("svr_sauthentication_system_password");
    return plat::String(plat::strFormat("%s + %s", first.c_str(), loc::tr(second)).c_str());
  };
  switch (index) {
    case 0:
      return tr("svr_sauthentication_none");
    case 1:
      return tr("svr_sauthentication_kiv_password");
    case 2:
      return withSystemName("svr_sauthentication_system_password");
    case 3:
      return tr("svr_sauthentication_single_sign_on");
    case 4:
      return withSystemName("svr_sauthentication_interactivesystem");
    case 5:
      return tr("svr_sauthentication_public_key");
    case 6:
      return plus("svr_sauthentication_radius");
    case 7:
      return plus("svr_sauthentication_duo");
    case 8:
      return plus("svr_sauthentication_securid");
    case 9:
      return tr("svr_sauthentication_cloud_sso");
    case authPresetCustom:
      return tr("svr_sauthentication_custom");
    default:
      return plat::String("");
  }
}

plat::String authPresetDescription(int index) {
  static const char* const keys[] = {"svr_sauthentication_desc_none",
                                     "svr_sauthentication_desc_kiv_password",
                                     "svr_sauthentication_desc_system_password",
                                     "svr_sauthentication_desc_single_sign_on",
                                     "svr_sauthentication_desc_interactivesystem",
                                     "svr_sauthentication_desc_public_key",
                                     "svr_sauthentication_desc_system_radius",
                                     "svr_sauthentication_desc_system_duo",
                                     "svr_sauthentication_desc_system_securid",
                                     "svr_sauthentication_desc_cloud_sso"};
  // The table holds ten keys, for indexes 0 to 9; an index at or above authPresetCustom gives an
  // empty string.
  if (index < 0 || index >= authPresetCustom) return plat::String("");
  return withSystemName(keys[index]);
}

}  // namespace svr
