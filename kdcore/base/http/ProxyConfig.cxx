/*
 * Backs the proxy settings with four parameters of a configuration group and installs them as the
 * process's settings for a scope. The parameters are looked up once at construction, and each
 * write goes in at the object's priority. ProxyConfigScope sets ProxyConfig::current and restores
 * the previous value when it is destroyed. Loading the file also registers the http catalogue.
 */
#include <http/HttpTexts.h>
#include <http/ProxyConfig.h>

#include <crypto/ObfPasswd.h>
#include <io/Endpoint.h>
#include <plat/Assertion.h>
#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>
#include <plat/LogSrc.h>
#include <plat/Translate.h>

#include <cstring>

namespace http {

namespace {

plat::LogSrc vlog("ProxyConfig");

// The proxy settings' descriptions, and the tunnel's method name, in the user's language.
[[maybe_unused]] const bool gTexts = (registerTranslations(), true);

template <typename T>
T* lookUp(plat::Configuration* group, const char* name) {
  // The cast gives null when the name is missing or has another parameter type, and the assertion
  // reports that case by name.
  auto* parameter = dynamic_cast<T*>(group->getParameter(name));
  PLAT_ASSERT_MSG(parameter, "parameter %s", name);
  return parameter;
}

}  // namespace

ProxyConfig* ProxyConfig::current = nullptr;

ProxyConfigParam::ProxyConfigParam(int priority, plat::Configuration* group, int option)
    : priority(priority),
      option(option),
      server(lookUp<plat::StringParameter>(group, "ProxyServer")),
      userName(lookUp<plat::StringParameter>(group, "ProxyUserName")),
      password(lookUp<plat::BinaryParameter>(group, "ProxyPassword")),
      type(lookUp<plat::EnumParameter>(group, "ProxyType")) {}

plat::String ProxyConfigParam::getProxyServer() {
  const char* value = server->getValue();
  // The stored value "_msiesettings_" reads as "<system>".
  if (strcmp(value, "_msiesettings_") == 0) value = kSystem;
  const int kind = type->getValue();
  // ProxyType 0 takes the value as it stands. Type 1 rebuilds it as an http URL, and any other
  // type as a socks URL, in both cases from the value's host part.
  if (kind == 0) return plat::String(value);
  // The deprecated type names the protocol; the value then gives only host and port.
  io::EndpointUri uri(value);
  plat::DString url;
  url.appendFmt("%s://%s", kind == 1 ? "http" : "socks", uri.host.c_str() ? uri.host.c_str() : "");
  return plat::String(url.c_str());
}

void ProxyConfigParam::setProxyServer(const char* text) {
  server->setFromString(text ? text : "", priority);
  type->resetToDefault(true);
}

plat::String ProxyConfigParam::getUserName() {
  return plat::String(userName->getValue());
}

void ProxyConfigParam::setUserName(const char* user) {
  userName->setFromString(user ? user : "", priority);
}

plat::SecureString ProxyConfigParam::getPassword() {
  plat::SecretBytes stored;
  password->getValue(stored);
  if (!stored.size) return plat::SecureString();
  try {
    return crypto::deobfuscatePasswd(stored);
  } catch (plat::Exception& e) {
    // Only the error text is logged, and the password reads as absent.
    vlog.debug("Stored proxy password cannot be read: %s", e.str());
    return plat::SecureString();
  }
}

ProxyConfigScope::ProxyConfigScope(plat::Configuration* group)
    : config(plat::kPriorityDefault, group, 0), previous(ProxyConfig::current) {
  ProxyConfig::current = &config;
}

ProxyConfigScope::~ProxyConfigScope() {
  // Restores what was installed before, so overlapping scopes must end in the reverse order of
  // their start.
  ProxyConfig::current = previous;
}

void ProxyConfigParam::setPassword(const char* text) {
  if (!text || !*text) {
    password->resetToDefault(true);
    return;
  }
  password->setValue(crypto::obfuscatePasswd(text), priority);
}

}  // namespace http
