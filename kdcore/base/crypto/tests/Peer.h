// A temporary folder in which the key tests exchange files with real peers: the openssl command
// and Debian's Python with python3-cryptography (/usr/bin/python3).

#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace crypto::test {

class Peer {
 public:
  Peer() {
    char tmpl[] = "/tmp/nb_crypto_peer_XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
  }
  ~Peer() { std::system(("rm -rf '" + dir + "'").c_str()); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  std::string path(const std::string& name) const { return dir + "/" + name; }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // Runs a shell command in the folder; its standard output is the result, its exit status must
  // be 0 unless mayFail.
  std::string run(const std::string& command, bool mayFail = false, int* status = nullptr) const {
    int rc = std::system(("cd '" + dir + "' && { " + command + "; } >stdout 2>stderr").c_str());
    if (status) *status = rc;
    if (!mayFail) {
      EXPECT_EQ(rc, 0) << command << "\n" << read("stderr");
    }
    return read("stdout");
  }

  // A Python script with python3-cryptography; returns its output lines.
  std::vector<std::string> python(const std::string& script, const std::string& args = "") const {
    write("script.py", script);
    std::istringstream out(run("/usr/bin/python3 script.py " + args));
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);)
      lines.push_back(line);
    return lines;
  }

 private:
  std::string dir;
};

}  // namespace crypto::test
