// The application's server manager: its features in their fixed order (the order in which they
// are enabled, take command-line arguments, create their modules for a core and hear every
// later broadcast), the permission letters of those features, and the usage text.

#pragma once

#include <score/SFeature.h>

namespace nbSvr {

// A feature whose work comes with a later part of the product: it holds its name and its place
// in the list, and has no module yet.
class SFeaturePending : public score::SFeature {
 public:
  using SFeature::SFeature;
};

// Defines a permission letter of the application's features once per process: 'l' (listen to
// audio), 'w' (record the session), 'x' (annotate) or 't' (transfer files), with its description,
// its preset groups and the setting that switches it. The server and the user-interface process
// each define a letter right after the feature or module that needs it. Throws for another letter.
void definePermission(char letter);

class NbSvrManager : public score::ServerManager {
 public:
  // Registers the features, defines the permission letters and runs the start phases.
  NbSvrManager();

  // The help switch: kind 0 plain, 1 "all", 2 "xml". Ends the process with exit code 1.
  [[noreturn]] static void printUsage(int kind, plat::Configuration* group);
  // The usage text of kinds 0 and 1, as printUsage writes it.
  static void writeUsage(int kind, plat::Configuration* group, FILE* out);
};

}  // namespace nbSvr
