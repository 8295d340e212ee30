// The TLS tests' certificates and keys, made once per test program by make_certs.py (Debian's
// python3-cryptography) into a temporary folder.

#pragma once

#include <ssl/SslCertificate.h>

#include <plat/tests/Peer.h>
#include <plat/tests/SourceRoot.h>
#include <plat/tests/TempDir.h>

#include <string>

namespace ssl::test {

class CertFiles {
 public:
  static const CertFiles& get() {
    static CertFiles files;
    return files;
  }

  // The path of <name>.pem, or of <name>.key.
  std::string pem(const std::string& name) const { return dir / (name + ".pem"); }
  std::string key(const std::string& name) const { return dir / (name + ".key"); }
  std::string pemText(const std::string& name) const { return plat::test::readFile(pem(name)); }
  std::string keyText(const std::string& name) const { return plat::test::readFile(key(name)); }
  CertPtr cert(const std::string& name) const { return loadCertificatePem(pemText(name).c_str()); }
  // A file of the concatenated certificates.
  std::string bundle(const std::string& file, std::initializer_list<std::string> names) const {
    std::string text;
    for (const std::string& name : names)
      text += pemText(name);
    return dir.write(file, text);
  }
  const plat::test::TempDir& folder() const { return dir; }

 private:
  CertFiles() {
    const std::string source = std::string(NB_SOURCE_ROOT) + "/kdcore/libs/ssl/tests/";
    plat::test::runPeerOk("/usr/bin/python3 '" + source + "make_certs.py' '" + dir.path() + "' '" +
                          source + "data/published-keys.pem'");
  }

  plat::test::TempDir dir;
};

}  // namespace ssl::test
