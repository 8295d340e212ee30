// The settings of the base libraries (platform, localisation, operating-system services, I/O,
// HTTP, streams, cryptography). They are declared together, in the platform library, so that
// every process lists and accepts all of them whatever it links; each names its reader.

#pragma once

#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>

namespace plat::params {

// Logging: the setting, its destinations and files.
extern StringParameter log;
extern BoolParameter compactLog;
extern StringParameter logDir;
extern StringParameter logFile;
extern IntParameter logKeepDays;
// Localisation: the locale to use (empty: the user's or the system's).
extern StringParameter locale;
// Turns plat::BadUtf8 into a fatal assertion; read from any thread through the getter.
extern BoolParameter badUtf8Assert;
extern ThreadSafeParamGetter<bool> badUtf8AssertGetter;
// Display and text scaling of the user interface. ppmm starts at 4 (96 dpi): the user-interface
// back-end sets the screen's value at priority 0 once it has a display.
extern IntParameter ppmm;
extern IntParameter textSizeFactor;
// Launching processes as another user.
extern IntParameter createProcessWithLogonFlags;
extern IntParameter checkWithLogonUserType;
extern BoolParameter noRelaunch;
extern BoolParameter fromGui;
extern BoolParameter missingDomainNull;
extern BoolParameter lppDebug;
// Proxies. The password is secret: no listing shows it.
extern StringParameter proxyServer;
extern StringParameter proxyUserName;
extern BinaryParameter proxyPassword;
extern EnumParameter proxyType;
extern StringParameter proxyAutoConfig;
// The product's service address, set by the product start-up.
extern StringParameter productUri;
// Datagrams and sockets.
extern IntParameter udpLossRate;
extern IntParameter udpMtu;
extern IntParameter udpRcvBuf;
extern IntParameter udpSndBuf;
extern IntParameter dgramBatchSize;
extern IntParameter maxOutBufferSize;
extern IntParameter lazyFlushTimeout;
// The pixel model and the desktop; frame comparison reads SimpleRegions from any thread.
extern BoolParameter simpleRegions;
extern ThreadSafeParamGetter<bool> simpleRegionsGetter;
extern BoolParameter wakeDisplay;
extern StringParameter vkMap;
extern StringParameter deadKeyFile;
extern IntParameter trackWindowsRefreshInterval;
// The connection blacklist.
extern IntParameter blacklistThreshold;
extern IntParameter blacklistTimeout;
// SCTP and its BBR congestion model.
extern IntParameter quantaInCwnd;
extern IntParameter cwndMinRtprop;
extern IntParameter cwndMaxBurstAllowance;
extern IntParameter rtpropFilterLen;
extern IntParameter sctpMinMtu;
extern IntParameter sctpMaxMtu;
extern IntParameter sctpFallbackMtu;
extern IntParameter sctpLogging;
// RSA key generation; "RSA_Modulus_Bits" is an alias of it.
extern IntParameter rsaModulusBits;
// The HTTP client.
extern BoolParameter httpHarDump;
extern IntParameter httpMaxResourceSize;

}  // namespace plat::params
