// Sets a parameter of the global configuration for a test's life, then puts back its default.
#pragma once

#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>

#include <gtest/gtest.h>

namespace plat::test {

class ParamSetting {
 public:
  ParamSetting(const char* name, const char* value) {
    p = plat::Configuration::global()->get(name);
    EXPECT_TRUE(p) << name;
    if (p) p->setFromString(value, 10);
  }
  ~ParamSetting() {
    if (p) p->resetToDefault(true);
  }
  ParamSetting(const ParamSetting&) = delete;
  ParamSetting& operator=(const ParamSetting&) = delete;

 private:
  plat::ConfigParameter* p;
};

}  // namespace plat::test
