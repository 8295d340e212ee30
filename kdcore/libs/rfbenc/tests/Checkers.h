// The Python checkers of the encoders' tests: they decode what an encoder wrote, independently
// of the encoder.

#pragma once

#include <plat/tests/Peer.h>
#include <plat/tests/SourceRoot.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace rfb::testing {

// Runs one of this folder's Python checkers over cases and returns its output lines. Debian's
// interpreter is preferred: it has the modules the checkers use (zstandard, PIL).
inline std::vector<std::string> runChecker(const char* script, const std::string& cases) {
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3 " : "python3 ";
  plat::test::PeerRun run = plat::test::runOnCases(
      std::string(python) + NB_SOURCE_ROOT "/kdcore/libs/rfbenc/tests/" + script, cases);
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// rfb_decode.py over cases; each output line must equal the expected pixels.
inline void expectDecoded(const std::string& cases, const std::vector<std::string>& expected,
                          const std::vector<std::string>& labels) {
  std::vector<std::string> lines = runChecker("rfb_decode.py", cases);
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(lines[i], expected[i]) << labels[i];
}

}  // namespace rfb::testing
