// The sound of this machine through the desktop's sound server (PulseAudio, or PipeWire's
// PulseAudio socket): by default what the default sink plays, recorded from its monitor source;
// with AudioCaptureOutput off, an input source. A capture runs libpulse's loop on a thread of its
// own, which fills a buffer; the capture's owner thread drains it on a poll timer and makes every
// call to the consumer. A change of the server's default sink (when no device is named) or the
// end of the stream fails the capture, and its retryer builds the next one.

#pragma once

#include <rtp/AudioSource.h>

#include <plat/String.h>

#include <sys/types.h>
#include <unistd.h>

#include <memory>

namespace aud {

class AudioSourcePulse : public AudioSourceWithParams {
 public:
  // server: a libpulse server string ("unix:/path"), empty for the process's own sound server;
  // cookie: the file of the authentication cookie, empty for libpulse's own choice; it is read
  // only while it is a regular file of cookieOwner.
  explicit AudioSourcePulse(const char* server = "", const char* cookie = "",
                            uid_t cookieOwner = geteuid());

  std::unique_ptr<AudioCapture> createCapture(AudioCaptureCallback* consumer, int targetMs,
                                              int maxMs, const char* displayName) override;

  const char* server() const { return server_.c_str(); }

  // The console user's sound server, for a server that runs as root: the user's socket and
  // cookie.
  static std::unique_ptr<AudioSourcePulse> forUser(uid_t uid);

 private:
  const plat::String server_;
  const plat::String cookie_;
  const uid_t cookieOwner_;
};

}  // namespace aud
