/*
 * Holds the library's user-visible texts in German, Spanish, French, English and Portuguese. Each
 * language carries the same five keys, so a lookup in any of the five finds every text. Entries
 * are grouped by language, and the groups are not in alphabetical order. The title format uses
 * numbered placeholders (%1$S, %2$S), so a translation can place the two arguments in its own word
 * order.
 */
#include <os/OsTexts.h>

#include <loc/Texts.h>

namespace os {

namespace {

// Within a language the keys are in ascending order.
constexpr loc::LangText kTexts[] = {
    {"de", "os_launchprocess_title_fmt", "%1$S - Kennwort für %2$S erforderlich"},
    {"de", "os_launchwithpipe_elevate_cancelled",
     "Rechteerhöhung abgebrochen oder nicht unterstützt."},
    {"de", "os_launchwithpipe_elevate_not_admin", "Konto für Rechteerhöhung nicht gültig."},
    {"de", "os_logdestsyslog_facilityparam",
     "Facility, die das Protokollziel 'syslog' verwendet, als Zahl oder Name. Unterstützte "
     "Namen: user, daemon, auth, authpriv (falls verfügbar), security (falls verfügbar), "
     "local0..local7"},
    {"de", "os_websocket_connection_type", "Direkte WebSocket-Verbindung"},
    {"es", "os_launchprocess_title_fmt", "%1$S - se requiere la contraseña de %2$S"},
    {"es", "os_launchwithpipe_elevate_cancelled", "Elevación cancelada o no admitida."},
    {"es", "os_launchwithpipe_elevate_not_admin", "Cuenta no válida para la elevación."},
    {"es", "os_logdestsyslog_facilityparam",
     "Facility que usa el destino de registro 'syslog', como número entero o nombre. Nombres "
     "admitidos: user, daemon, auth, authpriv (si está disponible), security (si está "
     "disponible), local0..local7"},
    {"es", "os_websocket_connection_type", "WebSocket directo"},
    {"fr", "os_launchprocess_title_fmt", "%1$S - mot de passe de %2$S requis"},
    {"fr", "os_launchwithpipe_elevate_cancelled", "Élévation annulée ou non prise en charge."},
    {"fr", "os_launchwithpipe_elevate_not_admin", "Compte non valide pour l'élévation."},
    {"fr", "os_logdestsyslog_facilityparam",
     "Facility utilisée par la destination de journal 'syslog', sous forme d'entier ou de nom. "
     "Noms pris en charge : user, daemon, auth, authpriv (si disponible), security (si "
     "disponible), local0..local7"},
    {"fr", "os_websocket_connection_type", "WebSocket direct"},
    {"en", "os_launchprocess_title_fmt", "%1$S - %2$S password required"},
    {"en", "os_launchwithpipe_elevate_cancelled", "Elevation cancelled or not supported."},
    {"en", "os_launchwithpipe_elevate_not_admin", "Account not valid for elevation."},
    {"en", "os_logdestsyslog_facilityparam",
     "Facility for the 'syslog' log destination to use, as an integer or name. Supported names: "
     "user, daemon, auth, authpriv (if available), security (if available), local0..local7"},
    {"en", "os_websocket_connection_type", "Direct WebSocket"},
    {"pt", "os_launchprocess_title_fmt", "%1$S - senha de %2$S necessária"},
    {"pt", "os_launchwithpipe_elevate_cancelled", "Elevação cancelada ou não suportada."},
    {"pt", "os_launchwithpipe_elevate_not_admin", "Conta não válida para elevação."},
    {"pt", "os_logdestsyslog_facilityparam",
     "Facility usada pelo destino de log 'syslog', como inteiro ou nome. Nomes suportados: user, "
     "daemon, auth, authpriv (se disponível), security (se disponível), local0..local7"},
    {"pt", "os_websocket_connection_type", "WebSocket direto"},
};

}  // namespace

void registerTranslations() {
  // addTextsOnce is given the whole array at once; the "once" in its name is what lets every unit
  // that shows these texts call registerTranslations without adding the catalogue twice.
  loc::addTextsOnce(kTexts);
}

}  // namespace os
