/*
 * Creates or takes over an anonymous memory file and maps size bytes of it shared and read-write;
 * the destructor unmaps it. A new section is sized first and then sealed, so its length is fixed
 * for every process that maps it. A received descriptor is accepted only if it is a regular file
 * sealed against shrinking and at least as large as announced.
 */
#include <plat/linux/SharedMemFd.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <plat/Exception.h>

namespace plat {

namespace {

// F_SEAL_SEAL forbids any later change to this seal set.
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

}  // namespace

SharedMemFd::SharedMemFd(int size) {
  if (size <= 0) throw SystemException("CreateFileMapping", EINVAL);
  fd_.reset(memfd_create("nimbrel-shm", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd_.valid()) throw SystemException("CreateFileMapping", errno);
  // The size must be set before sealing, because F_SEAL_GROW would then refuse the ftruncate.
  if (ftruncate(fd_.fd(), size) != 0 || fcntl(fd_.fd(), F_ADD_SEALS, kSeals) != 0)
    throw SystemException("CreateFileMapping", errno);
  this->size = size;
  map();
}

SharedMemFd::SharedMemFd(Handle fd, int size) : fd_(std::move(fd)) {
  struct stat st;
  if (fstat(fd_.fd(), &st) != 0) throw SystemException("MapViewOfFile", errno);
  int seals = fcntl(fd_.fd(), F_GET_SEALS);
  // A peer that could still shrink the file could make every access to our mapping fault.
  if (!S_ISREG(st.st_mode) || seals < 0 || !(seals & F_SEAL_SHRINK))
    throw Exception("SharedMem: the descriptor received is not a sealed memory file");
  // A larger file is accepted but only size bytes are mapped; for example, a 4096-byte file
  // announced as 100 maps 100 bytes.
  if (size <= 0 || st.st_size < size)
    throw Exception("SharedMem: section of %lld bytes is smaller than announced (%d)",
                    static_cast<long long>(st.st_size), size);
  this->size = size;
  map();
}

SharedMemFd::~SharedMemFd() {
  if (data) munmap(data, size);
}

void SharedMemFd::map() {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.fd(), 0);
  if (p == MAP_FAILED) throw SystemException("MapViewOfFile", errno);
  data = static_cast<char*>(p);
}

}  // namespace plat
