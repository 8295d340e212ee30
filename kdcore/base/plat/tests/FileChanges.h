// The ways a file changes under a reader, as other programs change it: for the tests of senders
// that must notice.

#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace plat::test {

// A file written an hour ago: timestamps are coarser than a test is quick, so a change made
// within the test would otherwise keep the time the file was made with.
inline void ageFile(const std::string& path) {
  struct timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Truncated, then written anew in place, as an editor saves.
inline void rewriteInPlace(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size())) << path;
  close(fd);
}

// Another file put under the name, as an editor saves by renaming its copy over the original.
inline void replaceByRename(const std::string& path, const std::string& content) {
  const std::string tmp = path + ".new";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << tmp;
  ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size())) << tmp;
  close(fd);
  ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0) << path;
}

}  // namespace plat::test
