// The test-features switch: a few test behaviours are on only when a key file
// "TestFeaturesEnableKey" lies beside the program or in its data folder and its SHA-256 is the
// reference digest built into the program, so no arbitrary file turns them on.

#pragma once

#include <plat/String.h>

#include <vector>

namespace plat {

// Computed on the first call and kept for the life of the process.
bool testFeaturesEnabled();

// The check itself, uncached: the first of dirs holding the key file decides; null folders are
// skipped. Every failure is logged and answers false.
bool testFeaturesKeyValid(const std::vector<String>& dirs);

}  // namespace plat
