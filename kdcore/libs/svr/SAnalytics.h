// The server library's process-wide analytics hook: told of every connection that closes. The
// built-in implementation does nothing; a product may register its own (one at a time).

#pragma once

namespace rfb {
class ConnClose;
}  // namespace rfb

namespace svr {

class SConn;

class SAnalytics {
 public:
  virtual ~SAnalytics() = default;
  virtual void connectionClosed(SConn* conn, const rfb::ConnClose& reason) {}

  // The registered implementation, else the built-in one.
  static SAnalytics& get();
  // Only one may be registered; null unregisters.
  static void set(SAnalytics* impl);
};

}  // namespace svr
