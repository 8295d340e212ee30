/*
 * Gives each thread a message source: the one it installed, else its own MsgQueue, made on first
 * use. The queue is a deque under a mutex, and its event is set when a post finds it empty and
 * reset when the last message is taken, so polling its descriptor wakes while messages wait.
 */
#include <plat/MsgQueue.h>

#include <poll.h>

namespace plat {

namespace {

thread_local MsgSource* tlsInstalled = nullptr;
thread_local std::shared_ptr<MsgQueue> tlsQueue;

}  // namespace

void MsgSource::dispatchMessage(const Msg& msg) {
  if (msg.target) msg.target->handleMsg(msg);
}

MsgSource& MsgSource::current() {
  if (tlsInstalled) return *tlsInstalled;
  return *MsgQueue::forThread();
}

void MsgSource::install(MsgSource* source) {
  tlsInstalled = source;
}

std::shared_ptr<MsgQueue> MsgQueue::forThread() {
  if (!tlsQueue) tlsQueue = std::make_shared<MsgQueue>();
  return tlsQueue;
}

MsgQueue::MsgQueue() = default;

void MsgQueue::post(const Msg& msg) {
  std::lock_guard<std::mutex> l(lock_);
  msgs_.push_back(msg);
  if (msgs_.size() == 1) waiting_.set();
}

void MsgQueue::postQuit(int exitCode) {
  Msg msg;
  msg.message = Msg::kQuit;
  msg.wParam = exitCode;
  post(msg);
}

bool MsgQueue::takeMessage(Msg* msg) {
  std::lock_guard<std::mutex> l(lock_);
  if (msgs_.empty()) return false;
  *msg = msgs_.front();
  msgs_.pop_front();
  if (msgs_.empty()) waiting_.reset();
  return true;
}

// The time-out is left as it is.
void MsgQueue::prepareWait(std::vector<pollfd>& fds, int* timeoutMs) {
  fds.push_back({waiting_.fd(), POLLIN, 0});
}

}  // namespace plat
