// The build's branding: a JSON document built into the program as "branding.json" that names
// the support team whose session codes the build accepts, a suffix for the HTTP user agent, and
// the company the user sees. Without it the build is unbranded: every field empty. A bad one
// leaves it unbranded too, and is logged as an error that names the fault.

#pragma once

#include <plat/String.h>

namespace nbSvr {

struct Branding {
  plat::String teamId;
  plat::String companyName;
  plat::String userAgent;
  // companyName with everything but A-Z, a-z and 0-9 turned into "_", for file and object names.
  plat::String companyFileName;

  // The process's record, read from the built-in file on the first call; never throws.
  static const Branding& instance();

  // Reads one document; any fault leaves the fields empty and is logged. A user agent read
  // before the fault stays handed to the user-agent builder, as it was handed on already.
  void read(const void* data, int size);
};

}  // namespace nbSvr
