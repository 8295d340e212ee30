/*
 * Implements the in-memory pipe as a ring of equal-size buffers, where the writer fills buffer
 * osIdx and the reader consumes buffer isIdx, with the checkpoint kept in buffer 0. The reader's
 * overrun walks forward through buffers the writer has closed. Once buffer 0 is read up to a
 * committed checkpoint, or setCheckpoint is called, the buffers before the reader move to the back
 * of the ring as spares. The writer's overrun closes its buffer at the write position and moves to
 * the next one, adding a buffer only when no spare exists and refusing once maxBufs is reached.
 * Positions are checkpointPos plus the distance from the checkpoint.
 */
#include <rdr/MemIoStream.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace rdr {

namespace {
constexpr int kDefaultBufSize = 2048;
// Limits of a saved state read from elsewhere: it costs at most this much memory to restore.
constexpr uint32_t kMaxSavedBufs = 65536;
constexpr int64_t kMaxSavedBytes = 134217728;
}  // namespace

// bufSize 0 allows a single buffer, and a negative maxSize leaves only the int limit; otherwise
// the count rounds up and adds one, so maxSize 5000 with bufSize 2048 gives 3 + 1 = 4 buffers.
int MemIoStream::computeMaxBufs(int maxSize, int bufSize) {
  if (bufSize == 0) return 1;
  if (maxSize < 0) return INT_MAX / bufSize;
  return static_cast<int>(
      std::min<int64_t>(INT_MAX, (int64_t(maxSize) + bufSize - 1) / bufSize + 1));
}

// The first buffer starts with the reader's ptr, end and checkpoint all at its start, so nothing
// is readable yet, while the writer gets the whole buffer.
MemIoStream::MemIoStream(Callback* callback, int maxSize, int size)
    : callback(callback), bufSize(size < 0 ? kDefaultBufSize : size) {
  maxBufs = computeMaxBufs(maxSize, bufSize);
  bufs.pushBack(newBuf());
  InStream::ptr = InStream::end = checkpointPtr = bufs[0].start;
  OutStream::ptr = bufs[0].start;
  OutStream::end = bufs[0].end;
}

MemIoStream::~MemIoStream() {
  freeBuffers();
}

// The stream owns every buffer made here until freeBuffers deletes it.
MemIoStream::Buf MemIoStream::newBuf() {
  auto* start = new uint8_t[bufSize];
  return Buf{start, start + bufSize};
}

void MemIoStream::freeBuffers() {
  while (!bufs.empty())
    delete[] bufs.popFront().start;
}

// With bufSize 0 the limit stays at the single buffer that computeMaxBufs gave.
void MemIoStream::setMaxSize(int maxSize) {
  if (bufSize != 0) maxBufs = computeMaxBufs(maxSize, bufSize);
}

// Copies by dynamic type, so a SystemException keeps its type and any other exception is stored as
// a plain plat::Exception.
void MemIoStream::setError(const plat::Exception& e) {
  if (auto* sys = dynamic_cast<const plat::SystemException*>(&e))
    error.resetTo(new plat::SystemException(*sys));
  else
    error.resetTo(new plat::Exception(e));
}

void MemIoStream::recomputeEnd() {
  // When reader and writer share a buffer the reader may go up to the write position; otherwise it
  // may go up to where the writer left that buffer.
  InStream::end = isIdx == osIdx ? OutStream::ptr : bufs[isIdx].end;
}

// With the checkpoint at offset 100 of buffer 0 (end 2048), a full buffer 1 and p at offset 10 of
// buffer 2, the result is 1948 + 2048 + 10 = 4006.
int64_t MemIoStream::bytesFromCheckpoint(int idx, const uint8_t* p) {
  if (idx == 0) return p - checkpointPtr;
  int64_t n = bufs[0].end - checkpointPtr;
  for (int i = 1; i < idx; ++i)
    n += bufs[i].end - bufs[i].start;
  return n + (p - bufs[idx].start);
}

int MemIoStream::pos() {
  return posAdd(checkpointPos, bytesFromCheckpoint(isIdx, InStream::ptr));
}

int MemIoStream::length() {
  return posAdd(checkpointPos, bytesFromCheckpoint(osIdx, OutStream::ptr));
}

void MemIoStream::setCheckpoint() {
  // The base call runs first because releaseReadBuffers asserts that the reader sits at the
  // checkpoint.
  InStream::setCheckpoint();
  releaseReadBuffers();
}

// The buffers before the reader's go to the back of the ring as spares.
void MemIoStream::releaseReadBuffers() {
  PLAT_ASSERT(InStream::ptr == checkpointPtr);
  if (isIdx == 0) return;
  for (int i = 0; i < isIdx; ++i) {
    Buf b = bufs.popFront();
    // The writer recorded where it stopped in end, so the recycled spare is given back its full
    // length.
    b.end = b.start + bufSize;
    bufs.pushBack(b);
  }
  // Removing isIdx buffers from the front shifts both indexes down, and the reader's buffer
  // becomes buffer 0, where the checkpoint now is.
  osIdx -= isIdx;
  isIdx = 0;
  if (writerRefused) {
    writerRefused = false;
    if (callback) callback->flushed(this);
  }
}

void MemIoStream::rewind() {
  // The checkpoint is always in buffer 0, and the buffers after it are kept, so going back to
  // index 0 lets the same bytes be read again.
  InStream::ptr = checkpointPtr;
  isIdx = 0;
  recomputeEnd();
}

bool MemIoStream::overrun(int) {
  // The writer may have advanced within the reader's own buffer since end was last set.
  recomputeEnd();
  if (InStream::end > InStream::ptr) return true;
  while (isIdx < osIdx) {
    // The reader reached the end of buffer 0 while still at the checkpoint, so nothing before that
    // point can be rewound to. The start of the next buffer is the same stream position, so
    // checkpointPos remains valid after the move.
    bool committed = isIdx == 0 && InStream::ptr == checkpointPtr;
    ++isIdx;
    InStream::ptr = bufs[isIdx].start;
    if (committed) {
      // Buffer 0 is read and committed: release it at once.
      checkpointPtr = InStream::ptr;
      releaseReadBuffers();
      PLAT_ASSERT(isIdx == 0);
    }
    recomputeEnd();
    if (InStream::end > InStream::ptr) return true;
  }
  // When no data is left, a closed stream or a stored error ends the input; otherwise false lets
  // check rewind and block.
  if (error || closed) throwEnd();
  return false;
}

void MemIoStream::throwEnd() {
  // Throws a copy and keeps the stored error, so every later read past the data throws it again.
  if (error) {
    if (auto* sys = dynamic_cast<plat::SystemException*>(error.get()))
      throw plat::SystemException(*sys);
    throw plat::Exception(*error);
  }
  throw EndOfStream("End of in-memory IO stream");
}

int MemIoStream::spaceLeft() {
  // With maxBufs 4, osIdx 1 and 500 bytes left in the writer's buffer, this gives (4 - 1 - 1) *
  // 2048 + 500 = 4596. Buffers the reader has not released count as used.
  int64_t n = int64_t(maxBufs - 1 - osIdx) * bufSize + (OutStream::end - OutStream::ptr);
  return static_cast<int>(std::clamp<int64_t>(n, 0, INT_MAX));
}

int MemIoStream::bytesPending() {
  return callback ? callback->bytesPending(this) : 0;
}

int MemIoStream::overrun(int itemSize, int nItems) {
  if (closed) throw PipeException("Stream closed for writing");
  if (osIdx >= maxBufs - 1) {
    // The flag makes releaseReadBuffers call flushed once the reader frees buffers.
    writerRefused = true;
    notifyDataAvailable();
    // A reader that drained the stream from the callback made room: the writer carries on.
    if (osIdx >= maxBufs - 1) throw OutStreamFull("MemIoStream: maxBufs exceeded");
  }
  // An item larger than a buffer could never fit, however many buffers were free.
  if (itemSize > bufSize) throw plat::Exception("MemIoStream: item exceeds buffer size");
  // An item that does not fit the rest of a buffer starts in the next one.
  bufs[osIdx].end = OutStream::ptr;
  recomputeEnd();
  ++osIdx;
  // The ring grows only when no spare buffer is left after the writer's.
  if (osIdx == static_cast<int>(bufs.size())) bufs.pushBack(newBuf());
  Buf& b = bufs[osIdx];
  b.end = b.start + bufSize;
  OutStream::ptr = b.start;
  OutStream::end = b.end;
  // For example, 1000 items of 4 bytes with bufSize 2048 give 512.
  return std::min(nItems, bufSize / itemSize);
}

void MemIoStream::publish() {
  recomputeEnd();
}

void MemIoStream::flush() {
  publish();
  notifyDataAvailable();
  // The writer is told it may continue only while the stream is open and has room.
  if (spaceLeft() > 0 && !closed && callback) callback->flushed(this);
}

bool MemIoStream::shutdown() {
  closed = true;
  // Setting end to ptr sends any further write to overrun, which throws PipeException because
  // closed is set.
  OutStream::end = OutStream::ptr;
  try {
    flush();
  } catch (EndOfStream&) {
  }
  return callback ? callback->writeClosed(this) : true;
}

void MemIoStream::notifyDataAvailable() {
  if (!callback) return;
  // The callback is skipped only when the stream is open, has no error and the reader has caught
  // up with the writer.
  if (!closed && !error && length() == pos()) return;
  callback->dataAvailable(this);
}

bool MemIoStream::isReadable() {
  return closed || error || length() != pos();
}

void MemIoStream::serializeOut(OutStream& out) {
  int n = static_cast<int>(bufs.size());
  out.writeU32(maxBufs);
  out.writeU32(isIdx);
  out.writeU32(osIdx);
  out.writeU8(closed ? 1 : 0);
  out.writeU32(n);
  for (int i = 0; i < n; ++i) {
    const Buf& b = bufs[i];
    // Buffers before the writer's are saved up to their recorded end and the writer's up to its
    // write position. Spares after it are saved as empty.
    ptrdiff_t filled = i < osIdx ? b.end - b.start : i == osIdx ? OutStream::ptr - b.start : 0;
    out.writeU32(static_cast<uint32_t>(filled));
    out.writeBytes(b.start, static_cast<int>(filled));
  }
  out.writeU32(static_cast<uint32_t>(InStream::ptr - bufs[isIdx].start));
  out.writeU32(static_cast<uint32_t>(InStream::end - bufs[isIdx].start));
  out.writeU32(static_cast<uint32_t>(checkpointPtr - bufs[0].start));
  out.writeU32(static_cast<uint32_t>(checkpointPos));
  out.writeU8(rewindable ? 1 : 0);
  out.writeU32(static_cast<uint32_t>(OutStream::ptr - bufs[osIdx].start));
  out.writeU32(static_cast<uint32_t>(OutStream::end - bufs[osIdx].start));
}

// Reads the layout written by serializeOut, checks every count, index and offset, and only then
// replaces the buffers.
void MemIoStream::serializeIn(InStream& in) {
  auto bad = [](const char* what) {
    throw plat::Exception("MemIoStream: bad saved state (%s)", what);
  };
  uint32_t savedMaxBufs = in.readU32();
  uint32_t savedIsIdx = in.readU32();
  uint32_t savedOsIdx = in.readU32();
  bool savedClosed = in.readU8() != 0;
  uint32_t n = in.readU32();
  if (savedMaxBufs < 1 || savedMaxBufs > INT_MAX) bad("maxBufs");
  // The count bounds the memory a restore allocates, since each buffer costs bufSize bytes
  // whatever its saved length.
  if (n < 1 || n > kMaxSavedBufs || int64_t(n) * std::max(bufSize, 1) > kMaxSavedBytes)
    bad("buffer count");
  if (savedOsIdx >= n || savedOsIdx >= savedMaxBufs || savedIsIdx > savedOsIdx) bad("indexes");

  // Nothing is applied until everything is read and checked.
  std::vector<std::unique_ptr<uint8_t[]>> data;
  std::vector<uint32_t> filled;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t len = in.readU32();
    // A buffer after the writer's is a spare and must be empty.
    if (len > static_cast<uint32_t>(bufSize) || (i > savedOsIdx && len != 0)) bad("buffer length");
    data.emplace_back(new uint8_t[bufSize]);
    in.readBytes(data.back().get(), static_cast<int>(len));
    filled.push_back(len);
  }
  uint32_t readPtr = in.readU32();
  uint32_t readEnd = in.readU32();
  uint32_t checkpoint = in.readU32();
  int savedCheckpointPos = static_cast<int>(in.readU32());
  bool savedRewindable = in.readU8() != 0;
  uint32_t writePtr = in.readU32();
  uint32_t writeEnd = in.readU32();
  // The reader's offsets must lie within the filled part of its buffer. The checkpoint must lie in
  // buffer 0, and not past the reader when both are in that buffer.
  if (!(readPtr <= readEnd && readEnd <= filled[savedIsIdx])) bad("reader");
  if (checkpoint > filled[0] || (savedIsIdx == 0 && checkpoint > readPtr)) bad("checkpoint");
  if (writePtr != filled[savedOsIdx] || writePtr > writeEnd ||
      writeEnd > static_cast<uint32_t>(bufSize))
    bad("writer");

  // The old buffers are freed only here, after every check has passed; on a throw, the vector
  // frees the new buffers and the stream is left as it was.
  freeBuffers();
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* start = data[i].release();
    // Buffers before the writer's end at their filled length, as overrun left them; the writer's
    // buffer and the spares get full length.
    bufs.pushBack(Buf{start, start + (i < savedOsIdx ? filled[i] : bufSize)});
  }
  maxBufs = static_cast<int>(savedMaxBufs);
  isIdx = static_cast<int>(savedIsIdx);
  osIdx = static_cast<int>(savedOsIdx);
  closed = savedClosed;
  writerRefused = false;
  InStream::ptr = bufs[isIdx].start + readPtr;
  InStream::end = bufs[isIdx].start + readEnd;
  checkpointPtr = bufs[0].start + checkpoint;
  checkpointPos = savedCheckpointPos;
  rewindable = savedRewindable;
  OutStream::ptr = bufs[osIdx].start + writePtr;
  OutStream::end = bufs[osIdx].start + writeEnd;
}

}  // namespace rdr
