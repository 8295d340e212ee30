/*
 * Holds the http library's translated texts and adds them to the localisation catalogue. Each row
 * of the one table gives a key and then the same text in English, German, Spanish, French and
 * Portuguese. registerTranslations hands the whole table to loc::addTexts on its first call and
 * does nothing on later ones, so any number of callers may ask for it.
 */
#include <http/HttpTexts.h>

#include <loc/Localize.h>

namespace http {

namespace {

// Every row keeps the column order key, English, German, Spanish, French, Portuguese. The first
// row's %S appears in all five texts, so whichever one is chosen takes the same argument. The
// three ProxyServer rows, told apart by their _mac, _unix and _win suffixes, keep "<system>"
// untranslated in every language because it is the literal value ProxyConfig::kSystem that the
// setting accepts.
constexpr loc::TextRow kTexts[] = {
    {"http_httpconnect_connection_type", "Direct TCP via HTTP CONNECT proxy %S",
     "Direkte TCP-Verbindung über HTTP-CONNECT-Proxy %S",
     "TCP directo mediante proxy HTTP CONNECT %S", "TCP direct via le proxy HTTP CONNECT %S",
     "TCP direto via proxy HTTP CONNECT %S"},
    {"http_proxy_param_proxyautoconfig", "URL of proxy auto-config (PAC) script",
     "URL des Skripts zur automatischen Proxykonfiguration (PAC)",
     "URL del script de configuración automática de proxy (PAC)",
     "URL du script de configuration automatique du proxy (PAC)",
     "URL do script de configuração automática de proxy (PAC)"},
    {"http_proxyconfigparam_param_proxypassword",
     "The password to use to authenticate to a proxy server.",
     "Das Kennwort für die Anmeldung bei einem Proxyserver.",
     "La contraseña con la que autenticarse ante un servidor proxy.",
     "Le mot de passe à utiliser pour s'authentifier auprès d'un serveur proxy.",
     "A senha usada para autenticar-se em um servidor proxy."},
    {"http_proxyconfigparam_param_proxyserver_mac",
     "The URL of a proxy server, or alternatively \"<system>\" to use system proxy settings.",
     "Die URL eines Proxyservers oder alternativ „<system>“, um die Proxyeinstellungen des "
     "Systems zu verwenden.",
     "La URL de un servidor proxy o, como alternativa, \"<system>\" para usar la configuración de "
     "proxy del sistema.",
     "L'URL d'un serveur proxy, ou « <system> » pour utiliser les paramètres de proxy du "
     "système.",
     "A URL de um servidor proxy ou, como alternativa, \"<system>\" para usar as configurações de "
     "proxy do sistema."},
    {"http_proxyconfigparam_param_proxyserver_unix",
     "The URL of a proxy server, or alternatively \"<system>\" to use standard proxy environment "
     "variables or libproxy.",
     "Die URL eines Proxyservers oder alternativ „<system>“, um die üblichen "
     "Proxy-Umgebungsvariablen oder libproxy zu verwenden.",
     "La URL de un servidor proxy o, como alternativa, \"<system>\" para usar las variables de "
     "entorno de proxy habituales o libproxy.",
     "L'URL d'un serveur proxy, ou « <system> » pour utiliser les variables d'environnement de "
     "proxy habituelles ou libproxy.",
     "A URL de um servidor proxy ou, como alternativa, \"<system>\" para usar as variáveis de "
     "ambiente de proxy padrão ou a libproxy."},
    {"http_proxyconfigparam_param_proxyserver_win",
     "The URL of a proxy server, or alternatively \"<system>\" to use the desktop's proxy "
     "settings: the script named by ProxyAutoConfig, else the proxy environment variables "
     "(http_proxy, https_proxy, all_proxy, no_proxy).",
     "Die URL eines Proxyservers oder alternativ „<system>“, um die Proxyeinstellungen des "
     "Desktops zu verwenden: das mit ProxyAutoConfig angegebene Skript, sonst die "
     "Proxy-Umgebungsvariablen (http_proxy, https_proxy, all_proxy, no_proxy).",
     "La URL de un servidor proxy o, como alternativa, \"<system>\" para usar la configuración de "
     "proxy del escritorio: el script indicado en ProxyAutoConfig o, si no, las variables de "
     "entorno de proxy (http_proxy, https_proxy, all_proxy, no_proxy).",
     "L'URL d'un serveur proxy, ou « <system> » pour utiliser les paramètres de proxy du bureau : "
     "le script indiqué par ProxyAutoConfig, sinon les variables d'environnement de proxy "
     "(http_proxy, https_proxy, all_proxy, no_proxy).",
     "A URL de um servidor proxy ou, como alternativa, \"<system>\" para usar as configurações de "
     "proxy da área de trabalho: o script indicado em ProxyAutoConfig ou, se não houver, as "
     "variáveis de ambiente de proxy (http_proxy, https_proxy, all_proxy, no_proxy)."},
    {"http_proxyconfigparam_param_proxyusername",
     "The user name with which to authenticate to a proxy server.",
     "Der Benutzername für die Anmeldung bei einem Proxyserver.",
     "El nombre de usuario con el que autenticarse ante un servidor proxy.",
     "Le nom d'utilisateur à utiliser pour s'authentifier auprès d'un serveur proxy.",
     "O nome de usuário usado para autenticar-se em um servidor proxy."},
};

}  // namespace

void registerTranslations() {
  // A process-wide flag. ProxyConfig.cxx calls this from a static initialiser, and a later call
  // must not add the rows a second time.
  static bool done = false;
  if (done) return;
  // The flag is set before the rows are added. A call reached again while or after loc::addTexts
  // runs therefore returns at once, and an addTexts that throws is not retried.
  done = true;
  loc::addTexts(kTexts);
}

}  // namespace http
