/*
 * Captures audio from a PulseAudio server, either a sink's monitor or a source, as native-endian
 * float samples and hands them to a consumer on a poll timer. The constructor starts libpulse's
 * threaded main loop, connects a context (with a cookie copied into an in-memory file when one is
 * given), picks the device by name or by the server's default, and opens a record stream that
 * starts corked; each step runs under the main-loop lock and blocks on its signal. libpulse's
 * thread appends samples to a ring under lock_, and deliver swaps them out on the owner's thread
 * with a frame position that keeps counting across pauses and drops. Failures from either thread
 * are kept as one reason in failure_ and reported to the consumer once.
 */
#include <rtp/linux/AudioSourcePulse.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/NonCopyable.h>
#include <plat/TimerManager.h>
#include <plat/time.h>

#include <pulse/pulseaudio.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace aud {

namespace {

// Function-local static, so the log source is made on first use.
plat::LogSrc& vlog() {
  static plat::LogSrc log("AudioCapturePulse");
  return log;
}

// Limit on how long connect waits for the context to become ready.
constexpr pa_usec_t kConnectTimeoutUs = 5 * PA_USEC_PER_SEC;
// The most cookie bytes CookieCopy reads; a longer file is cut to this length.
constexpr size_t kMaxCookie = 256;

// Maps a PulseAudio channel position to the AudioFormat position constants; mono counts as front
// centre, and every position without a counterpart here becomes kUnassigned.
uint8_t positionOf(pa_channel_position_t p) {
  switch (p) {
    case PA_CHANNEL_POSITION_MONO:
      return kFrontCentre;
    case PA_CHANNEL_POSITION_FRONT_LEFT:
      return kFrontLeft;
    case PA_CHANNEL_POSITION_FRONT_RIGHT:
      return kFrontRight;
    case PA_CHANNEL_POSITION_FRONT_CENTER:
      return kFrontCentre;
    case PA_CHANNEL_POSITION_REAR_LEFT:
      return kBackLeft;
    case PA_CHANNEL_POSITION_REAR_RIGHT:
      return kBackRight;
    case PA_CHANNEL_POSITION_REAR_CENTER:
      return kBackCentre;
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
      return kFrontLeftOfCentre;
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
      return kFrontRightOfCentre;
    case PA_CHANNEL_POSITION_SIDE_LEFT:
      return kSideLeft;
    case PA_CHANNEL_POSITION_SIDE_RIGHT:
      return kSideRight;
    default:
      return kUnassigned;
  }
}

// The float format of a source's samples and channel map.
AudioFormat formatOf(const pa_sample_spec& sample, const pa_channel_map& map) {
  // The bit depth and coding are always 32-bit float, because openStream asks libpulse for
  // PA_SAMPLE_FLOAT32NE at this rate and channel count.
  AudioFormat f;
  f.sampleRate = static_cast<int>(sample.rate);
  // Accepted rates run from 8000 to 1000000 Hz; anything outside throws before a stream is opened.
  if (f.sampleRate < 8000 || f.sampleRate > 1000000)
    throw plat::Exception("Unusable sample rate %d", f.sampleRate);
  if (sample.channels < 1 || sample.channels > AudioFormat::kMaxChannels)
    throw plat::Exception("Unusable channel count %d", sample.channels);
  f.channels = sample.channels;
  // Each position is given to at most one channel: with a map of front-left, front-right,
  // front-left, the third channel keeps channelMapping's default.
  bool seen[11] = {};
  // Channels beyond the ones the map describes keep the default mapping too.
  for (int i = 0; i < f.channels && i < map.channels; i++) {
    const uint8_t p = positionOf(map.map[i]);
    if (p && !seen[p]) {
      f.channelMapping[i] = p;
      seen[p] = true;
    }
  }
  f.depth = 32;
  f.coding = AudioFormat::Float;
  return f;
}

// The cookie of another account, copied into a private in-memory file that libpulse reads by
// path: only a regular file that the account owns is read, so a link cannot make root send the
// contents of another file.
class CookieCopy : plat::NonCopyable {
 public:
  // Throws when the file cannot be opened, fails the checks, is empty, or cannot be copied; the
  // memfd is owned by this object and closed by its destructor.
  CookieCopy(const char* path, uid_t owner) {
    // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps the open from
    // blocking on a FIFO.
    const int in = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) throw plat::SystemException("open cookie", errno);
    struct stat st {};
    uint8_t bytes[kMaxCookie];
    ssize_t n = -1;
    // fstat is run on the descriptor already opened, so the type and owner checked belong to the
    // very file that is read; when a check fails n stays -1 and the constructor throws.
    if (fstat(in, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == owner)
      n = read(in, bytes, sizeof bytes);
    close(in);
    if (n <= 0) throw plat::Exception("Unusable cookie %s", path);
    // The copy lives in an anonymous memory file, so the bytes are never written under any path on
    // disk.
    fd_ = memfd_create("pulse-cookie", MFD_CLOEXEC);
    if (fd_ < 0) throw plat::SystemException("memfd_create", errno);
    if (write(fd_, bytes, n) != n) {
      close(fd_);
      throw plat::SystemException("write cookie", errno);
    }
    // Wipes the stack copy once the bytes are in the memfd.
    explicit_bzero(bytes, sizeof bytes);
    // libpulse opens the copy through this /proc path while the context is made, so the memfd has
    // to stay open for that long.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~CookieCopy() { close(fd_); }
  const char* path() const { return path_.c_str(); }

 private:
  int fd_ = -1;
  std::string path_;
};

// libpulse reads the cookie's path from the environment only while a context is made.
std::mutex& environmentLock() {
  static std::mutex m;
  return m;
}

// One capture on a PulseAudio server; the owner's thread calls pause and the timer, while
// libpulse's thread runs the stream and context callbacks.
class AudioCapturePulse : public AudioCapture, public plat::Timer::Callback, plat::NonCopyable {
 public:
  AudioCapturePulse(const AudioCaptureSettings& settings, AudioCaptureCallback* consumer,
                    int targetMs, int maxMs, const char* displayName, const char* server,
                    const char* cookie, uid_t cookieOwner);
  ~AudioCapturePulse() override;

  void pause(bool paused) override;
  bool timerFired(plat::Timer* timer) override;

 private:
  // RAII hold on the main-loop lock, needed by any owner-thread call into libpulse objects;
  // pa_threaded_mainloop_wait releases it while it sleeps.
  class Locked {
   public:
    explicit Locked(pa_threaded_mainloop* ml) : ml_(ml) { pa_threaded_mainloop_lock(ml_); }
    ~Locked() { pa_threaded_mainloop_unlock(ml_); }

   private:
    pa_threaded_mainloop* ml_;
  };

  // Ends libpulse's thread and frees its objects.
  void close();
  // Throws with the context's error text, or PA_ERR_UNKNOWN's text before a context exists.
  [[noreturn]] void fail(const char* what);
  void connect(const char* server, const char* name);
  void wait(pa_operation* op, const char* what);
  void findDevice(const AudioCaptureSettings& settings);
  void openStream(const char* name, int targetMs, int maxMs);
  void cork(bool cork);
  void setFailed(const char* reason);
  void deliver();

  // Static trampolines registered with libpulse; each one receives this object as self and runs on
  // libpulse's thread.
  static void contextState(pa_context* c, void* self);
  static void streamState(pa_stream* s, void* self);
  static void streamRead(pa_stream* s, size_t bytes, void* self);
  static void subscribed(pa_context* c, pa_subscription_event_type_t t, uint32_t idx, void* self);
  static void serverInfoChanged(pa_context* c, const pa_server_info* info, void* self);

  // Receives the format, the data and any failure, always on the owner's thread.
  AudioCaptureCallback* consumer_;
  AudioFormat format_;
  // Period of the poll timer: targetMs, but never below 1 ms.
  int pollMs_;
  // Starts true to match the stream, which is opened corked.
  bool paused_ = true;
  plat::Timer poll_{this};
  // Held for the object's lifetime, because the cookie path stays valid only while it exists.
  std::unique_ptr<CookieCopy> cookie_;

  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  pa_stream* stream_ = nullptr;
  // Connection time-out event; set to null once freed, whether by connect, by close or by the
  // event itself.
  pa_time_event* deadline_ = nullptr;
  bool timedOut_ = false;
  // True only for an output capture that fell back to the default sink; it makes openStream
  // subscribe to server changes.
  bool followDefault_ = false;
  std::string sink_;    // the sink whose monitor is recorded, when following the default
  std::string source_;  // what the stream records

  // Shared with libpulse's thread.
  std::mutex lock_;
  // Interleaved samples received but not yet delivered; grows in streamRead and is swapped out in
  // deliver.
  std::vector<float> ring_;
  // The buffer handed to the consumer, reused from call to call through the swap.
  std::vector<float> out_;
  // Timeline frame index of ring_'s first frame.
  uint64_t position_ = 0;
  int64_t pausedAt_ = 0;  // monotonic time of the last pause; 0: never ran
  // Set when corked or uncorked, so the first data stored afterwards moves position_ over the time
  // the pause lasted.
  bool rebase_ = true;
  // While true, streamRead reads and drops data without storing it.
  bool corked_ = true;
  // Cap on ring_ in samples, derived from maxMs.
  size_t maxSamples_ = 0;
  // First failure reason; empty means none.
  std::string failure_;
  // Touched only on the owner's thread; once it is set, deliver passes nothing more on.
  bool failureReported_ = false;
};

AudioCapturePulse::AudioCapturePulse(const AudioCaptureSettings& settings,
                                     AudioCaptureCallback* consumer, int targetMs, int maxMs,
                                     const char* displayName, const char* server,
                                     const char* cookie, uid_t cookieOwner)
    : consumer_(consumer), pollMs_(std::max(targetMs, 1)) {
  // An empty or null cookie means no cookie file is used.
  if (cookie && *cookie) cookie_ = std::make_unique<CookieCopy>(cookie, cookieOwner);
  ml_ = pa_threaded_mainloop_new();
  if (!ml_) throw plat::Exception("pa_threaded_mainloop_new failed");
  pa_threaded_mainloop_set_name(ml_, "AudioCapture");
  // A throwing constructor runs no destructor, so the catch must close the main loop and anything
  // already made before it rethrows.
  try {
    if (pa_threaded_mainloop_start(ml_) < 0)
      throw plat::Exception("pa_threaded_mainloop_start failed");
    // connect, findDevice and openStream all expect the main-loop lock to be held.
    Locked l(ml_);
    connect(server, displayName);
    findDevice(settings);
    openStream(displayName, targetMs, maxMs);
  } catch (...) {
    close();
    throw;
  }
  char text[128] = "";
  format_.describe(text, sizeof text);
  vlog().info("Started capture from %s", source_.c_str());
  vlog().info("Format %s", text);
  // The format is announced only after the stream is ready; no data reaches the consumer until
  // pause(false).
  consumer_->captureFormat(format_);
}

AudioCapturePulse::~AudioCapturePulse() {
  // The timer is stopped first, so no deliver runs while libpulse is being torn down.
  poll_.stop();
  close();
}

// Safe to call twice, and on a partly built object: each handle is checked and nulled.
void AudioCapturePulse::close() {
  if (!ml_) return;
  {
    Locked l(ml_);
    if (deadline_) {
      pa_threaded_mainloop_get_api(ml_)->time_free(deadline_);
      deadline_ = nullptr;
    }
    if (stream_) {
      // Callbacks are removed before disconnecting, so the disconnect's state changes call neither
      // setFailed nor signal on this object.
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (ctx_) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      ctx_ = nullptr;
    }
  }
  // The loop is stopped only after the lock has been released, as libpulse requires.
  pa_threaded_mainloop_stop(ml_);
  pa_threaded_mainloop_free(ml_);
  ml_ = nullptr;
}

void AudioCapturePulse::fail(const char* what) {
  const int err = ctx_ ? pa_context_errno(ctx_) : PA_ERR_UNKNOWN;
  throw plat::Exception("%s: %s", what, pa_strerror(err));
}

void AudioCapturePulse::contextState(pa_context*, void* self) {
  auto* me = static_cast<AudioCapturePulse*>(self);
  const pa_context_state_t st = pa_context_get_state(me->ctx_);
  // FAILED or TERMINATED is recorded as a failure; other states only wake the waiter.
  if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED)
    me->setFailed(pa_strerror(pa_context_errno(me->ctx_)));
  // Wakes whichever owner-thread loop is waiting, in connect, wait or openStream.
  pa_threaded_mainloop_signal(me->ml_, 0);
}

void AudioCapturePulse::connect(const char* server, const char* name) {
  {
    // The lock is taken only with a cookie, serialising setenv, pa_context_new and unsetenv among
    // cookie-carrying captures, so one cannot pick up another's path.
    std::unique_lock<std::mutex> env(environmentLock(), std::defer_lock);
    if (cookie_) {
      env.lock();
      setenv("PULSE_COOKIE", cookie_->path(), 1);
    }
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(ml_), name);
    if (cookie_) unsetenv("PULSE_COOKIE");
  }
  if (!ctx_) throw plat::Exception("pa_context_new failed");
  pa_context_set_state_callback(ctx_, contextState, this);
  // An empty server string becomes null, letting libpulse choose its default server; NOAUTOSPAWN
  // keeps it from starting a daemon.
  if (pa_context_connect(ctx_, server && *server ? server : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                         nullptr) < 0)
    fail("pa_context_connect");
  // The timer callback runs on libpulse's thread; it frees its own event and nulls deadline_, so
  // connect and close do not free it a second time.
  deadline_ = pa_context_rttime_new(
      ctx_, pa_rtclock_now() + kConnectTimeoutUs,
      [](pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* self) {
        auto* me = static_cast<AudioCapturePulse*>(self);
        me->timedOut_ = true;
        api->time_free(e);
        me->deadline_ = nullptr;
        pa_threaded_mainloop_signal(me->ml_, 0);
      },
      this);
  // Each wait releases the lock until contextState or the deadline signals; readiness is checked
  // first, then a bad state, then the time-out.
  for (;;) {
    const pa_context_state_t st = pa_context_get_state(ctx_);
    if (st == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(st)) fail("pa_context_connect");
    if (timedOut_) throw plat::Exception("pa_context_connect: timed out");
    pa_threaded_mainloop_wait(ml_);
  }
  if (deadline_) {
    pa_threaded_mainloop_get_api(ml_)->time_free(deadline_);
    deadline_ = nullptr;
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    failure_.clear();
  }
}

// Blocks until the operation ends, then frees it; throws when it could not be issued or did not
// end DONE.
void AudioCapturePulse::wait(pa_operation* op, const char* what) {
  if (!op) fail(what);
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    // Stops waiting once the context has gone bad, because a dead context may never complete or
    // signal the operation.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_))) break;
    pa_threaded_mainloop_wait(ml_);
  }
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  if (!done) fail(what);
}

// What one listing of sinks or sources found.
struct DeviceLookup {
  AudioCapturePulse* capture;
  pa_threaded_mainloop* ml;
  // Matched against both name and description.
  const char* wanted;  // a name or description; null: the first seen
  bool found = false;
  std::string name;
  std::string monitor;
  pa_sample_spec sample{};
  pa_channel_map map{};

  // Keeps the first device that matches; later list entries are ignored once one is found.
  void take(const char* n, const char* description, const char* monitorName,
            const pa_sample_spec& s, const pa_channel_map& m) {
    if (found) return;
    if (wanted && strcmp(wanted, n) != 0 && (!description || strcmp(wanted, description) != 0))
      return;
    found = true;
    name = n;
    if (monitorName) monitor = monitorName;
    sample = s;
    map = m;
  }
};

void AudioCapturePulse::findDevice(const AudioCaptureSettings& settings) {
  // A null or empty device name counts as no name, so the server's default is used.
  const char* named = settings.deviceName.isNull() || !*settings.deviceName.c_str()
                          ? nullptr
                          : settings.deviceName.c_str();
  DeviceLookup lookup{this, ml_, named};
  auto sinkInfo = [](pa_context*, const pa_sink_info* i, int eol, void* data) {
    auto* l = static_cast<DeviceLookup*>(data);
    if (eol || !i)
      pa_threaded_mainloop_signal(l->ml, 0);
    else
      l->take(i->name, i->description, i->monitor_source_name, i->sample_spec, i->channel_map);
  };
  auto sourceInfo = [](pa_context*, const pa_source_info* i, int eol, void* data) {
    auto* l = static_cast<DeviceLookup*>(data);
    if (eol || !i)
      pa_threaded_mainloop_signal(l->ml, 0);
    else
      l->take(i->name, i->description, nullptr, i->sample_spec, i->channel_map);
  };

  // A named device is looked up among sinks for output capture and among sources otherwise; when
  // it is missing, the code falls back to the default.
  if (named) {
    if (settings.output)
      wait(pa_context_get_sink_info_list(ctx_, sinkInfo, &lookup), "pa_context_get_sink_info_list");
    else
      wait(pa_context_get_source_info_list(ctx_, sourceInfo, &lookup),
           "pa_context_get_source_info_list");
    if (!lookup.found) vlog().debug("Could not find device \"%s\"", named);
  }
  if (!lookup.found) {
    struct Defaults {
      pa_threaded_mainloop* ml;
      std::string sink, source;
    } defaults{ml_, {}, {}};
    // The server-info callback signals by itself, so wait returns once both default names have
    // been filled in.
    wait(pa_context_get_server_info(
             ctx_,
             [](pa_context*, const pa_server_info* i, void* data) {
               auto* d = static_cast<Defaults*>(data);
               if (i && i->default_sink_name) d->sink = i->default_sink_name;
               if (i && i->default_source_name) d->source = i->default_source_name;
               pa_threaded_mainloop_signal(d->ml, 0);
             },
             &defaults),
         "pa_context_get_server_info");
    // Cleared so the by-name query takes whichever device answers.
    lookup.wanted = nullptr;
    if (settings.output) {
      if (defaults.sink.empty()) throw plat::Exception("No default sink");
      wait(pa_context_get_sink_info_by_name(ctx_, defaults.sink.c_str(), sinkInfo, &lookup),
           "pa_context_get_sink_info_by_name");
      // Only a defaulted output capture follows the default; serverInfoChanged later fails it when
      // the default sink changes.
      followDefault_ = true;
    } else {
      if (defaults.source.empty()) throw plat::Exception("No default source");
      wait(pa_context_get_source_info_by_name(ctx_, defaults.source.c_str(), sourceInfo, &lookup),
           "pa_context_get_source_info_by_name");
    }
    if (!lookup.found) throw plat::Exception("Default device not found");
  }
  // Output capture records the sink's monitor source; sink_ keeps the sink name to compare with
  // later default changes.
  if (settings.output) {
    if (lookup.monitor.empty())
      throw plat::Exception("Sink %s has no monitor", lookup.name.c_str());
    sink_ = lookup.name;
    source_ = lookup.monitor;
  } else {
    source_ = lookup.name;
  }
  format_ = formatOf(lookup.sample, lookup.map);
}

void AudioCapturePulse::openStream(const char* name, int targetMs, int maxMs) {
  // Requests float samples at the device's own rate and channel count, so the server does not
  // resample.
  pa_sample_spec sample{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(format_.sampleRate),
                        static_cast<uint8_t>(format_.channels)};
  pa_channel_map map;
  pa_channel_map_init_extend(&map, sample.channels, PA_CHANNEL_MAP_DEFAULT);
  stream_ = pa_stream_new(ctx_, name && *name ? name : "capture", &sample, &map);
  if (!stream_) fail("pa_stream_new");
  // The source's own map: its channels come as they are, without remixing.
  pa_stream_set_state_callback(stream_, streamState, this);
  pa_stream_set_read_callback(stream_, streamRead, this);

  const size_t frameBytes = static_cast<size_t>(format_.bytesPerFrame());
  // With 48000 Hz, maxMs 200 and 2 channels this gives 48000*200/1000*2 = 19200 samples, 76800
  // bytes as maxlength.
  maxSamples_ = static_cast<size_t>(format_.sampleRate) * maxMs / 1000 * format_.channels;
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(maxSamples_ * sizeof(float));
  // With targetMs 20 and 8-byte stereo frames, fragsize is 960*8 = 7680 bytes; ADJUST_LATENCY
  // makes the server aim its latency at this size.
  attr.fragsize = static_cast<uint32_t>(format_.sampleRate * targetMs / 1000 * frameBytes);
  // -1 leaves these fields to the server.
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  // START_CORKED means nothing flows before pause(false); DONT_MOVE keeps the server from moving
  // the stream to another device.
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                     PA_STREAM_DONT_MOVE | PA_STREAM_NO_REMAP_CHANNELS);
  if (pa_stream_connect_record(stream_, source_.c_str(), &attr, flags) < 0)
    fail("pa_stream_connect_record");
  // Waits, lock released, for streamState to signal that the stream is ready or has failed.
  for (;;) {
    const pa_stream_state_t st = pa_stream_get_state(stream_);
    if (st == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(st)) fail("pa_stream_connect_record");
    pa_threaded_mainloop_wait(ml_);
  }
  // The subscription is not waited for; server events arrive later through subscribed.
  if (followDefault_) {
    pa_context_set_subscribe_callback(ctx_, subscribed, this);
    pa_operation* op = pa_context_subscribe(ctx_, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
    if (!op) fail("pa_context_subscribe");
    pa_operation_unref(op);
  }
}

void AudioCapturePulse::streamState(pa_stream* s, void* self) {
  auto* me = static_cast<AudioCapturePulse*>(self);
  const pa_stream_state_t st = pa_stream_get_state(s);
  // A failed stream reports the context's error; a terminated one gets a fixed reason.
  if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED)
    me->setFailed(st == PA_STREAM_FAILED ? pa_strerror(pa_context_errno(me->ctx_))
                                         : "Stream terminated");
  pa_threaded_mainloop_signal(me->ml_, 0);
}

// Runs on libpulse's thread with the main-loop lock held, and drains everything readable in one
// call.
void AudioCapturePulse::streamRead(pa_stream* s, size_t, void* self) {
  auto* me = static_cast<AudioCapturePulse*>(self);
  while (pa_stream_readable_size(s) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0) {
      me->setFailed(pa_strerror(pa_context_errno(me->ctx_)));
      return;
    }
    // A peek of zero bytes means nothing is left, and there is nothing to drop.
    if (bytes == 0) break;
    {
      std::lock_guard<std::mutex> g(me->lock_);
      // Data arriving while corked is still dropped from the stream, just not stored.
      if (!me->corked_) {
        const size_t n = bytes / sizeof(float);
        if (me->rebase_) {
          // A new capture starts its timeline at the monotonic clock, not at zero; a resumed
          // one jumps over the pause by the time it lasted. Never by the clock alone: the
          // frames counted run ahead of it by whatever the server delivered in a burst, and
          // the timeline would go back.
          const int64_t paused = plat::monotonicNow() - me->pausedAt_;
          // The first run has pausedAt_ 0, so the timeline starts at the monotonic clock; after a
          // 2-second pause at 48000 Hz it moves on by 96000 frames.
          me->position_ += static_cast<uint64_t>(paused) *
                           static_cast<uint64_t>(me->format_.sampleRate) / plat::kTicksPerSecond;
          me->rebase_ = false;
        }
        const size_t old = me->ring_.size();
        me->ring_.resize(old + n);
        // A null pointer with nonzero bytes is a hole in the stream, which is stored as silence.
        if (data)
          memcpy(me->ring_.data() + old, data, n * sizeof(float));
        else
          std::fill(me->ring_.begin() + static_cast<ptrdiff_t>(old), me->ring_.end(), 0.0f);
        // Drops whole frames from the front: ring size 10, cap 7, stereo gives (10-7+1)/2*2 = 4
        // samples dropped and position_ moved on by 2 frames.
        if (me->ring_.size() > me->maxSamples_) {
          // Frames the owner did not take in time are lost: the timeline jumps over them.
          const size_t ch = static_cast<size_t>(me->format_.channels);
          const size_t drop = (me->ring_.size() - me->maxSamples_ + ch - 1) / ch * ch;
          me->ring_.erase(me->ring_.begin(), me->ring_.begin() + static_cast<ptrdiff_t>(drop));
          me->position_ += drop / ch;
        }
      }
    }
    // Each successful peek, holes included, must be followed by a drop before the next peek.
    pa_stream_drop(s);
  }
}

void AudioCapturePulse::subscribed(pa_context* c, pa_subscription_event_type_t t, uint32_t,
                                   void* self) {
  // Only server-facility events count here, since the default sink is a server property.
  if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
  pa_operation* op = pa_context_get_server_info(c, serverInfoChanged, self);
  if (op) pa_operation_unref(op);
}

void AudioCapturePulse::serverInfoChanged(pa_context*, const pa_server_info* info, void* self) {
  auto* me = static_cast<AudioCapturePulse*>(self);
  // Missing info or an unchanged default sink is ignored.
  if (!info || !info->default_sink_name || me->sink_ == info->default_sink_name) return;
  const std::string reason = std::string("Default sink changed to ") + info->default_sink_name;
  // A new default sink ends this capture through the usual failure path; deliver reports it to the
  // consumer.
  me->setFailed(reason.c_str());
}

void AudioCapturePulse::setFailed(const char* reason) {
  std::lock_guard<std::mutex> g(lock_);
  // The first reason is kept; a null or empty one becomes "failed" so that failure_ still marks
  // the failure.
  if (failure_.empty()) failure_ = reason && *reason ? reason : "failed";
}

void AudioCapturePulse::cork(bool c) {
  // Lock order is the main-loop lock, then lock_, the same order as in streamRead, whose callbacks
  // already hold the main-loop lock.
  Locked l(ml_);
  {
    std::lock_guard<std::mutex> g(lock_);
    // Leftovers count toward the timeline: with 480 stereo samples still in the ring, position_
    // moves on by 240 frames.
    if (c && !corked_) {
      // Frames the owner did not take are lost: the timeline goes on over them, and over the
      // pause from now.
      position_ += ring_.size() / static_cast<size_t>(std::max(format_.channels, 1));
      pausedAt_ = plat::monotonicNow();
    }
    corked_ = c;
    // Set in both directions, so the first data after uncorking moves position_ over the time
    // since pausedAt_.
    rebase_ = true;
    ring_.clear();
  }
  struct Result {
    pa_threaded_mainloop* ml;
    bool ok = false;
  } result{ml_};
  wait(pa_stream_cork(
           stream_, c ? 1 : 0,
           [](pa_stream*, int success, void* data) {
             auto* r = static_cast<Result*>(data);
             r->ok = success != 0;
             pa_threaded_mainloop_signal(r->ml, 0);
           },
           &result),
       c ? "pa_stream_cork(1)" : "pa_stream_cork(0)");
  // wait only shows that the operation finished; the callback's success flag tells whether the
  // cork took effect.
  if (!result.ok) fail(c ? "pa_stream_cork(1)" : "pa_stream_cork(0)");
}

// A repeated call with the same value does nothing; resuming uncorks the stream and starts
// polling.
void AudioCapturePulse::pause(bool p) {
  if (p == paused_) return;
  paused_ = p;
  cork(p);
  if (p)
    poll_.stop();
  else
    poll_.start(pollMs_);
}

bool AudioCapturePulse::timerFired(plat::Timer*) {
  deliver();
  return true;
}

// Owner's thread only; swaps the ring out under lock_ so libpulse's thread keeps appending to an
// empty one.
void AudioCapturePulse::deliver() {
  std::string failure;
  uint64_t position;
  {
    std::lock_guard<std::mutex> g(lock_);
    out_.swap(ring_);
    ring_.clear();
    // The delivered block starts at the frame index position_ held before this call; 1920 stereo
    // samples move it on by 960.
    position = position_;
    position_ += out_.size() / static_cast<size_t>(format_.channels);
    // The failure text is copied only until it has been reported, so captureFailed is called once.
    if (!failureReported_) failure = failure_;
  }
  if (!failure.empty()) {
    failureReported_ = true;
    vlog().info("Error reading data: %s", failure.c_str());
    consumer_->captureFailed();
    return;
  }
  // After a failure, data is discarded, not delivered.
  if (failureReported_ || out_.empty()) return;
  // An exception from the consumer is treated like a capture failure and ends delivery.
  try {
    consumer_->captureData(out_.data(),
                           static_cast<int>(out_.size() / static_cast<size_t>(format_.channels)),
                           position);
  } catch (plat::Exception& e) {
    failureReported_ = true;
    vlog().info("Error reading data: %s", plat::ExceptionText(e).c_str());
    consumer_->captureFailed();
  }
}

}  // namespace

// Null strings are stored as empty, which the capture reads as default server and no cookie.
AudioSourcePulse::AudioSourcePulse(const char* server, const char* cookie, uid_t cookieOwner)
    : server_(server ? server : ""), cookie_(cookie ? cookie : ""), cookieOwner_(cookieOwner) {}

std::unique_ptr<AudioCapture> AudioSourcePulse::createCapture(AudioCaptureCallback* consumer,
                                                              int targetMs, int maxMs,
                                                              const char* displayName) {
  // settings() is read at the time each capture is made.
  const AudioCaptureSettings s = settings();
  return std::make_unique<AudioCapturePulse>(s, consumer, targetMs, maxMs, displayName,
                                             server_.c_str(), cookie_.c_str(), cookieOwner_);
}

std::unique_ptr<AudioSourcePulse> AudioSourcePulse::forUser(uid_t uid) {
  // The per-user PulseAudio socket in the user's runtime directory.
  const std::string server = "unix:/run/user/" + std::to_string(uid) + "/pulse/native";
  std::string cookie;
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // When the account cannot be looked up, the cookie stays empty and no cookie is used; uid is
  // passed as the owner the cookie file must belong to.
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    cookie = std::string(found->pw_dir) + "/.config/pulse/cookie";
  return std::make_unique<AudioSourcePulse>(server.c_str(), cookie.c_str(), uid);
}

}  // namespace aud
