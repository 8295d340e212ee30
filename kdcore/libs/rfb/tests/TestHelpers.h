// Small helpers that several of the protocol library's tests share.

#pragma once

#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>

#include <gtest/gtest.h>

#include <string>

namespace rfb::testing {

// Sets a parameter at preference priority, or takes it back to its default.
inline void setParam(const char* name, const char* value) {
  plat::ConfigParameter* p = plat::Configuration::global()->get(name);
  ASSERT_TRUE(p) << name;
  if (value)
    p->setFromString(value, 10);
  else
    p->resetToDefault(false);
}

}  // namespace rfb::testing
