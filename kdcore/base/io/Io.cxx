/*
 * Supplies what every connection shares: a null datagram path, a fatal default markReadable, the
 * wrapper that delivers read notifications, and the wire format of the property set. It also holds
 * IoPtr's ownership moves, where replacing or dropping the held connection shuts the old one down
 * with the stored flags.
 */
#include <io/Io.h>

#include <io/DgramSwitch.h>

#include <plat/Assertion.h>
#include <plat/LogSrc.h>
#include <rdr/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

namespace io {

Io::~Io() = default;

plat::SharedPtr<DgramSwitch> Io::getDgramSwitch() {
  return {};
}

void Io::markReadable() {
  plat::assertFailed(
      plat::AssertionFail("Io::markReadable() not implemented for this Io", __FILE__, __LINE__));
}

// Only a stream block ends the handler's reads quietly. Any other plat::Exception is logged and
// ends the connection without flushing, with ioShutdown.
void Io::notifyReadable(IoHandler* handler, plat::LogSrc& log) {
  try {
    handler->ioReadable(this);
  } catch (const rdr::BlockException&) {
  } catch (const plat::Exception& e) {
    log.info("Read error: %s", e.str());
    shutdown(false, true);
  }
}

bool Io::hasProperty(const char* property) const {
  return props.count(plat::SecureString(property)) != 0;
}

void Io::addProperty(const char* property) {
  props.emplace(property);
}

void Io::writeProperties(rdr::OutStream& os) const {
  const PropertySet& flags = props;
  // Both counts travel as single bytes. The assertion keeps the count within a U8, and the loop
  // rejects a long string before anything is written, so a refusal leaves the stream untouched.
  PLAT_ASSERT(flags.size() < 256);
  // A longer property would be cut and arrive altered; refuse it instead.
  for (const plat::SecureString& p : flags) {
    if (p.length() > 255) throw plat::Exception("Connection property too long to transfer");
  }
  os.writeU8(static_cast<uint8_t>(flags.size()));
  for (const plat::SecureString& p : flags) {
    os.writeU8(static_cast<uint8_t>(p.length()));
    os.writeBytes(p.c_str(), p.length());
  }
}

void Io::readProperties(rdr::InStream& is) {
  int count = is.readU8();
  for (int i = 0; i < count; ++i) {
    plat::SecureString p;
    is.readShortSecureString(p, false);
    // A name already in the set is kept once; duplicates merge.
    props.insert(std::move(p));
  }
}

IoPtr& IoPtr::operator=(IoPtr&& other) noexcept {
  if (this != &other) {
    // reset shuts the old connection down with this object's old flags before the other's flags
    // are copied, so each connection ends as its own owner asked.
    reset(other.release());
    flush_ = other.flush_;
    tellHandler_ = other.tellHandler_;
  }
  return *this;
}

void IoPtr::reset(Io* io) {
  Io* old = std::exchange(io_, io);
  if (old) old->shutdown(flush_, tellHandler_);
}

}  // namespace io
