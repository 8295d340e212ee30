/*
 * Turns the server's security setting texts into what a viewer is offered, and back into texts the
 * options pages show. Encryption mode names map to EncryptionMode values. Authentication texts are
 * split at "," into items and at "+" into steps, and each step is resolved through a process-wide
 * registry of scheme names and method numbers; each registry change calls the registered
 * listeners. Security-type lists are either parsed directly or built from the encryption mode and
 * the authentication items in one or two ordered passes. Cipher-suite lists come from a fixed
 * preference order filtered by key strength, or from a list of suite names.
 */
#include <svr/SecuritySettings.h>

#include <rfbsec/cipherSuites.h>
#include <rfbsec/secTypes.h>

#include <plat/Exception.h>

#include <strings.h>
#include <map>
#include <string>

namespace svr {

namespace {

// The index is the EncryptionMode value, from AlwaysMaximum (0) to AlwaysOff (4). Custom (5) has
// no name here, so the loops bounded by 5 cover exactly this table.
const char* const kModeNames[] = {"AlwaysMaximum", "AlwaysOn", "PreferOn", "PreferOff",
                                  "AlwaysOff"};

// The index is the preset number. Ten entries make authPresetCustom (10) one past the end. A text
// matches a preset only as a whole, ignoring case, so "SystemAuth,SingleSignOn" does not match
// index 3 and counts as Custom.
const char* const kAuthPresets[] = {"None",
                                    "KivAuth",
                                    "SystemAuth",
                                    "SingleSignOn,SystemAuth",
                                    "InteractiveSystemAuth",
                                    "Certificate",
                                    "SystemAuth+Radius",
                                    "SystemAuth+Duo",
                                    "SystemAuth+SecurID",
                                    "CloudSso"};

// Most preferred first.
constexpr std::uint32_t kSuitePreference[] = {0x0602, 0x0202, 0x0F03, 0x0703, 0x0B03, 0x0303,
                                              0x0402, 0x0C03, 0x0403, 0x0101, 0x0204, 0x0001};

// Maps each registered scheme name to its method number, plus the change functions that
// registerAuthScheme calls after every add or erase.
struct SchemeRegistry {
  std::map<std::string, int> methods;  // compared byte by byte
  std::vector<std::function<void()>> listeners;
};

// As a function-local static, the registry is built on first use, so callers from other files can
// register during their own static initialisation.
SchemeRegistry& schemes() {
  static SchemeRegistry r;
  return r;
}

// Split at "," with no trimming; empty items are kept for the caller to judge.
std::vector<std::string> split(const char* text, char sep) {
  std::vector<std::string> items;
  std::string s = text ? text : "";
  for (size_t start = 0;;) {
    size_t at = s.find(sep, start);
    items.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return items;
    start = at + 1;
  }
}

bool equalsNoCase(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

void appendGroup(const char* expr, Numbers& out) {
  rfb::parseSecTypes(expr, out);
}

// One authentication item of the automatic security types.
enum class Pass { Maximum, Encrypted, Unencrypted };

// An item counts as single when it is one step, with no '+', that the registry maps to method 1;
// that lookup is exact, while None and SingleSignOn ignore case. Items that are none of these add
// nothing, for example "SystemAuth+Radius". Example: in the Unencrypted pass, "KivAuth" registered
// as 1 appends the RA2ne group and then secTypeKivAuth.
void addForItem(Pass pass, const std::string& item, Numbers& out) {
  bool none = equalsNoCase(item, "None");
  bool sso = equalsNoCase(item, "SingleSignOn");
  bool single =
      !item.empty() && item.find('+') == std::string::npos && lookupAuthScheme(item.c_str()) == 1;
  switch (pass) {
    case Pass::Maximum:
      if (none || single)
        appendGroup("RA2:256+", out);
      else if (sso)
        appendGroup("SSO:256+", out);
      break;
    case Pass::Encrypted:
      if (none || single) {
        appendGroup("RA2:128+", out);
      } else if (sso) {
        appendGroup("SSO:128+", out);
        out.push_back(rfb::secTypeSSPI);
      }
      break;
    case Pass::Unencrypted:
      if (none) {
        appendGroup("RA2ne", out);
        out.push_back(rfb::secTypeNone);
      } else if (sso) {
        appendGroup("SSOne", out);
        out.push_back(rfb::secTypeSSPIne);
      } else if (single) {
        appendGroup("RA2ne", out);
        if (equalsNoCase(item, "KivAuth")) out.push_back(rfb::secTypeKivAuth);
      }
      break;
  }
}

// Items are handled in setting order, so the order of the Authentication list decides the order of
// types within a pass.
void runPass(Pass pass, const std::vector<std::string>& items, Numbers& out) {
  for (const std::string& item : items)
    addForItem(pass, item, out);
}

}  // namespace

// A null or unrecognised text gives Custom, and so does "Custom" itself, because only the five
// named modes are compared.
EncryptionMode encryptionModeFromName(const char* text) {
  for (int i = 0; i < 5; ++i)
    if (text && strcasecmp(text, kModeNames[i]) == 0) return static_cast<EncryptionMode>(i);
  return Custom;
}

plat::String encryptionModeToName(int mode, const char* fallback) {
  return plat::String(mode >= 0 && mode < 5 ? kModeNames[mode] : fallback);
}

// Any index outside 0 to 9, Custom included, returns fallback.
plat::String authPresetString(int index, const char* fallback) {
  return plat::String(index >= 0 && index < authPresetCustom ? kAuthPresets[index] : fallback);
}

int authPresetFromString(const char* text) {
  for (int i = 0; i < authPresetCustom; ++i)
    if (text && strcasecmp(text, kAuthPresets[i]) == 0) return i;
  return authPresetCustom;
}

const char* authSystemName() {
  return "Windows";
}

// A null name is looked up as "". Method 0 is the absent value, so a scheme registered with method
// 0 cannot be told apart from an unregistered one.
int lookupAuthScheme(const char* name) {
  auto it = schemes().methods.find(name ? name : "");
  return it == schemes().methods.end() ? 0 : it->second;
}

// The listeners run after every call, even when the erase found nothing or the method number was
// unchanged.
void registerAuthScheme(const char* name, int method, bool add) {
  if (add)
    schemes().methods[name] = method;
  else
    schemes().methods.erase(name);
  for (const std::function<void()>& changed : schemes().listeners)
    changed();
}

void addAuthSchemeListener(std::function<void()> changed) {
  schemes().listeners.push_back(std::move(changed));
}

// Example, with Foo unregistered, in lenient mode: "SystemAuth+Foo,None,,KivAuth" drops the first
// flow whole, gives an empty flow for "None", skips the empty item, and gives the one-step flow
// KivAuth. "None" matches only in exactly that case, and "None+X" is looked up step by step
// instead. Strict mode throws at the first unknown step.
kdauth::SAuthFlows parseAuthFlows(const char* text, bool strict) {
  kdauth::SAuthFlows flows;
  for (const std::string& item : split(text, ',')) {
    if (item.empty()) continue;
    if (item == "None") {
      flows.emplace_back();
      continue;
    }
    kdauth::SAuthFlow flow;
    bool spoilt = false;
    for (const std::string& part : split(item.c_str(), '+')) {
      int method = lookupAuthScheme(part.c_str());
      if (method == 0) {
        if (strict) throw plat::Exception("Unknown auth method \"%s\"", part.c_str());
        spoilt = true;
        continue;
      }
      flow.push_back({static_cast<std::uint16_t>(method), plat::String(part.c_str())});
    }
    if (!spoilt && !flow.empty()) flows.push_back(std::move(flow));
  }
  return flows;
}

// True only when the text has an item that is exactly "None", since that is the only way the parse
// yields an empty flow.
bool authAllowsNone(const char* text) {
  for (const kdauth::SAuthFlow& flow : parseAuthFlows(text, false))
    if (flow.empty()) return true;
  return false;
}

// Steps are compared by exact name. A null second is skipped, and text itself is parsed as given.
bool authFlowsNameMethod(const char* method, const char* text, const char* second) {
  auto names = [method](const char* t) {
    for (const kdauth::SAuthFlow& flow : parseAuthFlows(t, false))
      for (const kdauth::SAuthFlowEntry& e : flow)
        if (e.name == method) return true;
    return false;
  };
  return names(text) || (second && names(second));
}

// Reverses parseAuthFlows: an empty flow is written as "None", and steps are joined with '+'. For
// example, {{}, {SystemAuth, Radius}} gives "None,SystemAuth+Radius".
plat::String formatAuthFlows(const kdauth::SAuthFlows& flows) {
  std::string s;
  for (size_t i = 0; i < flows.size(); ++i) {
    if (i > 0) s += ',';
    if (flows[i].empty()) s += "None";
    for (size_t j = 0; j < flows[i].size(); ++j) {
      if (j > 0) s += '+';
      s += flows[i][j].name.c_str();
    }
  }
  return plat::String(s.c_str());
}

// PreferOn and PreferOff run the same two passes in opposite order. Custom adds nothing. Example:
// PreferOn with "None" appends the RA2:128+ group, then the RA2ne group and secTypeNone.
void autoSecTypes(EncryptionMode mode, const char* authentication, Numbers& out) {
  std::vector<std::string> items = split(authentication, ',');
  switch (mode) {
    case AlwaysMaximum:
      runPass(Pass::Maximum, items, out);
      break;
    case AlwaysOn:
      runPass(Pass::Encrypted, items, out);
      break;
    case PreferOn:
      runPass(Pass::Encrypted, items, out);
      runPass(Pass::Unencrypted, items, out);
      break;
    case PreferOff:
      runPass(Pass::Unencrypted, items, out);
      runPass(Pass::Encrypted, items, out);
      break;
    case AlwaysOff:
      runPass(Pass::Unencrypted, items, out);
      break;
    case Custom:
      break;
  }
}

// Only "<auto>", in any case, selects the automatic types. Any other text, null included, goes
// straight to rfb::parseSecTypes.
void secTypesFor(const char* secTypes, const char* encryption, const char* authentication,
                 Numbers& out) {
  if (!secTypes || strcasecmp(secTypes, "<auto>") != 0)
    rfb::parseSecTypes(secTypes, out);
  else
    autoSecTypes(encryptionModeFromName(encryption), authentication, out);
}

// Keeps the single-step items that are None in any case, or that are registered as method 4 or 1.
// Empty items and multi-step items are skipped.
std::vector<plat::String> simpleAuthNames(const char* authentication) {
  std::vector<plat::String> names;
  for (const std::string& item : split(authentication, ',')) {
    if (item.empty() || item.find('+') != std::string::npos) continue;
    int method = lookupAuthScheme(item.c_str());
    if (equalsNoCase(item, "None") || method == 4 || method == 1) names.emplace_back(item.c_str());
  }
  return names;
}

// Output follows the order of kSuitePreference. A suite is kept when its encryption key size
// equals bits and cipherSuiteKeyBits is positive, so bits 0 keeps only suites with positive key
// bits.
void appendCipherSuitesOfStrength(int bits, Numbers& out) {
  for (std::uint32_t suite : kSuitePreference)
    if (rfb::cipherSuiteEncKeyBits(suite) == bits && rfb::cipherSuiteKeyBits(suite) > 0)
      out.push_back(suite);
}

// Each mode appends strengths in a fixed order. For example, AlwaysOn gives 128-bit suites, then
// 256-bit suites, and PreferOff gives 0, then 128, then 256. Custom reads the text as suite names,
// dropping any for which cipherSuiteFromName returns 0.
Numbers cipherSuitesFor(const char* encryption) {
  Numbers out;
  switch (encryptionModeFromName(encryption)) {
    case AlwaysMaximum:
      appendCipherSuitesOfStrength(256, out);
      break;
    case AlwaysOn:
      appendCipherSuitesOfStrength(128, out);
      appendCipherSuitesOfStrength(256, out);
      break;
    case PreferOn:
      appendCipherSuitesOfStrength(128, out);
      appendCipherSuitesOfStrength(256, out);
      appendCipherSuitesOfStrength(0, out);
      break;
    case PreferOff:
      appendCipherSuitesOfStrength(0, out);
      appendCipherSuitesOfStrength(128, out);
      appendCipherSuitesOfStrength(256, out);
      break;
    case AlwaysOff:
      appendCipherSuitesOfStrength(0, out);
      break;
    case Custom:
      for (const std::string& item : split(encryption, ','))
        if (std::uint32_t suite = rfb::cipherSuiteFromName(item.c_str())) out.push_back(suite);
      break;
  }
  return out;
}

}  // namespace svr
