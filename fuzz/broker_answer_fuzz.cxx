// The connection broker's answers from arbitrary bytes, as a cloud connection's connector reads
// them (a document of secrets, the peer's application data, then the offer or the relay's
// address): only BED errors are raised, and what is accepted holds a 16-byte secret, at most the
// allowed number of complete candidates, and a relay address that can be dialled.

#include <hosted/native/HostedIoAnswer.h>

#include <plat/Exception.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  hosted::BedPtr reply;
  try {
    plat::SharedArray<> body(new unsigned char[size ? size : 1], static_cast<int>(size));
    if (size) memcpy(body.get(), data, size);
    reply = hosted::bedReadSecret(body, hosted::kBedMediaType);
  } catch (plat::Exception&) {
    return 0;
  }
  plat::SecretBytes applicationData;
  try {
    hosted::readApplicationData(reply->asMap(), applicationData);
  } catch (plat::Exception&) {
  }
  try {
    const hosted::BedMap& offer = reply->asMap().get("rns/offer").asMap();
    hosted::readApplicationData(offer, applicationData);
    hosted::PeerToPeerAnswer answer = hosted::readPeerToPeerAnswer(offer);
    if (answer.secret.size != hosted::kSharedSecretLength || !answer.secret.secure) abort();
    if (static_cast<int>(answer.candidates.size()) > hosted::kMaxRemoteCandidates) abort();
    if (answer.dropped &&
        static_cast<int>(answer.candidates.size()) != hosted::kMaxRemoteCandidates)
      abort();
    for (const hosted::IceCandidate& c : answer.candidates)
      if (!c.isUsable()) abort();
  } catch (plat::Exception&) {
  }
  try {
    hosted::DataRelayAnswer answer =
        hosted::readDataRelayAnswer(reply->asMap().get("cnn/address").asMap());
    if (answer.port < 1 || answer.port > 65535 || answer.host.isNull()) abort();
    if (!answer.sharedSecret.secure || !answer.sessionId.secure) abort();
  } catch (plat::Exception&) {
  }
  return 0;
}
