// Writes a file so that readers see either the old or the whole new content, also across a
// crash: the data goes to path + ".tmp", is synced, and then renamed over the old file.

#pragma once

#include <string>

#include <plat/StdioFile.h>

namespace plat {

class AtomicFileWriter {
 public:
  // flags as for StdioFile::open (Private restricts the file to the current user).
  AtomicFileWriter(const char* path, int flags);
  // Without a commit the temporary file is removed and the old file stays as it was.
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  FILE* get() const { return file_.get(); }
  StdioFile& file() { return file_; }

  // Flushes, syncs and closes the temporary file, then renames it over the final path.
  void commit();

 private:
  StdioFile file_;
  std::string path_;
  std::string tmpPath_;  // empty once renamed into place
};

}  // namespace plat
