/*
 * Implements SCipher: its descriptive members look up the suite number held by the core, and state
 * serialisation goes through the core. A stray SecExchange message or a key-level change other
 * than to the current level ends the connection with ProtocolError.
 */
#include <rfbsec/Security.h>

#include <rfb/MsgWriter.h>
#include <rfb/SConnection.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>

namespace rfb {

SCipher::SCipher(std::uint32_t suite, SConnection* conn, SecVerifier* verifier)
    : conn_(conn), in_(conn->inStream), verifier_(verifier), core_(suite, true, this) {}

SCipher::~SCipher() = default;

int SCipher::keyBits() const {
  return cipherSuiteEncKeyBits(number());
}

plat::String SCipher::name() const {
  return cipherSuiteName(number());
}

const char* SCipher::description() const {
  return cipherSuiteDescription(number());
}

void SCipher::setCookies(const Cookie& client, const Cookie& server, const PskHints&,
                         rdr::Span transcript) {
  // The core takes the server cookie first, so the argument order is swapped here.
  core_.setCookies(server, client, transcript);
}

bool SCipher::processSecExchange(rdr::InStream&) {
  // Subclasses that run an exchange must override this.
  throw plat::ProtocolError("Unexpected SecExchange message");
}

void SCipher::stateIn(rdr::InStream& is) {
  core_.stateIn(is);
}

void SCipher::stateOut(rdr::OutStream& os) const {
  core_.stateOut(os);
}

void SCipher::incomingLevelChanged(int level) {
  if (level != core_.incomingLevel()) throw plat::ProtocolError("level not defined");
}

MsgWriter& SCipher::writer() {
  MsgWriter* w = conn_->msgWriter();
  // The writer must exist whenever the core calls back.
  PLAT_ASSERT_MSG(w, "writer");
  return *w;
}

}  // namespace rfb
