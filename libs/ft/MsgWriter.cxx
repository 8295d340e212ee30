/*
 * Every writer follows one path. Without an extension writer it logs and answers 0; otherwise
 * checkSpace reserves room for the message's fixed fields plus any string. start() then opens the
 * extension message with its 32-bit type, the fields follow, and end() finishes it and counts it.
 * writeFileData sends bytes straight from the source's buffer, raw or through the deflate stream
 * kept for the connection. PartialShareEnum picks and trims a share's list for writeShareData.
 */
#include <ft/MsgWriter.h>

#include <ft/Extension.h>
#include <ft/FtParams.h>
#include <ftCommon/FileMetadata.h>

#include <rfb/Connection.h>
#include <rfb/MsgWriter.h>

#include <rdr/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace ft {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("FTMsgWriter");
  return log;
}

void writeFileId(rdr::OutStream& os, FileId id) {
  os.writeU32(id.shareId);
  os.writeU32(id.requestNo);
}

}  // namespace

MsgWriter::MsgWriter(rfb::Connection* conn, Extension* ext) : conn(conn), ext(ext) {
  initCompressor();
}

MsgWriter::~MsgWriter() {
  endCompressor();
}

void MsgWriter::initCompressor() {
  zs = std::make_unique<z_stream_s>();
  memset(zs.get(), 0, sizeof(z_stream_s));
  // Window bits 15, the value the reader inflates with, memory level 8 and the default strategy.
  if (deflateInit2(zs.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    zs.reset();
    throw plat::Exception("MsgWriter: deflateInit failed");
  }
}

void MsgWriter::endCompressor() {
  if (!zs) return;
  vlog().debug("uncompressed: %li, compressed: %li", long(totalIn), long(totalOut));
  deflateEnd(zs.get());
  zs.reset();
  totalIn = totalOut = 0;
}

void MsgWriter::resetCompressor() {
  endCompressor();
  initCompressor();
}

int MsgWriter::checkSpace(int needed) {
  rfb::MsgWriter* w = conn->extensionWriter();
  // No writer or no output stream yet means no room at all.
  if (!w || !conn->outStream) return 0;
  const int room = w->extensionMsgSpace(ext->name());
  const int pending = conn->outStream->bytesPending();
  // Example: with room 8000, 4500 pending bytes refuse every message; with 3000 pending the answer
  // is min(8000, kMaxPduSize) if that covers needed.
  if (pending > room / 2) return 0;
  const int r = std::min(room, kMaxPduSize);
  return r < needed ? 0 : r;
}

rdr::OutStream* MsgWriter::start(const char* who, uint32_t type) {
  rfb::MsgWriter* w = conn->extensionWriter();
  if (!w) {
    vlog().info("%s: no writer for connection", who);
    return nullptr;
  }
  rdr::OutStream& os = w->startExtensionMsg(ext->name());
  os.writeU32(type);
  return &os;
}

void MsgWriter::end() {
  conn->extensionWriter()->endMsg(turnDepth == 0);
  ++messages;
}

int MsgWriter::writeShareCtrl(uint32_t shareId, uint8_t control, uint32_t flags) {
  if (!ext->isPermitted(conn)) {
    vlog().error("File transfer not allowed over this connection");
    return 1;
  }
  if (!conn->extensionWriter()) {
    vlog().info("writeShareCtrl: no writer for connection");
    return 0;
  }
  // 13 bytes: the 4-byte type, the 4-byte share id, the control byte and the 4-byte flags.
  if (!checkSpace(13)) return 0;
  rdr::OutStream* os = start("writeShareCtrl", pduShareCtrl);
  os->writeU32(shareId);
  os->writeU8(control);
  os->writeU32(flags);
  end();
  vlog().info("%s share %u, flags 0x%x", control == shareWithdraw ? "Withdrew" : "Advertised",
              shareId, flags);
  return 1;
}

int MsgWriter::writeReqShare(uint32_t shareId, const char* relName, uint32_t depth) {
  if (!conn->extensionWriter()) {
    vlog().info("writeReqShare: no writer for connection");
    return 0;
  }
  if (!relName) relName = "";
  if (!checkSpace(8 + int(strlen(relName)))) return 0;
  rdr::OutStream* os = start("writeReqShare", pduReqShare);
  os->writeU32(shareId);
  os->writeString(relName);
  os->writeU32(depth);
  end();
  vlog().info("Requesting '%s' of share %u to depth %u", relName, shareId, depth);
  return 1;
}

int MsgWriter::writeShareData(uint32_t shareId, ShareEnum& files) {
  if (!conn->extensionWriter()) {
    vlog().info("writeShareData: no writer for connection");
    return 0;
  }
  rdr::MemOutStream entries;
  int budget = 0;
  int count = 0;
  int accepted = 0;
  // Each entry is marshalled before its size is checked, so the one that overflows lands in
  // entries but is not counted. accepted keeps the length through the last entry that fit, and
  // only that much is sent.
  while (const FileMetadata* entry = files.current()) {
    entry->write(entries);
    if (count == 0) {
      // The budget is taken once, from the first entry; if even that does not fit, nothing is sent
      // and the cursor stays put.
      budget = checkSpace(12 + entries.length());
      if (!budget) break;
    }
    // Example: budget 100 and entries of 40, 40 and 30 bytes: the third makes 12 + 110 > 100, so
    // two entries and 80 bytes go.
    if (12 + entries.length() > budget) break;
    accepted = entries.length();
    ++count;
    files.next();
  }
  if (count > 0) {
    rdr::OutStream* os = start("writeShareData", pduShareData);
    os->writeU32(shareId);
    os->writeU32(uint32_t(count));
    os->writeBytes(entries.data(), accepted);
    end();
  }
  vlog().info("Sent %i filename(s), marshalled=%i", count, entries.length());
  return count;
}

int MsgWriter::writeShareDataEOF(uint32_t shareId) {
  if (!conn->extensionWriter()) {
    vlog().info("writeShareDataEOF: no writer for connection");
    return 0;
  }
  if (!checkSpace(12)) return 0;
  rdr::OutStream* os = start("writeShareDataEOF", pduShareData);
  os->writeU32(shareId);
  os->writeU32(0);
  end();
  vlog().info("Sent EOF share %u", shareId);
  return 1;
}

int MsgWriter::writeReqFile(const char* name, FileId id, uint64_t window, uint64_t start_,
                            uint64_t end_, uint8_t flags) {
  if (!conn->extensionWriter()) {
    vlog().info("writeReqFile: no writer for connection");
    return 0;
  }
  if (!name) name = "";
  if (!params::ftCompress.getValue()) flags &= uint8_t(~kReqFileCompressed);
  if (!checkSpace(24 + int(strlen(name)))) return 0;
  rdr::OutStream* os = start("writeReqFile", pduReqFile);
  os->writeString(name);
  writeFileId(*os, id);
  os->writeU64(window);
  os->writeU64(start_);
  os->writeU64(end_);
  os->writeU8(flags);
  end();
  return 1;
}

int MsgWriter::writeUpdateByteLimit(FileId id, uint64_t limit) {
  if (!conn->extensionWriter()) {
    vlog().info("writeUpdateByteLimit: no writer for connection");
    return 0;
  }
  if (!checkSpace(20)) return 0;
  rdr::OutStream* os = start("writeUpdateByteLimit", pduUpdateByteLimit);
  writeFileId(*os, id);
  os->writeU64(limit);
  end();
  return 1;
}

int MsgWriter::writeFileData(FileId id, rdr::InStream& source, uint64_t maxLen, bool compress) {
  if (!conn->extensionWriter()) {
    vlog().info("writeFileData: no writer for connection");
    return 0;
  }
  const int budget = checkSpace(114);
  if (!budget) return 0;
  // maxLen is clamped to INT_MAX because available() takes an int.
  int readable = source.available(int(std::min<uint64_t>(maxLen, INT_MAX)), false);
  if (readable <= 0) return 0;
  // 14 bytes of the budget go to the type, id and 16-bit length, and that length caps data at
  // 65535 bytes.
  const int out = std::min(budget - 14, 65535);
  const int full = int(std::min<uint64_t>(maxLen, uint64_t(out)));
  if (readable < full) {
    // The few bytes at the end of a source's buffer would make a message of their own, costing
    // as much as a full one: a source that can top its buffer up does so first.
    try {
      // Example: with out 65535, maxLen 1000000 and 200 bytes buffered, check asks the source to
      // fill up to 65535 before anything is sent.
      source.check(false, full);
    } catch (rdr::EndOfStream&) {
      // What is buffered still goes; the end shows on the next call.
    }
    // available is asked again because check may have added bytes; the max keeps the earlier count
    // otherwise.
    readable = std::max(readable, source.available(full, false));
  }

  if (compress && params::ftCompress.getValue()) {
    // blocks counts 16384-byte parts of out, and n is held below out by 5 bytes per part plus 6;
    // for out 65535 that gives blocks 4 and n at most 65509.
    const int blocks = (out + 16383) / 16384;
    const int n = std::min(readable, out - 5 * blocks - 6);
    if (n <= 0) return 0;
    deflated.resize(size_t(out));
    zs->next_in = const_cast<Bytef*>(source.getPtr());
    zs->avail_in = unsigned(n);
    zs->next_out = deflated.data();
    zs->avail_out = unsigned(out);
    // Z_SYNC_FLUSH ends the output on a byte boundary, so the reader can inflate everything in
    // this piece as soon as it arrives.
    int rc = deflate(zs.get(), Z_SYNC_FLUSH);
    // Output left inside zlib would arrive with another file's data: never let it.
    unsigned pendingBytes = 0;
    int pendingBits = 0;
    // deflatePending shows output zlib still holds; any is treated as a failed deflate.
    if (rc == Z_OK && (deflatePending(zs.get(), &pendingBytes, &pendingBits) != Z_OK ||
                       pendingBytes > 0 || pendingBits > 0))
      rc = Z_BUF_ERROR;
    if (rc != Z_OK) throw plat::Exception("ft::MsgWriter: deflate failed: %i", rc);
    // consumed is what deflate took from the source. Only that much is skipped, after the message
    // is written, so a throw above leaves the source where it was.
    const int consumed = n - int(zs->avail_in);
    const int produced = out - int(zs->avail_out);
    zs->next_in = nullptr;
    zs->avail_in = 0;
    rdr::OutStream* os = start("writeFileData", pduFileDataDeflated);
    writeFileId(*os, id);
    // produced is at most out, itself at most 65535, so it fits the 16-bit length.
    os->writeU16(uint16_t(produced));
    os->writeBytes(deflated.data(), produced);
    end();
    source.skip(consumed);
    totalIn += consumed;
    totalOut += produced;
    return consumed;
  }

  // Without compression the data goes as is, up to out bytes.
  const int n = std::min(readable, out);
  rdr::OutStream* os = start("writeFileData", pduFileData);
  writeFileId(*os, id);
  os->writeU16(uint16_t(n));
  os->writeBytes(source.getPtr(), n);
  end();
  source.skip(n);
  return n;
}

int MsgWriter::writeFileEOF(FileId id) {
  if (!conn->extensionWriter()) {
    vlog().info("writeFileEOF: no writer for connection");
    return 0;
  }
  if (!checkSpace(14)) return 0;
  rdr::OutStream* os = start("writeFileEOF", pduFileData);
  writeFileId(*os, id);
  // A zero length marks the file's end for the reader.
  os->writeU16(0);
  end();
  return 1;
}

int MsgWriter::writeFileError(FileId id, const char* message) {
  if (!conn->extensionWriter()) {
    vlog().info("writeFileError: no writer for connection");
    return 0;
  }
  if (!message) message = "";
  if (!checkSpace(16 + int(strlen(message)))) return 0;
  rdr::OutStream* os = start("writeFileError", pduFileError);
  writeFileId(*os, id);
  os->writeString(message);
  end();
  vlog().info("Source aborting (%u,%u): %s", id.shareId, id.requestNo, message);
  return 1;
}

int MsgWriter::writeAbortFile(FileId id) {
  if (!conn->extensionWriter()) {
    vlog().info("writeAbortFile: no writer for connection");
    return 0;
  }
  if (!checkSpace(12)) return 0;
  rdr::OutStream* os = start("writeAbortFile", pduAbortFile);
  writeFileId(*os, id);
  end();
  vlog().info("Sink aborting (%u,%u)", id.shareId, id.requestNo);
  return 1;
}

int MsgWriter::writeReleaseShare(uint32_t shareId) {
  if (!conn->extensionWriter()) {
    vlog().info("writeReleaseShare: no writer for connection");
    return 0;
  }
  if (!checkSpace(8)) return 0;
  rdr::OutStream* os = start("writeReleaseShare", pduReleaseShare);
  os->writeU32(shareId);
  end();
  vlog().debug("Local releasing %u", shareId);
  return 1;
}

bool MsgWriter::isCompressible(const uint8_t* data, int len) {
  // Only the first 1024 bytes are sampled. 1024 bytes count as compressible when they deflate to
  // fewer than 921 bytes, 1024 * 9 / 10 in integer arithmetic.
  len = std::min(len, 1024);
  if (len <= 0) return false;
  z_stream s;
  memset(&s, 0, sizeof s);
  // A stream of its own is used and ended here, leaving the connection's deflate stream untouched.
  if (deflateInit(&s, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  std::vector<uint8_t> out(static_cast<size_t>(len));
  s.next_in = const_cast<Bytef*>(data);
  s.avail_in = unsigned(len);
  s.next_out = out.data();
  s.avail_out = unsigned(len);
  const int rc = deflate(&s, Z_SYNC_FLUSH);
  // Output that did not fit in a buffer the size of the input is no saving.
  const bool fits = (rc == Z_OK || rc == Z_BUF_ERROR) && s.avail_in == 0 && s.avail_out > 0;
  const int produced = len - int(s.avail_out);
  deflateEnd(&s);
  return fits && produced < len * 9 / 10;
}

// --- PartialShareEnum ------------------------------------------------------------------------

PartialShareEnum::PartialShareEnum(size_t count, EntryAt entryAt, size_t start, const char* relName,
                                   uint32_t depth)
    : count(count),
      entryAt(std::move(entryAt)),
      startPos(start),
      pos(start),
      relName(relName ? relName : ""),
      depth(depth) {}

PartialShareEnum::~PartialShareEnum() = default;

const FileMetadata* PartialShareEnum::current() {
  settle();
  if (pos >= count) return nullptr;
  // A synthesised directory stands at pos in place of the entry there.
  return synthPending ? synth.get() : &entryAt(pos);
}

void PartialShareEnum::next() {
  settle();
  if (pos >= count) return;
  synthPending = false;
  // Clearing settled makes the next call search on from the new position.
  ++pos;
  settled = false;
}

bool PartialShareEnum::shownBefore(const std::string& dir) const {
  const bool endsInSlash = !dir.empty() && dir.back() == '/';
  // Only positions already passed are searched, so a directory counts as shown when it, or
  // anything inside it, came earlier.
  for (size_t i = 0; i < pos; ++i) {
    const char* earlier = entryAt(i).name.c_str();
    if (!earlier) continue;
    if (strncmp(earlier, dir.c_str(), dir.size()) != 0) continue;
    const char next = earlier[dir.size()];
    // Example for dir "a/b": "a/b" and "a/b/c" match, "a/bc" does not.
    if (next == '\0' || next == '/' || endsInSlash) return true;
  }
  return false;
}

void PartialShareEnum::settle() {
  if (settled) return;
  settled = true;
  // Example with relName "docs" and depth 1: "docs" itself and "docsx/y" are passed over, and
  // "docs/a" is shown. "docs/sub/f" is shown as the directory "docs/sub" unless "docs/sub" or
  // something under it came earlier.
  for (; pos < count; ++pos) {
    const char* name = entryAt(pos).name.c_str();
    if (!name) name = "";
    if (strncmp(name, relName.c_str(), relName.size()) != 0) continue;
    size_t prefix = relName.size();
    if (!relName.empty() && relName.back() != '/') {
      if (name[prefix] != '/') continue;  // the requested directory itself, or a mere prefix
      ++prefix;
    }
    // Nothing left after the prefix means the entry is the requested directory itself, which is
    // not listed.
    if (name[prefix] == '\0') continue;
    if (depth == 0) return;
    // Cut before the depth-th separator of the rest, if there is one.
    uint32_t seps = 0;
    const char* p = name + prefix;
    for (; *p; ++p)
      if (*p == '/' && ++seps == depth) break;
    if (!*p) return;
    const std::string dir(name, size_t(p - name));
    if (shownBefore(dir)) continue;
    synth = std::make_unique<FileMetadata>(dir.c_str(), FileMetadata::kDirectory);
    synthPending = true;
    return;
  }
}

}  // namespace ft
