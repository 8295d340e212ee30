// Writes a file so that readers see either the old or the whole new content, also across a
// crash: the data goes to path + ".tmp", is synced, and then renamed over the old file. Only a
// regular file is ever replaced, and the temporary file is always one this writer made.

#pragma once

#include <string>

#include <plat/Handle.h>
#include <plat/StdioFile.h>

namespace plat {

class AtomicFileWriter {
 public:
  // The temporary file is private to the user; the writer sets another mode on get() itself.
  // Throws SystemException "AtomicFileWriter(%s)": EEXIST when something other than a
  // leftover temporary file of this user's has the temporary name.
  explicit AtomicFileWriter(const char* path);
  // Without a commit the temporary file is removed and the old file stays as it was.
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  FILE* get() const { return file_.get(); }
  StdioFile& file() { return file_; }

  // Flushes, syncs and closes the temporary file, then renames it over the final path; fails
  // with EEXIST, leaving both where they are, when the path names anything but a regular file.
  void commit();

 private:
  std::string path_;
  std::string name_;
  std::string tmpName_;  // empty once renamed into place
  Handle dir_;
  StdioFile file_;
};

}  // namespace plat
