/*
 * Defines the server's connection, update and input settings as named parameter objects that other
 * code reads through ServerParams.h. Each one has a setting name, a description key, a default,
 * and, for integers, a range of 0 to INT_MAX. The description keys resolve through the
 * translations that gTexts registers. Settings whose names begin with '_' have an empty
 * description.
 */
#include <svr/ServerParams.h>

#include <svr/SvrTexts.h>

#include <climits>

namespace svr::params {

namespace {

// Namespace-scope objects in one file are initialised in order of definition, so this call runs
// before the parameters below are constructed. The returned value itself is never read.
[[maybe_unused]] const int gTexts = registerTranslations();

// The nullptr ends the list of choices. The default "Viewer" of serverPreferredEncoding is its
// first entry.
const char* kEncodings[] = {"Viewer",  "JPEG", "ZRLE", "ZRLE2", "TRLE",
                            "Hextile", "Raw",  "JRLE", nullptr};

}  // namespace

// The authentication window defaults to 900 seconds, and 0 is the lowest value accepted.
plat::IntParameter authTimeout("AuthTimeout", plat::LocKey{"svr_param_sconn_authtimeout"}, 900,
                               false, nullptr, 0, INT_MAX);
// An idle connection is closed after 3600 seconds by default.
plat::IntParameter idleTimeout("IdleTimeout", plat::LocKey{"svr_param_sconn_idletimeout"}, 3600,
                               false, nullptr, 0, INT_MAX);
// The default of 0 means a connection has no overall time limit.
plat::IntParameter connTimeout("ConnTimeout", plat::LocKey{"svr_param_sconn_conntimeout"}, 0, false,
                               nullptr, 0, INT_MAX);
plat::BoolParameter alwaysShared("AlwaysShared", plat::LocKey{"svr_param_sconn_alwaysshared"},
                                 false);
plat::BoolParameter neverShared("NeverShared", plat::LocKey{"svr_param_sconn_nevershared"}, false);
plat::BoolParameter disconnectClients("DisconnectClients",
                                      plat::LocKey{"svr_param_sconn_disconnectclients"}, true);
// A keep-alive message goes every 60 seconds by default.
plat::IntParameter keepAliveInterval("KeepAliveInterval",
                                     plat::LocKey{"svr_param_sconn_keepaliveinterval"}, 60, true,
                                     nullptr, 0, INT_MAX);
plat::IntParameter keepAliveResponseTimeout("KeepAliveResponseTimeout",
                                            plat::LocKey{
                                                "svr_param_sconn_keepaliveresponsetimeout"},
                                            60, true, nullptr, 0, INT_MAX);

plat::BoolParameter compareFB("CompareFB", plat::LocKey{"svr_param_comparefb"}, true);
// The default is 33 milliseconds. The empty description keeps this setting out of the translated
// texts.
plat::IntParameter flushLostRegionTimeout("_FlushLostRegionTimeout", "", 33, true, nullptr, 0,
                                          INT_MAX);
plat::BoolParameter earlyFburHack("_EarlyFburHack", "", false);
plat::BoolParameter debugUpdates("_SConnDebugUpdates", "", false);

plat::BoolParameter acceptKeyEvents("AcceptKeyEvents", plat::LocKey{"svr_param_accept_keyevents"},
                                    true);
plat::BoolParameter acceptPointerEvents("AcceptPointerEvents",
                                        plat::LocKey{"svr_param_accept_pointerevents"}, true);
plat::BoolParameter acceptCutText("AcceptCutText", plat::LocKey{"svr_param_accept_cuttext"}, true);
plat::BoolParameter sendCutText("SendCutText", plat::LocKey{"svr_param_send_cuttext"}, true);
plat::EnumParameter serverPreferredEncoding("ServerPreferredEncoding",
                                            plat::LocKey{"svr_param_sconn_serverpreferredencoding"},
                                            "Viewer", kEncodings);
// In milliseconds, per its description text. The default of 0 gives local input no priority
// period.
plat::IntParameter localInputPriorityTime("LocalInputPriorityTime",
                                          plat::LocKey{"svr_param_sconn_localinputprioritytime"}, 0,
                                          true, nullptr, 0, INT_MAX);

}  // namespace svr::params
