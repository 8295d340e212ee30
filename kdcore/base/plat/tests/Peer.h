// Runs a peer program (openssl, Debian's Python and its python3-* packages, node, xmllint,
// msgfmt...) for checking results against a real implementation. The command lines are the
// tests' own fixed texts, run by the shell. A peer that crashes fails the test.

#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <plat/ChildEnd.h>
#include <plat/tests/Child.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/Hex.h>
#include <plat/tests/TempDir.h>

namespace plat::test {

struct PeerRun {
  int status = -1;  // the exit status; -1 when it could not start or was killed
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs command in folder dir (else the current one) with input on its standard input.
inline PeerRun runPeer(const std::string& command, const std::string& dir = {},
                       const std::string& input = {}) {
  TempDir io;
  io.write("in", input);
  std::string line = "{ " + command + "\n} <'" + (io / "in") + "' >'" + (io / "out") + "' 2>'" +
                     (io / "err") + "'";
  if (!dir.empty()) line = "cd '" + dir + "' && " + line;
  int rc = std::system(line.c_str());
  // The shell reports a command that a signal ended as 128 + the signal; a wait status of a
  // signal's end is the signal number itself.
  if (rc != -1 && (plat::isCrash(rc) || (WIFEXITED(rc) && WEXITSTATUS(rc) > 128 &&
                                         plat::isCrash(WEXITSTATUS(rc) - 128))))
    ADD_FAILURE() << "the peer crashed (" << plat::describeEnd(rc) << "): " << command;
  PeerRun run;
  run.status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  run.out = io.read("out");
  run.err = io.read("err");
  return run;
}

// runPeer, failing the test unless the command ends with status 0; returns its output.
inline std::string runPeerOk(const std::string& command, const std::string& dir = {},
                             const std::string& input = {}) {
  PeerRun run = runPeer(command, dir, input);
  EXPECT_EQ(run.status, 0) << command << "\n" << run.err;
  return run.out;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    result.push_back(line);
  return result;
}

// Debian's Python (/usr/bin/python3, which has the python3-* packages) running script with
// input on its standard input, args after the script's name, in folder dir (else the current
// one); fails the test unless it ends with status 0. Returns its output.
inline std::string python(const std::string& script, const std::string& input = {},
                          const std::string& args = {}, const std::string& dir = {}) {
  TempDir own;
  const std::string file = own.write("script.py", script);
  return runPeerOk("/usr/bin/python3 '" + file + "' " + args, dir, input);
}

// The script reads the input lines and answers each with one line.
inline std::vector<std::string> runPython(const std::string& script,
                                          const std::vector<std::string>& input) {
  std::string text;
  for (const std::string& line : input)
    text += line + "\n";
  std::vector<std::string> output = lines(python(script, text));
  EXPECT_EQ(output.size(), input.size());
  return output;
}

// Python's expat and xmllint both take the file as well-formed XML.
inline bool xmlWellFormed(const std::string& path) {
  return runPeer(
             "/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E; "
             "E.parse(sys.argv[1])' '" +
             path + "'")
                 .status == 0 &&
         runPeer("xmllint --noout '" + path + "'").status == 0;
}

// Runs "command 'file'" on a file holding cases, for differential tests over many generated
// cases.
inline PeerRun runOnCases(const std::string& command, const std::string& cases) {
  TempDir dir;
  return runPeer(command + " '" + dir.write("cases", cases) + "'");
}

}  // namespace plat::test
