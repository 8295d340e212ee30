// Runs a reference program (Python, Node) over a file of generated cases, for differential
// tests. Bytes travel as hexadecimal text so that any byte survives the line format.

#pragma once

#include <plat/BinToHex.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "TempDir.h"

namespace plat::test {

inline std::string hex(const std::string& s) {
  return hexEncode(s.data(), static_cast<int>(s.size())).c_str();
}

struct CaseRun {
  int status;          // as pclose reports it
  std::string output;  // standard output
};

// Writes cases to a temporary file and runs "command 'file'".
inline CaseRun runOnCases(const std::string& command, const std::string& cases) {
  plat::testing::TempDir dir;
  const std::string file = dir / "cases";
  std::ofstream(file) << cases;
  CaseRun run{-1, ""};
  FILE* pipe = popen((command + " '" + file + "'").c_str(), "r");
  if (!pipe) return run;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
    run.output.append(buf, n);
  run.status = pclose(pipe);
  return run;
}

}  // namespace plat::test
