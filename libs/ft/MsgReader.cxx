/*
 * Parses each message as a small state machine. readMsg dispatches on step, and readType reads the
 * 32-bit type and continues into readBody. Listings and file data move to steps of their own that
 * consume input piece by piece, setting a checkpoint after each piece handed on. A step returns
 * true when its message is done, after which readMsg sets step back to type. The inflate stream
 * lives across messages and is rebuilt only by resetDecompressor.
 */
#include <ft/MsgReader.h>

#include <ft/Extension.h>
#include <ft/Pdu.h>
#include <ftCommon/FileMetadata.h>

#include <rdr/InStream.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/utf8.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace ft {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("FTMsgReader");
  return log;
}

constexpr int kInflateBlock = 4096;

FileId readFileId(rdr::InStream& is) {
  FileId id;
  id.shareId = is.readU32();
  id.requestNo = is.readU32();
  return id;
}

// One entry of a listing; what refuses it, or null for an entry to take. A name that is no
// file's name refuses the entry alone, never the peer: the entry has been read whole by then.
plat::String readEntry(rdr::InStream& is, FileMetadata& entry) {
  try {
    entry.read(is);
  } catch (plat::BadUtf8& e) {
    return plat::String(e.str());
  }
  try {
    entry.checkName();
  } catch (plat::Exception& e) {
    return plat::String(e.str());
  }
  return plat::String();
}

}  // namespace

MsgReader::MsgReader(rfb::Connection* conn, Extension* ext) : conn(conn), ext(ext) {
  initDecompressor();
}

MsgReader::~MsgReader() {
  endDecompressor();
}

void MsgReader::initDecompressor() {
  zs = std::make_unique<z_stream_s>();
  memset(zs.get(), 0, sizeof(z_stream_s));
  // Window bits 15 with the zlib header, the same as the writer's deflateInit2.
  if (inflateInit2(zs.get(), 15) != Z_OK) {
    zs.reset();
    throw plat::Exception("MsgReader: inflateInit failed");
  }
}

void MsgReader::endDecompressor() {
  if (!zs) return;
  vlog().debug("uncompressed: %li, compressed: %li", long(totalOut), long(totalIn));
  inflateEnd(zs.get());
  zs.reset();
  totalIn = totalOut = 0;
}

void MsgReader::resetDecompressor() {
  endDecompressor();
  initDecompressor();
  deflated.clear();
}

bool MsgReader::readMsg(rfb::Connection* c, rdr::InStream& is) {
  conn = c;
  bool done = false;
  try {
    switch (step) {
      case Step::type:
        done = readType(is);
        break;
      case Step::body:
        done = readBody(is);
        break;
      case Step::shareData:
        done = readShareData(is);
        break;
      case Step::fileData:
        done = readFileData(is);
        break;
      case Step::fileDataDeflated:
        done = readFileDataDeflated(is);
        break;
    }
  } catch (rdr::BlockException&) {
    throw;
  } catch (...) {
    // A failed message is over; whatever follows starts a new one.
    step = Step::type;
    throw;
  }
  if (done) step = Step::type;
  return done;
}

bool MsgReader::readType(rdr::InStream& is) {
  type = is.readU32();
  if (type < pduShareCtrl || type > pduFileDataDeflated)
    throw plat::ProtocolError().formatMessage("Unexpected PDU type: %u", type);
  // The checkpoint after the type lets a body restarted at Step::body begin at its first field.
  is.setCheckpoint();
  step = Step::body;
  return readBody(is);
}

bool MsgReader::readBody(rdr::InStream& is) {
  switch (type) {
    case pduShareCtrl: {
      const uint32_t id = is.readU32();
      const uint8_t control = is.readU8();
      // A message that ends after the control byte gets flags 0.
      const uint32_t flags = is.atEnd() ? 0 : is.readU32();
      ext->handleShareCtrl(conn, id, control, flags);
      return true;
    }
    case pduReqShare: {
      const uint32_t id = is.readU32();
      plat::String relName("");
      uint32_t depth = 0;
      if (is.atEnd()) {
        vlog().info("Using defaults for relName/depth\n");
      } else {
        relName = is.readString(kMaxStringLength, true);
        depth = is.readU32();
      }
      ext->handleReqShare(conn, id, relName.c_str(), depth);
      return true;
    }
    case pduShareData:
      shareId = is.readU32();
      expected = is.readU32();
      received = 0;
      is.setCheckpoint();
      // A count of 0 is the listing's end, as writeShareDataEOF sends it.
      if (expected == 0) {
        ext->handleShareDataEOF(conn, shareId);
        return true;
      }
      step = Step::shareData;
      return readShareData(is);
    case pduReqFile: {
      bool hadNul = false;
      plat::String name = is.readString(kMaxStringLength, true, &hadNul);
      const FileId id = readFileId(is);
      const uint64_t window = is.readU64();
      uint64_t start = 0, end = kToEnd;
      uint8_t flags = 0;
      if (is.atEnd()) {
        vlog().info("Using defaults for start/end/flags\n");
      } else {
        start = is.readU64();
        // Each later field is read only while bytes remain, so a message may stop after start or
        // after end, leaving kToEnd and 0.
        if (!is.atEnd()) end = is.readU64();
        if (!is.atEnd()) flags = is.readU8();
      }
      // A zero byte would make the name another file's: the message fails as a ShareData
      // entry with such a name does.
      if (hadNul) throw plat::BadUtf8("Invalid UTF-8 filename");
      vlog().debug("Beginning upload");
      ext->handleReqFile(conn, name.c_str(), id, window, start, end, flags);
      return true;
    }
    case pduUpdateByteLimit: {
      const FileId id = readFileId(is);
      const uint64_t limit = is.readU64();
      ext->handleUpdateByteLimit(conn, id, limit);
      return true;
    }
    case pduFileData:
      fileId = readFileId(is);
      remaining = is.readU16();
      is.setCheckpoint();
      // A length of 0 is the file's end, as writeFileEOF sends it.
      if (remaining == 0) {
        ext->handleFileEOF(conn, fileId);
        return true;
      }
      step = Step::fileData;
      return readFileData(is);
    case pduFileError: {
      const FileId id = readFileId(is);
      plat::String message = is.readString(kMaxStringLength, true);
      ext->handleFileError(conn, id, message.c_str());
      return true;
    }
    case pduAbortFile:
      ext->handleAbortFile(conn, readFileId(is));
      return true;
    case pduReleaseShare:
      ext->handleReleaseShare(conn, is.readU32());
      return true;
    case pduFileDataDeflated:
      fileId = readFileId(is);
      remaining = is.readU16();
      // An empty piece of the stream has nothing to inflate: not a message a peer sends.
      if (remaining == 0) throw plat::ProtocolError("Empty deflated file data");
      is.setCheckpoint();
      deflated.clear();
      step = Step::fileDataDeflated;
      return readFileDataDeflated(is);
    default:
      throw plat::ProtocolError().formatMessage("Unexpected PDU type: %u", type);
  }
}

bool MsgReader::readShareData(rdr::InStream& is) {
  // received lasts across calls, so a listing split over several inputs resumes at its next entry;
  // the checkpoint after each entry keeps a short read from re-reading entries already handed on.
  while (received < expected) {
    // A message that ends short of its count is logged and still counts as done.
    if (is.atEnd()) {
      vlog().error("Bad numFiles: %u received, %u expected", received, expected);
      return true;
    }
    auto entry = std::make_unique<FileMetadata>();
    plat::String refusal;
    try {
      refusal = readEntry(is, *entry);
    } catch (rdr::BlockException&) {
      throw;
    } catch (plat::Exception& e) {
      vlog().error("Unexpected error reading file list: %s", e.str());
      throw;
    }
    ++received;
    is.setCheckpoint();
    // readEntry's result has a null c_str() only for an entry to take.
    if (refusal.c_str())
      ext->handleShareEntryRefused(conn, shareId, refusal.c_str());
    else
      ext->handleShareData(conn, shareId, std::move(entry));
  }
  return true;
}

bool MsgReader::readFileData(rdr::InStream& is) {
  while (remaining > 0) {
    const int n = is.available(int(remaining), false);
    // With nothing buffered the step stays fileData and readMsg reports the message unfinished.
    if (n <= 0) return false;
    const uint8_t* data = is.getPtr();
    // Skipped before the hand-over so that a handler that throws leaves the stream consistent.
    is.skip(n);
    is.setCheckpoint();
    // Example: remaining 1000 with 600 buffered hands over 600 and leaves 400 for the next input.
    remaining -= uint32_t(n);
    ext->handleFileData(conn, fileId, data, n);
  }
  return true;
}

bool MsgReader::readFileDataDeflated(rdr::InStream& is) {
  while (remaining > 0) {
    const int n = is.available(int(remaining), false);
    if (n <= 0) return false;
    // The whole compressed piece is gathered first; its length came from a 16-bit field, so it is
    // at most 65535 bytes.
    deflated.insert(deflated.end(), is.getPtr(), is.getPtr() + n);
    is.skip(n);
    is.setCheckpoint();
    remaining -= uint32_t(n);
  }
  totalIn += int64_t(deflated.size());
  zs->next_in = deflated.data();
  zs->avail_in = unsigned(deflated.size());
  inflated.resize(kInflateBlock);
  while (true) {
    zs->next_out = inflated.data();
    zs->avail_out = kInflateBlock;
    // Each call fills at most one 4096-byte block. A piece inflating to 10000 bytes is handed over
    // as 4096, 4096 and 1808; the next call, with no input left, makes no progress and ends the
    // loop.
    const int rc = inflate(zs.get(), Z_SYNC_FLUSH);
    // Z_BUF_ERROR only means no progress was possible, which is how a fully drained piece ends;
    // any other code but Z_OK fails the message.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      deflated.clear();
      throw plat::Exception("ft::MsgReader: inflate failed: %i", rc);
    }
    const int produced = kInflateBlock - int(zs->avail_out);
    if (produced > 0) {
      totalOut += produced;
      ext->handleFileData(conn, fileId, inflated.data(), produced);
    }
    if (rc == Z_BUF_ERROR || (produced == 0 && zs->avail_in == 0)) break;
  }
  // The stream must not keep a pointer into deflated, which is cleared and refilled for the next
  // piece.
  zs->next_in = nullptr;
  zs->avail_in = 0;
  deflated.clear();
  return true;
}

}  // namespace ft
