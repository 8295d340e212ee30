// Holder of a C stdio stream, with whole-file and line reading.

#pragma once

#include <cstdio>

#include <plat/DString.h>
#include <plat/MBuf.h>

namespace plat {

class StdioFile {
 public:
  enum Mode { Read = 0, Write = 1, ReadWrite = 2 };
  enum Flags {
    Append = 0x01,
    Create = 0x02,
    Truncate = 0x04,
    Text = 0x08,
    Private = 0x10,  // restricted to the current user after opening
    Quiet = 0x20,    // a failed open leaves get() null instead of throwing
  };

  StdioFile() = default;
  StdioFile(FILE* file, bool owned) : file_(file), owned_(owned) {}
  // The path "-" is standard input (Read) or standard output (Write).
  StdioFile(const char* path, int mode, int flags) { open(path, mode, flags); }
  ~StdioFile();
  StdioFile(const StdioFile&) = delete;
  StdioFile& operator=(const StdioFile&) = delete;

  void open(const char* path, int mode, int flags);
  // Closes the held stream when owned; a failing fclose throws after the new one is held.
  void setFile(FILE* file, bool owned);
  void close() { setFile(nullptr, true); }
  void flush();

  FILE* get() const { return file_; }
  bool isOpen() const { return file_ != nullptr; }

  // The rest of the file, at most maxSize bytes or "Error: file is too large" is thrown.
  MBuf<unsigned char> readAll(int maxSize);
  // One line without its LF (a CR before it stays), repaired to valid UTF-8. False at the end
  // of the file; an empty line gives true.
  bool readLine(DString& line);

 private:
  FILE* file_ = nullptr;
  bool owned_ = false;
};

}  // namespace plat
