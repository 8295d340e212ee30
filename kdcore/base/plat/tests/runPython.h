// Runs a script under Debian's Python (/usr/bin/python3, which has the python3-* packages) with
// the given lines as standard input and returns its output lines; for checking results against
// a real peer.

#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace plat::test {

inline std::vector<std::string> runPython(const std::string& script,
                                          const std::vector<std::string>& input) {
  char dir[] = "/tmp/nb_python.XXXXXX";
  if (!mkdtemp(dir)) {
    ADD_FAILURE() << "mkdtemp failed";
    return {};
  }
  const std::string base = dir;
  const std::string py = base + "/script.py", in = base + "/in", out = base + "/out";
  std::ofstream(py) << script;
  {
    std::ofstream f(in);
    for (const std::string& line : input)
      f << line << "\n";
  }
  const std::string cmd = "/usr/bin/python3 " + py + " <" + in + " >" + out;
  const int rc = std::system(cmd.c_str());
  std::vector<std::string> lines;
  std::ifstream f(out);
  for (std::string line; std::getline(f, line);)
    lines.push_back(line);
  std::remove(py.c_str());
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  EXPECT_EQ(rc, 0) << cmd;
  EXPECT_EQ(lines.size(), input.size());
  return lines;
}

}  // namespace plat::test
