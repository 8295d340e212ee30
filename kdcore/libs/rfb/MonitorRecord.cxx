/*
 * Compares monitor records and reads and writes them in the big-endian field order the header
 * gives.
 */
#include <rfb/MonitorRecord.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

namespace rfbext {

bool MonitorRecord::operator==(const MonitorRecord& o) const {
  return primary == o.primary && secondFlag == o.secondFlag && attached == o.attached &&
         bitsPerPixel == o.bitsPerPixel && rect == o.rect && deviceName == o.deviceName &&
         description == o.description;
}

void MonitorRecord::write(rdr::OutStream& os) const {
  os.writeU8(primary);
  os.writeU8(secondFlag);
  // Reserved byte, always written as zero; read skips it.
  os.writeU8(0);
  os.writeU8(attached);
  os.writeU32(bitsPerPixel);
  rect.write(os);
  os.writeShortString(deviceName.c_str());
  os.writeShortString(description.c_str());
  // Trailing reserved short string, written empty.
  os.writeShortString("");
}

void MonitorRecord::read(rdr::InStream& is) {
  primary = is.readU8() != 0;
  secondFlag = is.readU8() != 0;
  is.skip(1);
  attached = is.readU8() != 0;
  bitsPerPixel = is.readU32();
  rect.read(is);
  deviceName = is.readShortString();
  description = is.readShortString();
  // Skips the reserved string's body by its length byte, so a non-empty one from the peer is
  // dropped.
  is.skip(is.readU8());
}

}  // namespace rfbext
