/*
 * Defines the settings declared in the header as namespace-scope objects. Each is built from a
 * name, a description or localisation key, and a default; integer settings also take a lower and
 * an upper bound as their last two arguments. Within this translation unit they are constructed in
 * declaration order. That is why each helper that takes a setting by address (a change listener
 * holder, a thread-safe getter, an alias) is declared after the setting it wraps.
 */
#include <plat/BaseParameters.h>

#include <plat/LogSrc.h>

namespace plat::params {

namespace {

// The upper bound of settings with no practical limit. Paired with a lower bound of 0, a setting
// accepts any non-negative int.
constexpr int kMaxInt = INT_MAX;

// The names ProxyType accepts, ended by nullptr. The empty first entry makes ProxyType's default
// "" one of the listed values.
const char* proxyTypes[] = {"", "httpconnect", "socks", nullptr};

}  // namespace

// Construction order is declaration order; the listeners follow what they listen to.

StringParameter log("Log", LocKey{"plat_param_log"}, "");

namespace {
LogParameterChangedCallback logListener;
// Takes both log and logListener by address, so it must follow both. Declared earlier, it would be
// handed objects whose constructors have not yet run.
ConfigParameter::CallbackHolder logListenerHolder(&log, &logListener);
}  // namespace

StringParameter locale("Locale", LocKey{"loc_param_locale"}, "");
BoolParameter compactLog("CompactLog",
                         "Whether to produce more compact logging lines for readability.  Also "
                         "produces times in local timezone instead of UTC",
                         false, true);
StringParameter logDir("LogDir", LocKey{"plat_param_logdir"}, "");
StringParameter logFile("LogFile", LocKey{"plat_param_logfile"}, "");
IntParameter logKeepDays("LogKeepDays", LocKey{"plat_param_log_keep_days"}, 30, false, nullptr, 0,
                         kMaxInt);
BoolParameter badUtf8Assert("_BadUtf8Assert",
                            "Make bad UTF-8 cause an assertion failure for debugging", false, true);
// Takes badUtf8Assert by address, so it must stay declared after it.
ThreadSafeParamGetter<bool> badUtf8AssertGetter(&badUtf8Assert);
// Allows 1 to 32 units per mm. The default 4 rounds 96 / 25.4 ≈ 3.78.
IntParameter ppmm("ppmm", "Physical display units per mm.", 4, true, nullptr, 1, 32);
IntParameter textSizeFactor("TextSizeFactor",
                            "Factor for text size on this system, normal being 100", 100, true,
                            nullptr, 1, 1000);
// Default 1, the only bit the description gives a meaning to. The range admits any non-negative
// int.
IntParameter createProcessWithLogonFlags(
    "CreateProcessWithLogonFlags",
    "Flags for programs started as another account with its password, in a PAM session of "
    "their own: 1 gives them that account's environment (its home, shell and path) rather than "
    "this program's. Other bits do nothing here.",
    1, true, nullptr, 0, kMaxInt);
StringParameter proxyServer("ProxyServer", LocKey{"http_proxyconfigparam_param_proxyserver_win"},
                            "<system>");
StringParameter proxyUserName("ProxyUserName", LocKey{"http_proxyconfigparam_param_proxyusername"},
                              "");
// Starts as an empty binary value; kSecretAttribute marks it as a secret.
BinaryParameter proxyPassword("ProxyPassword", LocKey{"http_proxyconfigparam_param_proxypassword"},
                              MBuf<unsigned char>(), false, nullptr, kSecretAttribute);
// Default "", the first entry of proxyTypes.
EnumParameter proxyType("ProxyType",
                        "Whether the proxy server is an HTTP (httpconnect) or a SOCKS5 (socks) "
                        "proxy server. Deprecated; specify the scheme using ProxyServer instead.",
                        "", proxyTypes, true);
StringParameter productUri("_ProductUri", "", "");
IntParameter udpLossRate("_UdpLossRate", "", 0, true, nullptr, 0, 100);
// The default is the top of the range 100 to INT_MAX, so it is the largest value allowed.
IntParameter udpMtu("_UdpMtu", "", kMaxInt, true, nullptr, 100, kMaxInt);
// The receive default of 1536000 bytes is twice the send default of 768000 below. Both settings
// require at least 1500.
IntParameter udpRcvBuf("UdpRcvBuf", "The size in bytes to request for UDP socket receive buffers",
                       1536000, true, nullptr, 1500, kMaxInt);
IntParameter udpSndBuf("UdpSndBuf", "The size in bytes to request for UDP socket send buffers",
                       768000, true, nullptr, 1500, kMaxInt);
IntParameter dgramBatchSize("DgramBatchSize",
                            "The maximum number of datagrams to process from one peer before "
                            "yielding",
                            20, true, nullptr, 1, 10000);
// The default 134217728 is 128 × 1048576 bytes, 128 MiB. The minimum is 16 KiB.
IntParameter maxOutBufferSize(
    "MaxOutBufferSize",
    "The maximum number of bytes to buffer internally when writing to slow connections.  Larger "
    "values improve concurrency, smaller values reduce memory usage.  Changes to this setting "
    "affect new connections only.",
    134217728, true, nullptr, 16384, kMaxInt);
BoolParameter simpleRegions("SimpleRegions",
                            "Whether to try to simplify update regions containing blocks of "
                            "solid colour which haven't actually changed",
                            false, true);
// Takes simpleRegions by address, so it must stay declared after it.
ThreadSafeParamGetter<bool> simpleRegionsGetter(&simpleRegions);
IntParameter blacklistThreshold("BlacklistThreshold", LocKey{"io_param_blacklist_threshold"}, 5,
                                false, nullptr, 0, kMaxInt);
// The lower bound is 1, where the threshold's is 0, so the timeout cannot be set to zero.
IntParameter blacklistTimeout("BlacklistTimeout", LocKey{"io_param_blacklist_timeout"}, 10, false,
                              nullptr, 1, kMaxInt);
BoolParameter wakeDisplay("WakeDisplay",
                          "Wakes the display on connection and whenever a mouse or key event is "
                          "received",
                          true, true);
StringParameter vkMap(
    "VkMap",
    "Comma-separated list of keysyms to add to or change in the table of keys that type no "
    "character, each a hexadecimal keysym followed by : and the hexadecimal code of its key in "
    "that table (numbered as Windows numbers its virtual keys, 0x100 added for an extended "
    "key). A keysym of the table that a viewer sends is pressed as a key rather than typed as a "
    "character: the display's key for it, else the key of the keysym the table gives for that "
    "code, else a spare key. This program's windows know such keys by these codes in their "
    "shortcuts.",
    "", true);
StringParameter deadKeyFile("DeadKeyFile", "File containing dead key information", "", true);
IntParameter trackWindowsRefreshInterval("_TrackWindowsRefreshInterval", "", 100, false, nullptr, 0,
                                         kMaxInt);
IntParameter quantaInCwnd("_QuantaInCwnd", "", 3, true, nullptr, 0, 100);
IntParameter cwndMinRtprop("_CwndMinRtprop", "", 40000, true, nullptr, 0, 1000000);
IntParameter cwndMaxBurstAllowance("_CwndMaxBurstAllowance", "", 187500, true, nullptr, 0, kMaxInt);
IntParameter rtpropFilterLen("_RtpropFilterLen", "", 11, true, nullptr, 2, kMaxInt);
// Allows 512 to 8192 bits, with a default of 2048.
IntParameter rsaModulusBits("RsaModulusBits",
                            "Total number of bits to use when generating public and private keys",
                            2048, true, nullptr, 512, 8192);

namespace {
// Constructed after rsaModulusBits, so the old name refers to a parameter that already exists.
ParameterAlias rsaModulusBitsAlias("RSA_Modulus_Bits", &rsaModulusBits);
}  // namespace

BoolParameter httpHarDump("_HttpHarDump", "", false, true);
BoolParameter noRelaunch("_noRelaunch", "Don't attempt to relaunch via UAC prompt.", false, true);
BoolParameter fromGui("_FromGui", "", false, true);
BoolParameter missingDomainNull("_MissingDomainNull", "", true, false);
StringParameter proxyAutoConfig("ProxyAutoConfig", LocKey{"http_proxy_param_proxyautoconfig"}, "");
// Default 2. By the description, only zero against nonzero makes a difference.
IntParameter checkWithLogonUserType(
    "CheckWithLogonUserType",
    "Whether a failed start of a program as another account with its password is followed by "
    "a check of the password through PAM, so that a wrong one is reported as such: zero skips "
    "the check, any other number makes it (which number makes no difference here).",
    2, true, nullptr, 0, kMaxInt);
// Default 60 seconds; the upper bound is INT_MAX.
IntParameter lazyFlushTimeout("LazyFlushTimeout",
                              "Maximum number of seconds for which attempts should be made to "
                              "flush data to an unresponsive client (maximum 49 days)",
                              60, true, nullptr, 0, kMaxInt);
// The three MTU settings share the range 200 to 1500. Their defaults, 500 ≤ 1200 ≤ 1500, place the
// fallback inside [SctpMinMtu, SctpMaxMtu] as shipped.
IntParameter sctpMinMtu("SctpMinMtu",
                        "The minimum packet size (in bytes) to try when performing path MTU "
                        "detection.",
                        500, true, nullptr, 200, 1500);
IntParameter sctpMaxMtu("SctpMaxMtu",
                        "The maximum packet size (in bytes) to try when performing path MTU "
                        "detection.",
                        1500, true, nullptr, 200, 1500);
IntParameter sctpFallbackMtu("SctpFallbackMtu",
                             "The MTU (in bytes) to use on platforms where MTU path detection is "
                             "not supported. This is clamped to the range [SctpMinMtu, "
                             "SctpMaxMtu].",
                             1200, true, nullptr, 200, 1500);
// The default 1073741824 is 1024³ bytes, 1 GiB.
IntParameter httpMaxResourceSize("_HttpMaxResourceSize", "", 1073741824, false, nullptr, 0,
                                 kMaxInt);
BoolParameter lppDebug("_lppDebug", "", false, false);
// Allows levels 0 to 3, with 0 as the default.
IntParameter sctpLogging("_SctpLogging", "", 0, true, nullptr, 0, 3);

}  // namespace plat::params
