// The sink that writes one downloaded file. It creates the target (never over an existing
// file; the data goes to "<target>.part", renamed to the target once complete), gives it the
// sender's attributes, writes arriving data straight to the file when it can, keeps the rest in a
// ring buffer, and offers the download manager a window that matches its free buffer space. The
// owner may suspend it after a failure in the same download: then nothing reaches the disk, the
// window is 0 and a close is only recorded until the owner resumes it and calls flush. A stream
// closed with a failure text leaves no partial file, and so does one whose data ends short of
// its entry's size or would run past it: that fails the download as "File size mismatch".
//
// Belongs to the download manager's thread; it deletes itself when it closes.

#pragma once

#include <ft/DownloadManager.h>
#include <ft/linux/FileDescriptor.h>

#include <plat/FileAt.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>

#include <cstdint>
#include <memory>

namespace rdr {
class CircularInStream;
}

namespace ft {

class FileMetadata;

class FileStream : public DownloadManager::Stream {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void progress(FileStream* stream, uint64_t bytesOnDisk) = 0;
    virtual void writeError(FileStream* stream, const char* message) = 0;
    virtual void complete(FileStream* stream) = 0;
    virtual void failed(FileStream* stream, const char* message) = 0;
  };

  // Throws plat::SystemException "open" when the target exists or cannot be created.
  FileStream(const char* path, plat::SharedPtr<FileMetadata> entry, Callback* cb);

  uint64_t windowEnd() override;
  // Throws rdr::OutStreamFull when the data does not fit in the buffer, plat::Exception when
  // it runs past the entry's size.
  void write(const uint8_t* data, int length) override;
  void close(const char* text) override;
  // Writes buffered data; true when the buffer is empty and the stream still open. Carries out
  // a recorded close once the stream is no longer suspended (the stream is then gone).
  bool flush();

  // Gives an existing file or directory the sender's attributes (read-only files lose their
  // write permission; hidden is a matter of the name here).
  static void setAttributes(const char* path, const FileMetadata& entry);

  const char* getPath() const { return path.c_str(); }
  const FileMetadata& getEntry() const { return *entry; }
  uint64_t getAccepted() const { return accepted; }

  bool suspended = false;

 private:
  ~FileStream() override;

  // The bytes of the chunk that reached the disk (all, or fewer after a reported failure).
  int writeChunk(const uint8_t* data, int length);
  // flush, telling whether the stream was closed (and is gone).
  bool flushAndTell(bool* gone);
  // Closes now; the stream is gone afterwards.
  void finish(const char* text);

  plat::String path;
  plat::String partPath;
  plat::FileIdentity partFile;  // the ".part" file this stream made: the only one it removes
  plat::SharedPtr<FileMetadata> entry;
  Callback* cb;
  FileDescriptor fd;
  int bufferSize;
  std::unique_ptr<rdr::CircularInStream> buffer;
  int buffered = 0;
  uint64_t accepted = 0;
  uint64_t onDisk = 0;
  bool closePending = false;
  plat::String pendingText;
  plat::String lastError;
};

}  // namespace ft
