// A share entry that can open its data for sending: the upload manager's shares are lists of
// them.

#pragma once

#include <ftCommon/FileMetadata.h>

#include <cstdint>
#include <memory>

namespace rdr {
class InStream;
}

namespace rfb {
class Connection;
}

namespace ft {

class UploadManager;

class FileProxy : public FileMetadata {
 public:
  using FileMetadata::FileMetadata;
  // A copy of another entry's fields and attributes.
  explicit FileProxy(const FileMetadata& entry) : FileMetadata(entry) {}

  // A stream positioned at start that raises the end of stream at the end of the data; the
  // data goes to conn through manager.
  virtual std::unique_ptr<rdr::InStream> openStream(uint64_t start, rfb::Connection* conn,
                                                    UploadManager* manager) = 0;
};

}  // namespace ft
