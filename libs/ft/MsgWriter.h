// Writes the "FileTransfer" messages of one connection. Every writer answers 0 when nothing was
// written (no extension writer yet, or no room under the half-full rule of checkSpace), so
// callers keep the work and try again on the next write turn. File data may go through the
// connection's one deflate stream, each message ending in a sync flush.
//
// A message written outside a write turn is sent at once; inside one it stays in the
// connection's output, which the turn sends as a whole when it ends (Extension).
//
// Belongs to the connection's thread.

#pragma once

#include <ft/Pdu.h>
#include <ftCommon/FileId.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct z_stream_s;

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {
class Connection;
}

namespace ft {

class Extension;
class FileMetadata;

class MsgWriter {
 public:
  // A cursor over the entries of a listing.
  class ShareEnum {
   public:
    virtual ~ShareEnum() = default;
    // The entry at the cursor; null at the end.
    virtual const FileMetadata* current() = 0;
    virtual void next() = 0;
  };

  MsgWriter(rfb::Connection* conn, Extension* ext);
  MsgWriter(const MsgWriter&) = delete;
  MsgWriter& operator=(const MsgWriter&) = delete;
  ~MsgWriter();

  // Answers 1 without writing when the connection may not transfer files.
  int writeShareCtrl(uint32_t shareId, uint8_t control, uint32_t flags);
  int writeReqShare(uint32_t shareId, const char* relName, uint32_t depth);
  // The number of entries written; the first that did not fit stays current.
  int writeShareData(uint32_t shareId, ShareEnum& files);
  int writeShareDataEOF(uint32_t shareId);
  int writeReqFile(const char* name, FileId id, uint64_t window, uint64_t start, uint64_t end,
                   uint8_t flags);
  int writeUpdateByteLimit(FileId id, uint64_t limit);
  // The source bytes consumed. The source's end of stream propagates.
  int writeFileData(FileId id, rdr::InStream& source, uint64_t maxLen, bool compress);
  int writeFileEOF(FileId id);
  int writeFileError(FileId id, const char* message);
  int writeAbortFile(FileId id);
  int writeReleaseShare(uint32_t shareId);

  // The bytes one message may take now: 0 while the output is more than half full or when
  // fewer than needed fit, else the room (at most kMaxPduSize).
  int checkSpace(int needed);
  // Whether a sample deflates below 90 % of its size.
  static bool isCompressible(const uint8_t* data, int len);
  void resetCompressor();
  // Turns may nest; messages are sent at once again when the outermost one has ended.
  void enterTurn() { ++turnDepth; }
  void leaveTurn() { --turnDepth; }
  bool inTurn() const { return turnDepth > 0; }
  // Messages written so far.
  uint64_t messageCount() const { return messages; }

 private:
  // The stream of a new message of this type, or null (logged with who) when none may start.
  rdr::OutStream* start(const char* who, uint32_t type);
  void end();
  void initCompressor();
  void endCompressor();

  rfb::Connection* conn;
  Extension* ext;
  std::unique_ptr<z_stream_s> zs;
  std::vector<uint8_t> deflated;
  int64_t totalIn = 0;
  int64_t totalOut = 0;
  uint64_t messages = 0;
  int turnDepth = 0;
};

// The listing that answers one ReqShare: the share's entries below relName, at most depth
// levels deep (0: all), with the directories at the depth limit standing in for what lies below
// them, each once.
class PartialShareEnum : public MsgWriter::ShareEnum {
 public:
  // The share's entries by list position (valid while the enumerator is used).
  using EntryAt = std::function<const FileMetadata&(size_t)>;

  // start is the position the listing has reached.
  PartialShareEnum(size_t count, EntryAt entryAt, size_t start, const char* relName,
                   uint32_t depth);
  ~PartialShareEnum() override;

  const FileMetadata* current() override;
  void next() override;
  // List positions passed so far.
  size_t advanced() const { return pos - startPos; }

 private:
  // Moves to the next entry to show (synthesising the directory at the limit), or the end.
  void settle();
  bool shownBefore(const std::string& dir) const;

  size_t count;
  EntryAt entryAt;
  size_t startPos;
  size_t pos;
  std::string relName;
  uint32_t depth;
  bool settled = false;
  bool synthPending = false;
  std::unique_ptr<FileMetadata> synth;
};

}  // namespace ft
