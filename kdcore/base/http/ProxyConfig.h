// The proxy settings of the process: the configured proxy server (a URL, or "<system>" for the
// system's settings), the user name and the password for it. The application installs one
// object in ProxyConfig::current; every proxy connector made afterwards reads it.
// Main thread only.

#pragma once

#include <plat/String.h>

namespace plat {
class BinaryParameter;
class Configuration;
class EnumParameter;
class StringParameter;
}  // namespace plat

namespace http {

class ProxyConfig {
 public:
  static constexpr const char* kSystem = "<system>";

  // The installed settings, or null (then the system's settings are used).
  static ProxyConfig* current;

  virtual ~ProxyConfig() = default;
  virtual void setOption(int option) = 0;
  virtual int getOption() = 0;
  // A proxy URL, "<system>" or empty (direct).
  virtual plat::String getProxyServer() = 0;
  virtual void setProxyServer(const char* server) = 0;
  virtual plat::String getUserName() = 0;
  virtual void setUserName(const char* user) = 0;
  // Null when there is none or it cannot be read back.
  virtual plat::SecureString getPassword() = 0;
  // Stored obfuscated; null or empty removes it.
  virtual void setPassword(const char* password) = 0;
};

// The settings kept in the parameters ProxyServer, ProxyUserName, ProxyPassword (secret, stored
// owner-only) and ProxyType of a configuration group.
class ProxyConfigParam : public ProxyConfig {
 public:
  ProxyConfigParam(int priority, plat::Configuration* group, int option);

  void setOption(int value) override { option = value; }
  int getOption() override { return option; }
  plat::String getProxyServer() override;
  void setProxyServer(const char* server) override;
  plat::String getUserName() override;
  void setUserName(const char* user) override;
  plat::SecureString getPassword() override;
  void setPassword(const char* password) override;

 private:
  const int priority;
  int option;
  plat::StringParameter* server;
  plat::StringParameter* userName;
  plat::BinaryParameter* password;
  plat::EnumParameter* type;
};

// The proxy parameters of a configuration group installed as the process's proxy settings
// (ProxyConfig::current) for as long as it lives; the application makes one at start-up, before
// any connection. Main thread only.
class ProxyConfigScope {
 public:
  explicit ProxyConfigScope(plat::Configuration* group);
  ~ProxyConfigScope();
  ProxyConfigScope(const ProxyConfigScope&) = delete;
  ProxyConfigScope& operator=(const ProxyConfigScope&) = delete;

 private:
  ProxyConfigParam config;
  ProxyConfig* previous;
};

}  // namespace http
