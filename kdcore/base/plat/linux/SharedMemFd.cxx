#include <plat/linux/SharedMemFd.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <plat/Exception.h>
#include <plat/FdCarrier.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

namespace plat {

namespace {

constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

template <typename Stream>
FdCarrier& carrierOf(Stream& s) {
  auto* carrier = dynamic_cast<FdCarrier*>(&s);
  if (!carrier) throw Exception("SharedMem: the stream cannot carry descriptors");
  return *carrier;
}

}  // namespace

SharedMemFd::SharedMemFd(int size) {
  if (size <= 0) throw SystemException("CreateFileMapping", EINVAL);
  fd_.reset(memfd_create("nimbrel-shm", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd_.valid()) throw SystemException("CreateFileMapping", errno);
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

std::unique_ptr<SharedMem> SharedMemFd::readFrom(rdr::InStream& is) {
  uint32_t size = is.readU32();
  uint64_t token = is.readU64();
  if (size == 0 || size > 0x7fffffff) throw Exception("SharedMem: bad section size %u", size);
  Handle fd(carrierOf(is).takeFd(token));
  if (!fd.valid())
    throw Exception("SharedMem: no descriptor arrived for token %llu",
                    static_cast<unsigned long long>(token));
  return std::make_unique<SharedMemFd>(std::move(fd), static_cast<int>(size));
}

void SharedMemFd::writeTo(rdr::OutStream& os, int) {
  FdCarrier& carrier = carrierOf(os);
  os.writeU32(size);
  os.writeU64(carrier.attachFd(fd_.fd()));
}

}  // namespace plat
