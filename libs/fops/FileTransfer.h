// The two local endpoints of the data sub-protocol and the destination of received files.
//
// FileSender sends files the viewer downloads, only within the windows its DataReq grant.
// FileReceiver pulls files the viewer uploads: it grants windows of 1 MiB, a new one each time
// half of the last has arrived, writes through a FileWriter and completes or cancels.
// LocalFileWriter writes into a temporary file and renames it to a free name at the end, so a
// half-received file never shows under its final name.

#pragma once

#include <fops/DirEntry.h>
#include <fops/FopsProto.h>

#include <plat/FileAt.h>
#include <plat/FileVersion.h>
#include <plat/Handle.h>

#include <functional>
#include <memory>
#include <vector>

namespace fops {

class FileSender : public DataSender {
 public:
  explicit FileSender(DataReceiver* receiver);
  ~FileSender() override;

  // What the path a file was opened by stands for now, to tell at its end that it is still that
  // file (see plat::FileVersion).
  using Named = std::function<plat::FileIdentity()>;

  // Takes the open file, as it was when opened; nothing is sent before the first DataReq. The
  // file is sent at the size it had then, and its last bytes only while it is still that file
  // (else the transfer is cancelled with plat::FileChanged). An id in use is refused.
  void addFile(uint64_t id, const char* path, plat::Handle file, const plat::FileVersion& opened,
               Named named);

  void dataReq(uint64_t id, uint64_t pos) override;
  void cancelByReceiver(uint64_t id, const plat::Exception& error) override;
  void complete(uint64_t id) override;

  size_t fileCount() const { return files_.size(); }

  static constexpr uint64_t kMaxChunk = 1048576;

 private:
  struct File {
    uint64_t id;
    plat::String path;
    uint64_t size;
    uint64_t sent;
    plat::Handle file;
    plat::FileVersion opened;
    Named named;
  };
  std::vector<File>::iterator find(uint64_t id);

  DataReceiver* receiver_;
  std::vector<File> files_;
  std::unique_ptr<uint8_t[]> buffer_;
};

class FileWriter {
 public:
  explicit FileWriter(const DirEntry& entry) : entry_(entry) {}
  virtual ~FileWriter() = default;
  virtual void write(rdr::Span bytes) = 0;
  virtual void commit() = 0;
  virtual const char* getName() { return entry_.name.c_str(); }
  const DirEntry& entry() const { return entry_; }

 protected:
  DirEntry entry_;
};

class FileReceiver : public DataReceiver {
 public:
  explicit FileReceiver(DataSender* sender);
  ~FileReceiver() override;

  // Takes the writer and starts pulling (an empty file completes at once).
  void addFile(uint64_t id, std::unique_ptr<FileWriter> writer);
  // The local side gives up; without onlyIfKnown the cancel goes out for an unknown id too.
  void abort(uint64_t id, bool onlyIfKnown, const plat::Exception& error);

  void dataChunk(uint64_t id, uint64_t pos, rdr::Span bytes) override;
  void cancelBySender(uint64_t id, const plat::Exception& error) override;

  size_t fileCount() const { return files_.size(); }

  static constexpr uint64_t kWindow = 1048576;
  static constexpr uint64_t kRefill = 524288;

 private:
  struct File {
    uint64_t id;
    std::unique_ptr<FileWriter> writer;
    uint64_t size;
    uint64_t received = 0;
    uint64_t nextRequestAt = 0;
  };
  std::vector<File>::iterator find(uint64_t id);
  void requestWindow(File& file);
  void finish(std::vector<File>::iterator file);

  DataSender* sender_;
  std::vector<File> files_;
};

// Writes a received file into dir (resolved beneath its served folder) as "<name>.tmp", then
// renames it to the first free of name, name(1) ... name(99). Read-only from the entry's
// attributes becomes the mode after commit.
class LocalFileWriter : public FileWriter {
 public:
  LocalFileWriter(const DirEntry& entry, const OsPath& dir);
  ~LocalFileWriter() override;

  void write(rdr::Span bytes) override;
  void commit() override;
  const char* getName() override { return displayPath_.c_str(); }

  const char* tempName() const { return tempName_.c_str(); }
  const char* finalName() const { return finalName_.c_str(); }

 private:
  plat::Handle dir_;
  plat::String osName_;
  plat::String displayPath_;
  plat::String tempName_;        // cleared once committed
  plat::FileIdentity tempFile_;  // the temporary file made: the only one removed
  plat::String finalName_;
  plat::Handle file_;
};

}  // namespace fops
