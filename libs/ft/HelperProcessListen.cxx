/*
 * Drives one listen, verify and hand-over cycle at a time. listen() opens a single-instance pipe
 * under a random number and starts the verify timer. accept() moves the first connection into ipc,
 * and ipcDataReady() checks the nonce and passes the detached Io to the target. timerFired() or
 * stop() clear whatever remains. The listener, the pending connection in ipc and the timer are the
 * shared state that each step tidies.
 */
#include <ft/HelperProcessListen.h>

#include <crypto/RandomStream.h>
#include <os/NamedPipe.h>
#include <os/PipePair.h>

#include <rdr/InStream.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>

namespace ft {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("HelperProcessListen");
  return log;
}

}  // namespace

HelperProcessListen::HelperProcessListen(Callback* cb_, io::IoAcceptor* target_,
                                         const char* pipeBaseName)
    : ipc(pipeBaseName, this, false), cb(cb_), target(target_) {}

HelperProcessListen::~HelperProcessListen() {
  timer.stop();
  listener.reset();
}

void HelperProcessListen::listen() {
  owner.check("HelperProcessListen::listen");
  // Calling again while listening or pending does nothing, so the nonce already given out stays
  // valid.
  if (ipc.io() || listener) return;
  uint32_t pipeNo;
  {
    crypto::RandomStream random;
    nonce = random.readU64();
    // The mask keeps the pipe number to 31 bits: 0xFFFFFFFF becomes 0x7FFFFFFF.
    pipeNo = random.readU32() & 0x7fffffffu;
  }
  os::PipeServerParams params;
  params.name = plat::String(os::makeObjectName(ipc.name(), nullptr, nullptr, pipeNo).c_str());
  params.instances = 1;
  params.relisten = false;
  listener = std::make_unique<os::NamedPipeListener>(std::move(params));
  listener->setAcceptor(this);
  vlog().debug("listening on %s", listener->name());
  cb->pipeListening(listener->name(), nonce);
  timer.start(kVerifyTimeoutMs);
}

void HelperProcessListen::stop() {
  owner.check("HelperProcessListen::stop");
  timer.stop();
  listener.reset();
  ipc.close();
}

void HelperProcessListen::accept(io::Io* io) {
  // At most one connection per listen: the channel's name is spent.
  listener.reset();
  // A connection arriving while one is pending is shut down, not swapped in.
  if (ipc.io()) {
    io->shutdown(false, false);
    return;
  }
  ipc.accept(io);
}

void HelperProcessListen::ipcDataReady(io::Ipc& from) {
  rdr::InStream* in = from.in();
  if (!in) return;
  const uint64_t received = in->readU64();
  if (received != nonce) throw plat::Exception("invalid nonce");
  // What followed the nonce stays buffered for the target.
  in->setCheckpoint();
  io::Io* io = from.detachIo();
  timer.stop();
  vlog().debug("peer verified");
  target->accept(io);
}

void HelperProcessListen::ipcClosed(io::Ipc&) {
  vlog().info("pending connection closed");
  cb->pipeClosed();
}

bool HelperProcessListen::timerFired(plat::Timer*) {
  if (listener || ipc.io()) vlog().info("no verified peer within %d ms", kVerifyTimeoutMs);
  listener.reset();
  ipc.close();
  return false;
}

}  // namespace ft
