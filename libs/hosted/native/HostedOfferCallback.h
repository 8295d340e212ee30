// The application's hook into every cloud connection: when an attempt begins it puts its own
// data into the offer the broker carries to the peer, and when the connection is made it reads
// the peer's. Main thread only.

#pragma once

#include <plat/Exception.h>

#include <rdr/Span.h>

namespace io {
class Io;
}

namespace hosted {

// The cloud connection's side of the exchange, through which the application answers.
class HostedAppDataCallback {
 public:
  // This side's application data; the callee copies it.
  virtual void applicationData(rdr::Span data) = 0;
  // The application refuses the connection.
  virtual void applicationDataFailed(const plat::Exception& error) = 0;
  // The application's callback is going: it is not to be called any more.
  virtual void offerCallbackGone() = 0;
  virtual ~HostedAppDataCallback() = default;
};

class HostedOfferCallback {
 public:
  // A connection attempt begins; the answer comes through offer, now or later.
  virtual void offerCreated(HostedAppDataCallback* offer) = 0;
  // The connection is made. Throws when the peer's data is refused.
  virtual void offerAnswered(HostedAppDataCallback* offer, io::Io* connection,
                             rdr::Span peerData) = 0;
  // The attempt or connection has ended.
  virtual void offerRemoved(HostedAppDataCallback* offer) = 0;
  virtual ~HostedOfferCallback() = default;
};

}  // namespace hosted
