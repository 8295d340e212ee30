/*
 * Builds the two helper queries on the abstract cipher registry only from its virtual
 * supportedSuites and isUsable.
 */
#include <rfbsec/SecurityFactory.h>

#include <rfb/SConnection.h>

namespace rfb {

void SCipherFactoryMgr::usableSuites(SecNums& out, const PskHints& hints, SConnection* conn) {
  SecNums supported;
  supportedSuites(supported, conn->ioOptions());
  for (std::uint32_t suite : supported)
    if (isUsable(suite, hints, conn)) out.push_back(suite);
}

bool SCipherFactoryMgr::anySuiteOverSecureTransport() {
  io::PropertySet options;
  // The probe set holds only "secureTransport", so no requiresEnc or requiresPsk filter applies.
  options.insert(plat::SecureString("secureTransport"));
  SecNums suites;
  supportedSuites(suites, options);
  return !suites.empty();
}

}  // namespace rfb
