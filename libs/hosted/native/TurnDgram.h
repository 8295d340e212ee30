// A datagram channel to one peer through a TURN allocation (RFC 5766 channels only). During the
// connectivity checks it binds one channel per remote candidate and sends to any of them; once a
// pair is chosen, connect keeps that one channel and the layers above use send. The TURN
// server's datagrams arrive through the TurnMux that owns the socket; peer datagrams go to the
// acceptor with their sender. Owner thread only: it lives on the thread of the mux's socket.

#pragma once

#include <hosted/native/StunMessage.h>
#include <hosted/native/TurnMux.h>

#include <io/Dgram.h>
#include <io/DgramSwitch.h>
#include <io/IpInfo.h>
#include <io/IpPacketAcceptor.h>

#include <plat/ConfigParameter.h>
#include <plat/MBuf.h>
#include <plat/OwnerThread.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <rdr/OutStream.h>
#include <rdr/PseudoRandomStream.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace hosted {

extern plat::IntParameter turnChannelRefreshIntervalSecs;
extern plat::IntParameter turnRefreshIntervalOverrideSecs;
extern plat::StringParameter turnSkipSubnets;

using TurnMuxPtr = plat::SharedPtr<TurnMux>;

// The first channel number; channel numbers are this plus the slot index.
constexpr uint16_t kTurnFirstChannel = 0x4000;
// Slots before "Too many TURN channels" (the last number is 0x7FFE).
constexpr int kTurnMaxChannels = 0x3FFF;
// The ChannelData header: channel number and length.
constexpr int kChannelDataHeader = 4;

// The channel number and application data of a ChannelData message (what follows the data is
// ignored); false when the datagram is shorter than its header or its length field says.
bool readChannelData(io::Packet datagram, uint16_t* number, io::Packet* data);
// Header and data, unpadded; rdr::OutStreamFull when out cannot hold them.
void writeChannelData(rdr::OutStream& out, uint16_t number, const io::PacketBufs& data);

class TurnDgram : public io::Dgram, private io::PacketAcceptor, private plat::Timer::Callback {
 public:
  class Channel;

  // The credentials are copied into buffers that are wiped when freed.
  TurnDgram(TurnMuxPtr mux, rdr::Span accessToken, const char* userName, rdr::Span macKey,
            int lifetimeSecs, io::IpInfo localEndpoint, io::IpInfo relayedAddress,
            int64_t bandwidth);
  // Gives the allocation up with a last Refresh of lifetime 0 while it is still held.
  ~TurnDgram() override;
  TurnDgram(const TurnDgram&) = delete;
  TurnDgram& operator=(const TurnDgram&) = delete;

  // Binds a channel to the peer unless it has one or lies in a skipped subnet.
  void createChannel(const io::IpInfo& peer);
  // Keeps only the peer's channel and fixes the mux socket to the TURN server.
  void connect(const io::IpInfo& peer);
  void sendTo(const io::PacketBufs& packet, const io::IpInfo& peer);
  void deleteChannel(uint16_t number);
  // The peer's channel, or null (or "No TURN channel for peer address %s").
  Channel* findChannel(const io::IpInfo& peer, bool throwIfMissing, bool addressOnly);

  void setAcceptor(io::IpPacketAcceptor* acceptor) { acceptor_ = acceptor; }
  // The token the connectivity checks carry for the relayed path.
  rdr::Span accessToken() const { return rdr::Span{accessToken_.size, accessToken_.buf}; }
  bool allocated() const { return allocated_; }
  bool connected() const { return connected_ != nullptr; }
  const io::IpInfo& relayedAddress() const { return relayedAddress_; }
  const io::IpInfo& serverAddress() const { return mux_->getServerAddress(); }
  // The allocation socket's own address (where the server's answer arrived).
  const io::IpInfo& localEndpoint() const { return localEndpoint_; }
  // What the reservation granted, in bytes per second; -1 for none.
  int64_t transferBandwidth() const { return bandwidth_; }
  // The TURN server's DNS name when it was given by name, else null.
  const char* serverName() const { return serverName_.c_str(); }
  void setServerName(const char* name) { serverName_ = plat::String(name); }
  int channelSlots() const { return int(channels_.size()); }

  // io::Dgram
  void send(const io::PacketBufs& bufs) override;
  io::Packet receive() override;
  void setHandler(io::DgramHandler* handler) override;
  const char* getPeerName() override;
  const char* getDescription() override { return peerDescription_.c_str(); }
  const char* getPeerAddress() override;
  const char* getLocalEndpoint() override { return localDescription_.c_str(); }
  int getMaxPayload() override;
  int getPayloadEstimate() override;
  void setPayloadEstimate(int n) override;
  int64_t getRtt() override;
  void setRtt(int64_t rtt) override;
  int64_t getBandwidth() override;

 private:
  friend class Channel;

  void packetReceived(io::Packet packet) override;
  void receiveError(const plat::Exception& e) override;
  bool timerFired(plat::Timer* timer) override;

  void addChannel(const io::IpInfo& peer);
  // Adds the credentials and the integrity, signs and sends to the TURN server.
  void sendRequest(StunMessage& message);
  void sendRefresh(bool retransmission, bool giveUp);
  void newTransactionId(uint8_t* id);
  void handleStunMessage(const StunMessage& message);
  void handleRefreshResponse(const StunMessage& message);
  void handleChannelBindResponse(const StunMessage& message);
  void handleChannelData(io::Packet packet);
  void handleDataIndication(const StunMessage& message);
  void deliver(io::Packet packet, const io::IpInfo& sender);
  void armRefresh(int lifetimeSecs);
  void lose(const char* reason);

  plat::OwnerThread owner_;
  TurnMuxPtr mux_;
  plat::SecureString userName_;
  plat::SecretBytes accessToken_;
  plat::SecretBytes macKey_;
  io::IpInfo localEndpoint_;
  io::IpInfo relayedAddress_;
  plat::String serverName_;
  plat::String localDescription_;
  plat::String peerDescription_;
  int64_t bandwidth_;
  io::IpPacketAcceptor* acceptor_ = nullptr;
  rdr::PseudoRandomStream random_{0, false};
  bool allocated_ = true;
  uint8_t refreshId_[kStunTransactionIdSize] = {};
  std::vector<std::unique_ptr<Channel>> channels_;
  Channel* connected_ = nullptr;
  StunRetransmit refreshRetransmit_;
  int refreshOverrideSecs_;
  plat::Timer refreshTimer_{this};
  plat::Timer refreshRetransmitTimer_{this};
};

// One channel: its number, its peer and the ChannelBind transactions that keep it bound.
class TurnDgram::Channel : private plat::Timer::Callback {
 public:
  Channel(TurnDgram* owner, uint16_t number, const io::IpInfo& peer);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  uint16_t number() const { return number_; }
  const io::IpInfo& peer() const { return peer_; }
  const uint8_t* bindId() const { return bindId_; }
  bool binding() const { return bindTimer_.isRunning(); }
  bool bound() const { return refreshTimer_.isRunning(); }

  // Deletes the channel (through the owner) when the retransmissions are used up.
  void sendChannelBind(bool retransmission);
  void bindSucceeded();
  // ChannelData to the TURN server; rdr::OutStreamFull past 1500 bytes.
  void send(const io::PacketBufs& packet);

 private:
  bool timerFired(plat::Timer* timer) override;

  TurnDgram* owner_;
  uint16_t number_;
  io::IpInfo peer_;
  uint8_t bindId_[kStunTransactionIdSize] = {};
  StunRetransmit retransmit_;
  int refreshSecs_;
  plat::Timer refreshTimer_{this};
  plat::Timer bindTimer_{this};
};

}  // namespace hosted
