// The ways a file changes under a reader, as other programs change it: for the tests of senders
// that must notice.

#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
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

// Written anew in place with its times put back afterwards, as cp -p or touch -r leave it: only
// the status-change time tells. That time comes from the kernel's coarse clock, so first the clock
// moves past the file's, as it has between a file being opened and saved in life.
inline void rewriteKeepingTimes(const std::string& path, const std::string& content) {
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  const auto after = [&st] {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now.tv_sec != st.st_ctim.tv_sec ? now.tv_sec > st.st_ctim.tv_sec
                                           : now.tv_nsec > st.st_ctim.tv_nsec;
  };
  for (const time_t deadline = time(nullptr) + 10; !after(); usleep(1000))
    ASSERT_LE(time(nullptr), deadline) << "the coarse clock did not pass the file's in 10 s";
  rewriteInPlace(path, content);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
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
