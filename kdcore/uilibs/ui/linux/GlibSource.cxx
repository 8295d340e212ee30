/*
 * Drives GLib's default main context from the thread's own loop: prepareWait runs prepare and
 * query and appends GLib's descriptors, checkWait copies back their poll results and runs check,
 * and takeMessage turns a positive check into one kDispatch message that handleMsg dispatches.
 */
#include <ui/linux/GlibSource.h>

#include <plat/Assertion.h>

#include <glib.h>
#include <poll.h>

#include <algorithm>

namespace ui {

// fds_ is passed to GLib as GPollFD, so both layouts must match.
static_assert(sizeof(GPollFD) == sizeof(pollfd) && offsetof(GPollFD, fd) == offsetof(pollfd, fd) &&
              offsetof(GPollFD, revents) == offsetof(pollfd, revents));

GlibSource::GlibSource()
    : context_(g_main_context_ref(g_main_context_default())), queue_(plat::MsgQueue::forThread()) {
  // Acquiring the context makes this thread its owner until the destructor releases it.
  PLAT_ASSERT_MSG(g_main_context_acquire(context_),
                  "GLib's main context belongs to another thread");
  fds_.resize(8);
}

GlibSource::~GlibSource() {
  g_main_context_release(context_);
  g_main_context_unref(context_);
}

bool GlibSource::takeMessage(plat::Msg* msg) {
  if (queue_->takeMessage(msg)) return true;
  // Descriptors kept the loop busy for a whole turn since GLib last looked.
  if (!ready_ && ++turnsSinceCheck_ >= 2) pollWithoutWaiting();
  if (!ready_) return false;
  ready_ = false;
  turnsSinceCheck_ = 0;
  *msg = plat::Msg();
  msg->message = kDispatch;
  msg->target = this;
  return true;
}

int GlibSource::prepare() {
  g_main_context_prepare(context_, &priority_);
  int timeout = -1;
  for (;;) {
    // query returns how many descriptors it needs; when fds_ is too small, it grows and the query
    // is repeated.
    count_ =
        g_main_context_query(context_, priority_, &timeout, reinterpret_cast<GPollFD*>(fds_.data()),
                             static_cast<int>(fds_.size()));
    if (count_ <= static_cast<int>(fds_.size())) break;
    fds_.resize(count_);
  }
  prepared_ = true;
  return timeout;
}

void GlibSource::check() {
  ready_ =
      g_main_context_check(context_, priority_, reinterpret_cast<GPollFD*>(fds_.data()), count_);
  prepared_ = false;
  turnsSinceCheck_ = 0;
}

void GlibSource::prepareWait(std::vector<pollfd>& fds, int* timeoutMs) {
  queue_->prepareWait(fds, timeoutMs);
  if (ready_) {
    // A round is due that the loop has not taken yet: take it first.
    *timeoutMs = 0;
    return;
  }
  int timeout = prepare();
  // Where GLib's entries begin in the shared array, so checkWait can find them.
  firstFd_ = fds.size();
  for (int i = 0; i < count_; ++i)
    fds.push_back({fds_[i].fd, fds_[i].events, 0});
  // The shorter of the two timeouts wins, with -1 meaning none.
  if (timeout >= 0 && (*timeoutMs < 0 || timeout < *timeoutMs)) *timeoutMs = timeout;
}

void GlibSource::checkWait(const std::vector<pollfd>& fds, size_t) {
  // Skipped when prepareWait returned early because a dispatch was already due.
  if (!prepared_) return;
  for (int i = 0; i < count_; ++i)
    fds_[i].revents = firstFd_ + i < fds.size() ? fds[firstFd_ + i].revents : 0;
  check();
}

void GlibSource::pollWithoutWaiting() {
  prepare();
  for (int i = 0; i < count_; ++i)
    fds_[i].revents = 0;
  // A zero timeout: only current readiness is collected before check.
  if (count_) ::poll(fds_.data(), count_, 0);
  check();
}

void GlibSource::handleMsg(const plat::Msg&) {
  g_main_context_dispatch(context_);
}

}  // namespace ui
