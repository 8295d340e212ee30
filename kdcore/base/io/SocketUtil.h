// The free functions every socket is made and tuned with. Sockets are descriptors carried as
// int; -1 means none. Every socket is created close-on-exec, so no child process inherits one.
// Failures throw plat::SystemException with the errno value; functions that create a socket
// close it before throwing. Callable from any thread.

#pragma once

namespace io {
class IpInfo;
}

namespace os {

// Kept for the callers' symmetry with systems that need a start-up; nothing to do here.
inline void initWinsock() {}

// A close-on-exec socket, or -1 with errno set.
int createSocket(int family, int type, int protocol);
// Throws "setBlocking".
void setBlocking(int socket, bool blocking);
// Only disabling inheritance is supported (enabling is a fatal assertion). On failure with
// closeOnFail the socket is closed and errno kept. Returns success.
bool setInheritable(int socket, bool enable, bool closeOnFail);
// Throws "setInheritable".
void setInheritableOrThrow(int socket, bool enable, bool closeOnFail);
bool isInheritable(int fd);

// A socket of the address's family connected (or, unless blocking, connecting) to address.
// Throws "socket", "setBlocking" or "connect".
int openConnectedSocket(const io::IpInfo& address, int type, bool blocking);
// The connect step of openConnectedSocket on an existing socket; an interrupted or pending
// connect is success.
void connectSocket(int socket, const io::IpInfo& address, int type);
// A socket bound to address. Throws "socket" or "bind".
int openBoundSocket(const io::IpInfo& address, int type);
// The next waiting connection, close-on-exec; -1 when none is waiting or it was reset before
// it was taken. Throws "accept".
int acceptSocket(int listening);
// A second close-on-exec descriptor of the socket. Throws "dup".
int duplicateSocket(int socket);

// Raises SO_RCVBUF or SO_SNDBUF (option) to at least wanted, as far as the system allows, and
// returns the size in effect (as the system reports it). Never lowers it. Throws
// "getsockopt(<name>)" or "setsockopt(<name>)".
int setSocketBufferSize(int socket, int wanted, int option, const char* name);
int setReceiveBufferSize(int socket, int wanted);
int setSendBufferSize(int socket, int wanted);

// Datagrams larger than the path MTU are reported (probe: sent unfragmented for probing)
// instead of fragmented. False when the option could not be set or the family is not IP.
bool setMtuDiscovery(int socket, int family, bool probe);

// The DSCP code point that applySocketQos marks sockets with (0: none).
void setSocketDscp(int value);
// Marks the socket's traffic with the DSCP value, when one is set; failures are logged.
// destination is unused here (kept for callers that know it).
void applySocketQos(int socket, const io::IpInfo* destination);
void applySocketQosIfOpen(int socket);

}  // namespace os
