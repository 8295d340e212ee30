// File transfer through a real "-fopshelper" on its local channel: MB/s of uploading and
// downloading a 1 GiB file, beside cp of the same file in the same run.

#include <benchmark/benchmark.h>

#include <os/AppInfo.h>
#include <os/LaunchWithPipe.h>
#include <plat/File.h>
#include <rdr/FdInStream.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr uint64_t kSize = 1ull << 30;
constexpr uint64_t kChunk = 1 << 20;

// The folder with the 1 GiB source file, made once.
const std::string& folder() {
  static const std::string dir = [] {
    char tmpl[] = "/var/tmp/nbfops-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    std::string d = tmpl;
    int fd = open((d + "/src.bin").c_str(), O_WRONLY | O_CREAT, 0600);
    std::vector<char> block(kChunk);
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<char>(i * 131 + i / 4096);
    for (uint64_t done = 0; done < kSize; done += kChunk)
      if (write(fd, block.data(), block.size()) != ssize_t(block.size())) abort();
    close(fd);
    return d;
  }();
  // Registered after the string's destruction, so it runs before it.
  static const int cleanup = std::atexit([] { plat::tryRmDir(dir.c_str(), true); });
  (void)cleanup;
  return dir;
}

// The helper's channel, spoken by hand: named messages in frames of at most 32766 bytes.
class Channel {
 public:
  // Starts the helper with the benchmark folder as FopsDir, then clears O_NONBLOCK on its
  // descriptor so the read and write loops below block instead of getting a return of zero or
  // less, which they treat as an error.
  Channel() {
    os::AppInfo::set("Nimbrel", "Kandrel");
    os::LaunchProcess::Config cfg;
    cfg.args = {plat::String(NB_NIMBREL), plat::String("-fopshelper")};
    cfg.trailingArgs = {plat::String(("FopsDir=" + folder()).c_str())};
    io_ = os::LaunchWithPipe(cfg).launch();
    fd_ = dynamic_cast<rdr::FdInStream*>(io_->getInStream())->getFd();
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }

  void send(const std::string& fops) {
    // A message is a one-byte name length, the name, then the body; here the name is fops.
    std::string body = std::string("\x04") + "fops" + fops;
    out_.clear();
    for (size_t pos = 0; pos < body.size();) {
      size_t n = std::min<size_t>(body.size() - pos, 32766);
      // The top bit marks the last frame and the low 15 bits hold its length: a 40000-byte body
      // goes out as 32766 bytes under 0x7FFE, then 7234 bytes under 0x8000 | 7234.
      uint16_t head = static_cast<uint16_t>(n | (pos + n == body.size() ? 0x8000 : 0));
      out_ += static_cast<char>(head >> 8);
      out_ += static_cast<char>(head);
      out_.append(body, pos, n);
      pos += n;
    }
    for (size_t done = 0; done < out_.size();) {
      ssize_t n = write(fd_, out_.data() + done, out_.size() - done);
      if (n <= 0) throw std::runtime_error("write");
      done += n;
    }
  }

  // The next "fops" message's protocol bytes (other messages pass by).
  const std::string& next() {
    // Frames are appended to in_ until one carries the last flag; the returned reference is
    // overwritten by the next call.
    for (;;) {
      in_.clear();
      for (bool last = false; !last;) {
        uint8_t head[2];
        exact(head, 2);
        size_t n = (head[0] & 0x7f) << 8 | head[1];
        last = head[0] & 0x80;
        size_t at = in_.size();
        in_.resize(at + n);
        exact(&in_[at], n);
      }
      // Messages with any other name are dropped and the loop reads the next one.
      size_t nameLen = static_cast<uint8_t>(in_[0]);
      if (in_.compare(1, nameLen, "fops") == 0) {
        in_.erase(0, 1 + nameLen);
        return in_;
      }
    }
  }

 private:
  // Loops because read may return fewer bytes than asked; end of stream or an error throws.
  void exact(void* p, size_t n) {
    for (size_t done = 0; done < n;) {
      ssize_t got = read(fd_, static_cast<char*>(p) + done, n - done);
      if (got <= 0) throw std::runtime_error("channel closed");
      done += got;
    }
  }

  io::IoPtr io_;
  int fd_;
  std::string out_, in_;
};

// Wire helpers: s8 prefixes a string with its length in one byte, u32 and u64 write big-endian,
// and id puts four zero bytes after its number to make eight.
std::string s8(const std::string& s) {
  return std::string(1, static_cast<char>(s.size())) + s;
}
std::string u32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string u64(uint64_t v) {
  return u32(static_cast<uint32_t>(v >> 32)) + u32(static_cast<uint32_t>(v));
}
std::string id(uint32_t v) {
  return u32(v) + u32(0);
}
// Reads eight bytes at offset at as a big-endian number, the inverse of u64.
uint64_t readU64(const std::string& m, size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i)
    v = v << 8 | static_cast<uint8_t>(m[at + i]);
  return v;
}
// True only when the message's length-prefixed name is exactly type.
bool isType(const std::string& m, const char* type) {
  return m.compare(1, static_cast<uint8_t>(m[0]), type) == 0 &&
         static_cast<uint8_t>(m[0]) == strlen(type);
}

// Spawns path through a PATH search, with path itself as argv[0] ahead of args, and blocks until
// it exits.
void run(const char* path, std::vector<const char*> args) {
  args.insert(args.begin(), path);
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, path, nullptr, nullptr, const_cast<char**>(args.data()), environ) != 0)
    abort();
  int status;
  waitpid(pid, &status, 0);
}

void BM_Cp(benchmark::State& state) {
  const std::string src = folder() + "/src.bin", dst = folder() + "/cp.bin";
  for (auto _ : state) {
    run("cp", {src.c_str(), dst.c_str()});
    // Removing the copy is left out of the timed span, so each pass writes a new file.
    state.PauseTiming();
    unlink(dst.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_HelperUpload(benchmark::State& state) {
  // Each benchmark starts its own helper and waits for the reply to ClientInit before any
  // transfer.
  Channel ch;
  ch.send(s8("ClientInit") + "\x04");
  ch.next();
  // A viewer may send a window as one chunk (the next window then waits for a round trip) or
  // in smaller ones (the helper renews the window at its half while data still flows).
  const uint64_t chunkSize = static_cast<uint64_t>(state.range(0));
  std::string chunk(chunkSize, 'u');
  uint32_t n = 0;
  for (auto _ : state) {
    ++n;
    std::string entry =
        u32(6) + "up.bin" + u64(kSize) + u64(0) + u64(0) + u64(0) + u32(0) + std::string(1, '\0');
    ch.send(s8("UploadFile") + id(n) + entry + u32(0));
    uint64_t sent = 0;
    for (;;) {
      const std::string& m = ch.next();
      // The helper ends the upload with Complete; any message other than DataReq ends the
      // benchmark with an exception.
      if (isType(m, "Complete")) break;
      if (!isType(m, "DataReq")) throw std::runtime_error("upload refused");
      // The window sits after the length byte, the 7-byte name and the 8-byte id, at offset 16;
      // data goes up to it in pieces of at most chunkSize, so a 2 MiB window with 256 KiB chunks
      // from offset 0 takes 8 DataChunk messages.
      uint64_t window = readU64(m, 1 + 7 + 8);
      while (sent < window) {
        uint64_t len = std::min(window - sent, chunkSize);
        ch.send(s8("DataChunk") + id(n) + u64(sent) + u32(static_cast<uint32_t>(len)) +
                chunk.substr(0, len));
        sent += len;
      }
    }
    // The uploaded file is removed outside the timed span, before the next pass writes it again.
    state.PauseTiming();
    unlink((folder() + "/up.bin").c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_HelperDownload(benchmark::State& state) {
  Channel ch;
  ch.send(s8("ClientInit") + "\x04");
  ch.next();
  uint32_t n = 0;
  for (auto _ : state) {
    ++n;
    ch.send(s8("DownloadFile") + id(n) + u32(7) + "src.bin");
    if (!isType(ch.next(), "DownloadFileResult")) throw std::runtime_error("no result");
    // Windows of 8 MiB, renewed at half, as a viewer keeps data flowing.
    uint64_t got = 0, granted = std::min<uint64_t>(8 << 20, kSize);
    ch.send(s8("DataReq") + id(n) + u64(granted));
    while (got < kSize) {
      const std::string& m = ch.next();
      if (!isType(m, "DataChunk")) throw std::runtime_error("download cancelled");
      // File bytes are what follows the length byte, the 9-byte name, the 8-byte id, an 8-byte
      // value and a 4-byte value, 30 bytes in all.
      got += m.size() - (1 + 9 + 8 + 8 + 4);
      // Once less than 4 MiB of the grant is left, a new one reaches 8 MiB past what arrived,
      // capped at the file size: with 8 MiB granted, at 4.5 MiB received the grant becomes 12.5
      // MiB.
      if (granted < kSize && granted - got < (4 << 20)) {
        granted = std::min<uint64_t>(got + (8 << 20), kSize);
        ch.send(s8("DataReq") + id(n) + u64(granted));
      }
    }
    ch.send(s8("Complete") + id(n));
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

// The work happens in other processes: rates by wall-clock time.
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HelperUpload)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->Arg(1 << 20)
    ->Arg(256 << 10);
BENCHMARK(BM_HelperDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
