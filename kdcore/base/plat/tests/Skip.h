// Why a test did not run. Every skip message starts with "needs <kind>", so that the test
// command can count the skipped cases by what they lacked (the shell tests print the same words
// before they end with 77):
//
//   if (geteuid() != 0) GTEST_SKIP() << plat::test::needsRoot("to give a file to another user");
//   if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());

#pragma once

#include <string>
#include <string_view>

namespace plat::test {

inline std::string needs(std::string_view kind, std::string_view why) {
  std::string text = "needs ";
  text += kind;
  if (!why.empty()) {
    text += ": ";
    text += why;
  }
  return text;
}

// Rights only root has: files of root or another account, network namespaces.
inline std::string needsRoot(std::string_view why = {}) {
  return needs("root", why);
}
// A program or package that is not installed, or did not start.
inline std::string needsTool(std::string_view tool) {
  return needs("tool", tool);
}
// An X display of the test's own (Xvfb), or its window manager.
inline std::string needsDisplay(std::string_view why) {
  return needs("display", why);
}
// Anything else about the machine or the build: an account, a file system, a session.
inline std::string needsSystem(std::string_view what) {
  return needs("system", what);
}

}  // namespace plat::test
