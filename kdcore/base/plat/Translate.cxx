/*
 * Resolves translation keys to display text. An installed Translator, held in an atomic function
 * pointer, answers every lookup once it is set. Until then, or after it is reset to null,
 * translate falls back to the built-in English table and finally to the key itself. englishText
 * binary-searches that table, which a compile-time check keeps in key order.
 */
#include <plat/Translate.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

namespace plat {

namespace {

// One key paired with its English text; both are string literals that live for the whole program.
struct Entry {
  const char* key;
  const char* text;
};

// Sorted by key (strcmp order).
constexpr Entry kEnglish[] = {
    {"http_httpconnect_connection_type", "Direct TCP via HTTP CONNECT proxy %S"},
    {"http_proxy_param_proxyautoconfig", "URL of proxy auto-config (PAC) script"},
    {"http_proxyconfigparam_param_proxypassword",
     "The password to use to authenticate to a proxy server."},
    {"http_proxyconfigparam_param_proxyserver_win",
     "The URL of a proxy server, or alternatively \"<system>\" to use the desktop's proxy "
     "settings: the script named by ProxyAutoConfig, else the proxy environment variables "
     "(http_proxy, https_proxy, all_proxy, no_proxy)."},
    {"http_proxyconfigparam_param_proxyusername",
     "The user name with which to authenticate to a proxy server."},
    {"io_dscp_param", "Value to classify network traffic to provide Quality of Service."},
    {"io_error_eai_again", "Temporary name lookup failure"},
    {"io_error_eai_nodata", "The requested name does not have an IP address"},
    {"io_error_eai_noname", "No such host is known"},
    // Shown as a finished text: the catalogue's "%%" already reads as one percent sign.
    {"io_error_endpoint_badescape", "Invalid endpoint: incorrect % escape"},
    {"io_error_endpoint_badport", "Invalid endpoint: port not correctly specified"},
    {"io_error_endpoint_bracket", "Invalid endpoint: unmatched \"[\" in host"},
    {"io_error_endpoint_empty", "Invalid endpoint: empty host and/or port"},
    {"io_error_endpoint_general", "Invalid endpoint"},
    {"io_error_ip_nethostunreach", "No route to the host is known"},
    {"io_error_proxy_disconnected", "disconnected by proxy"},
    {"io_error_proxy_general", "Unable to connect via %1$S: %2$S"},
    {"io_error_tcp_conndropped", "The connection was refused during establishment"},
    {"io_error_tcp_connrefused", "The connection was refused by the computer"},
    {"io_error_tcp_connreset", "The connection was closed remotely"},
    {"io_error_tcp_timedout", "Timed out waiting for a response from the computer"},
    {"io_param_blacklist_threshold",
     "The number of unsuccessful authentication attempts that can be made before a particular "
     "connecting device is blacklisted for a timeout period."},
    {"io_param_blacklist_timeout",
     "The initial number of seconds during which connections from a blacklisted device are "
     "rejected before the connecting user can attempt to authenticate again."},
    {"io_proxy_connection_desc", "Direct TCP via proxy settings"},
    {"io_socks5_connection_type", "Direct TCP via SOCKS5 proxy %S"},
    {"io_tcp_connection_type", "Direct TCP"},
    {"io_udp_connection_type", "Direct UDP"},
    {"loc_param_locale",
     "Locale to use. Specify one of en_US, de_DE, es_ES, fr_FR, or pt_BR, or leave empty to "
     "select the user or system locale as appropriate."},
    {"plat_bad_argument", "Bad argument '%S'."},
    {"plat_configuration_global_params", "Global parameters"},
    {"plat_configuration_help_default", "default"},
    {"plat_configuration_log_dests_title", "Log destinations:"},
    {"plat_configuration_log_names_title", "Log names:"},
    {"plat_configuration_option_usage_only", "Options are parameters."},
    {"plat_configuration_option_usage_with_extra",
     "Options are parameters, and also the following:"},
    {"plat_configuration_param_usage",
     "Parameters can be turned on with -<param> or off with -<param>=0\n"
     "Values can be specified as -<param> <value>\n"
     "Other valid forms are <param>=<value> -<param>=<value> --<param>=<value>\n"
     "Names are case-insensitive.  Valid parameters are listed below."},
    {"plat_missing_argument", "Missing argument to '%S'."},
    {"plat_param_log", "Record events in the format <log>:<target>:<level>[,...]."},
    {"plat_param_log_keep_days", "Keep log files for X days."},
    {"plat_param_logdir",
     "Directory in which to store log output directed to file. $LOCALAPPDATA in it is the user's "
     "XDG data folder ($XDG_DATA_HOME, else ~/.local/share)."},
    {"plat_param_logfile", "File in which to store log output directed to file."},
    {"plat_press_return_to_continue", "Press Enter/Return key to continue"},
    {"plat_run_with_help", "Run with -help for usage."},
    {"plat_string_too_long", "String too long"},
    {"plat_this_program_not_directly", "This program is not intended to be run directly."},
    {"plat_usage_help", "Provide [advanced] usage information."},
    {"plat_usage_label", "Usage:"},
};

// Fails the build when an entry is added out of order, because englishText's lower_bound needs the
// table sorted. std::string_view comparison orders these keys as strcmp does, and strcmp is what
// the lookup compares by.
static_assert(std::is_sorted(std::begin(kEnglish), std::end(kEnglish),
                             [](const Entry& a, const Entry& b) {
                               return std::string_view(a.key) < std::string_view(b.key);
                             }));

// Atomic so that a translator installed by one thread is seen by lookups on other threads without
// a lock; null means no translator is installed.
std::atomic<Translator> installed{nullptr};

}  // namespace

// Takes effect for the next translate call on any thread; null brings back the built-in table.
void setTranslator(Translator translator) {
  installed.store(translator);
}

const char* englishText(const char* key) {
  if (!key) return nullptr;
  // lower_bound finds the first entry whose key is not below key; the equality test then rejects a
  // near miss. E.g. "io_error" lands on "io_error_eai_again" and yields null.
  auto it =
      std::lower_bound(std::begin(kEnglish), std::end(kEnglish), key,
                       [](const Entry& e, const char* k) { return std::strcmp(e.key, k) < 0; });
  return it != std::end(kEnglish) && std::strcmp(it->key, key) == 0 ? it->text : nullptr;
}

const char* translate(const char* key, bool raw, const char* file, int line) {
  // An installed translator answers alone, even for keys its catalogue lacks, so the English table
  // is not consulted then; file, line and raw are passed on unchanged in the translator's
  // parameter order.
  if (Translator t = installed.load()) return t(key, file, line, raw);
  const char* text = englishText(key);
  // Without a translator, an unknown key is returned as the text itself, so a non-null key always
  // yields a non-null string.
  return text ? text : key;
}

}  // namespace plat
