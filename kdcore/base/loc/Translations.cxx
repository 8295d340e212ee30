// The compiled-in catalogues of this library and of the platform, network and
// operating-system libraries, in the languages
// de, es, fr, en and pt; within a language the keys are in ascending order, so each insertion
// lands right after the previous one.

#include <loc/Localize.h>

#include <cstddef>
#include <iterator>

namespace {

struct Entry {
  const char* language;
  const char* key;
  const char* text;
};

// The texts of the platform library.
constexpr Entry kPlatTexts[] = {
    {"de", "plat_bad_argument", "Falsches Argument '%S'."},
    {"de", "plat_configuration_global_params", "Globale Parameter"},
    {"de", "plat_configuration_help_default", "Standardeinstellung"},
    {"de", "plat_configuration_log_dests_title", "Protokollziele:"},
    {"de", "plat_configuration_log_names_title", "Protokollnamen:"},
    {"de", "plat_configuration_option_usage_only", "Optionen sind Parameter."},
    {"de", "plat_configuration_option_usage_with_extra",
     "Optionen sind Parameter sowie Folgendes:"},
    {"de", "plat_configuration_param_usage",
     "Parameter können mit „-<param>“ aktiviert bzw. mit „-<param>=0“ deaktiviert werden\nWerte "
     "könne als „-<param> <Wert>“ angegeben werden\nAndere gültige Formate sind „<param>=<Wert>“, "
     "„-<param>=<Wert>“ und „--<param>=<Wert>“\nBei Namen ist die Groß-/Kleinschreibung zu "
     "beachten.  Gültige Parameter sind nachstehend aufgeführt."},
    {"de", "plat_missing_argument", "Fehlendes Argument zu '%S'."},
    {"de", "plat_param_log",
     "Ereignisse werden im Format „<Protokoll>:<Ziel>:<Ebene>[,...]“ gespeichert."},
    {"de", "plat_param_log_keep_days", "Protokolldateien für X Tage aufbewahren."},
    {"de", "plat_param_logdir",
     "Verzeichnis, in dem die Protokollausgabe im Dateiformat gespeichert werden soll."},
    {"de", "plat_param_logfile",
     "Datei, in der die Protokollausgabe im Dateiformat gespeichert werden soll."},
    {"de", "plat_press_return_to_continue",
     "Drücken Sie die Eingabetaste, um den Vorgang fortzusetzen"},
    {"de", "plat_run_with_help", "Mit „-help“ erhalten Sie Nutzungsinformationen."},
    {"de", "plat_string_too_long", "Zeichenfolge zu lang"},
    {"de", "plat_this_program_not_directly",
     "Dieses Programm ist nicht für die direkte Ausführung vorgesehen."},
    {"de", "plat_usage_help", "Stellt [erweiterte] Nutzungsinformationen zur Verfügung."},
    {"de", "plat_usage_label", "Nutzung:"},
    {"es", "plat_bad_argument", "El argumento '%S' no es correcto."},
    {"es", "plat_configuration_global_params", "Parámetros globales"},
    {"es", "plat_configuration_help_default", "predeterminado"},
    {"es", "plat_configuration_log_dests_title", "Destinos de registro:"},
    {"es", "plat_configuration_log_names_title", "Nombres de registro:"},
    {"es", "plat_configuration_option_usage_only", "Las opciones son parámetros."},
    {"es", "plat_configuration_option_usage_with_extra",
     "Las opciones son parámetros, y también lo siguiente:"},
    {"es", "plat_configuration_param_usage",
     "Los parámetros se pueden activar con -<param> o desactivar con -<param>=0.\nLos valores se "
     "pueden especificar como -<param> <valor>.\nOtros formatos válidos son <param>=<valor>, "
     "-<param>=<valor> o --<param>=<valor>.\nLos nombres no distinguen entre mayúsculas y "
     "minúsculas.  Los parámetros válidos se enumeran a continuación."},
    {"es", "plat_missing_argument", "Falta el argumento '%S'."},
    {"es", "plat_param_log", "Registrar eventos en formato <registro>:<destino>:<nivel>[,...]."},
    {"es", "plat_param_log_keep_days", "Conserva los archivos de registro durante X días."},
    {"es", "plat_param_logdir",
     "Directorio en el que almacenar la salida del registro dirigida a un archivo."},
    {"es", "plat_param_logfile",
     "Archivo en el que almacenar la salida del registro dirigida a un archivo."},
    {"es", "plat_press_return_to_continue", "Pulse la tecla Intro para continuar"},
    {"es", "plat_run_with_help", "Ejecute con -help para obtener información de uso."},
    {"es", "plat_string_too_long", "Cadena demasiado larga"},
    {"es", "plat_this_program_not_directly",
     "Este programa no está diseñado para ejecutarse directamente."},
    {"es", "plat_usage_help", "Proporcionar información de uso [avanzada]."},
    {"es", "plat_usage_label", "Uso:"},
    {"fr", "plat_bad_argument", "Argument incorrect : '%S'."},
    {"fr", "plat_configuration_global_params", "Paramètres globaux"},
    {"fr", "plat_configuration_help_default", "par défaut"},
    {"fr", "plat_configuration_log_dests_title", "Destinations du journal :"},
    {"fr", "plat_configuration_log_names_title", "Noms de journal :"},
    {"fr", "plat_configuration_option_usage_only", "Les options sont les paramètres."},
    {"fr", "plat_configuration_option_usage_with_extra",
     "Les options sont les paramètres ainsi que ce qui suit :"},
    {"fr", "plat_configuration_param_usage",
     "Les paramètres peuvent être activés avec -<param> ou désactivés avec -<param>=0.\nLes "
     "valeurs peuvent être spécifiées sous la forme <param> <valeur>\nAutres formes valides : "
     "<param>=<valeur> -<param>=<valeur> --<param>=<valeur>.\nL'emploi des majuscules et "
     "minuscules dans les noms est indifférent. Les paramètres valides sont listés ci-dessous."},
    {"fr", "plat_missing_argument", "Argument manquant : '%S'."},
    {"fr", "plat_param_log",
     "Consigner les événements sous la forme <journal>:<cible>:<niveau>[,...]."},
    {"fr", "plat_param_log_keep_days", "Conserver les fichiers journaux pendant X jours."},
    {"fr", "plat_param_logdir",
     "Répertoire dans lequel stocker la sortie de journal envoyée au fichier."},
    {"fr", "plat_param_logfile",
     "Fichier dans lequel stocker la sortie de journal envoyée au fichier."},
    {"fr", "plat_press_return_to_continue", "Appuyez sur la touche Entrée pour continuer"},
    {"fr", "plat_run_with_help", "Exécuter avec -help pour afficher la syntaxe."},
    {"fr", "plat_string_too_long", "Chaîne trop longue"},
    {"fr", "plat_this_program_not_directly",
     "Ce programme n'est pas destiné à être exécuté directement."},
    {"fr", "plat_usage_help", "Fournir des informations d'utilisation [avancée]."},
    {"fr", "plat_usage_label", "Syntaxe :"},
    {"en", "plat_bad_argument", "Bad argument '%S'."},
    {"en", "plat_configuration_global_params", "Global parameters"},
    {"en", "plat_configuration_help_default", "default"},
    {"en", "plat_configuration_log_dests_title", "Log destinations:"},
    {"en", "plat_configuration_log_names_title", "Log names:"},
    {"en", "plat_configuration_option_usage_only", "Options are parameters."},
    {"en", "plat_configuration_option_usage_with_extra",
     "Options are parameters, and also the following:"},
    {"en", "plat_configuration_param_usage",
     "Parameters can be turned on with -<param> or off with -<param>=0\nValues can be specified as "
     "-<param> <value>\nOther valid forms are <param>=<value> -<param>=<value> "
     "--<param>=<value>\nNames are case-insensitive.  Valid parameters are listed below."},
    {"en", "plat_missing_argument", "Missing argument to '%S'."},
    {"en", "plat_param_log", "Record events in the format <log>:<target>:<level>[,...]."},
    {"en", "plat_param_log_keep_days", "Keep log files for X days."},
    {"en", "plat_param_logdir", "Directory in which to store log output directed to file."},
    {"en", "plat_param_logfile", "File in which to store log output directed to file."},
    {"en", "plat_press_return_to_continue", "Press Enter/Return key to continue"},
    {"en", "plat_run_with_help", "Run with -help for usage."},
    {"en", "plat_string_too_long", "String too long"},
    {"en", "plat_this_program_not_directly", "This program is not intended to be run directly."},
    {"en", "plat_usage_help", "Provide [advanced] usage information."},
    {"en", "plat_usage_label", "Usage:"},
    {"pt", "plat_bad_argument", "Argumento incorreto '%S'."},
    {"pt", "plat_configuration_global_params", "Parâmetros globais"},
    {"pt", "plat_configuration_help_default", "padrão"},
    {"pt", "plat_configuration_log_dests_title", "Destinos de log:"},
    {"pt", "plat_configuration_log_names_title", "Nomes de log:"},
    {"pt", "plat_configuration_option_usage_only", "Opções são parâmetros."},
    {"pt", "plat_configuration_option_usage_with_extra", "Opções são parâmetros, e também:"},
    {"pt", "plat_configuration_param_usage",
     "Os parâmetros podem ser ativados com -<param> ou desativados com -<param>=0\nOs valores "
     "podem ser especificados como -<param> <value>\nOutras formas válidas são: <param>=<value> "
     "-<param>=<value> --<param>=<value>\nOs nomes não diferenciam maiúsculas de minúsculas. Os "
     "parâmetros válidos estão listados abaixo."},
    {"pt", "plat_missing_argument", "Argumento ausente para '%S'."},
    {"pt", "plat_param_log", "Registrar eventos no formato <log>:<target>:<level>[,...]."},
    {"pt", "plat_param_log_keep_days", "Manter arquivos de log por X dias."},
    {"pt", "plat_param_logdir",
     "Diretório no qual a saída de log direcionada a arquivo deve ser armazenada."},
    {"pt", "plat_param_logfile",
     "Arquivo no qual a saída de log direcionada a arquivo deve ser armazenada."},
    {"pt", "plat_press_return_to_continue", "Pressione a tecla Enter/Return para continuar"},
    {"pt", "plat_run_with_help", "Executar com -help para uso."},
    {"pt", "plat_string_too_long", "Cadeia longa demais"},
    {"pt", "plat_this_program_not_directly",
     "Esse programa não foi projetado para ser executado diretamente."},
    {"pt", "plat_usage_help", "Fornecer informações [avançadas] de uso."},
    {"pt", "plat_usage_label", "Uso:"},
};

// The texts of the localisation library: units, periods, separators and the description of
// "Locale".
constexpr Entry kLocTexts[] = {
    {"de", "loc_byterate_gibi_many", "%D GB/s"},
    {"de", "loc_byterate_gibi_sing", "%D GB/s"},
    {"de", "loc_byterate_kibi_many", "%D KB/s"},
    {"de", "loc_byterate_kibi_sing", "%D KB/s"},
    {"de", "loc_byterate_mebi_many", "%D MB/s"},
    {"de", "loc_byterate_mebi_sing", "%D MB/s"},
    {"de", "loc_byterate_unit_many", "%D Bytes/s"},
    {"de", "loc_byterate_unit_sing", "%D Byte/s"},
    {"de", "loc_bytesize_gibi_decimal", "%S GB"},
    {"de", "loc_bytesize_kibi_decimal", "%S KB"},
    {"de", "loc_bytesize_mebi_decimal", "%S MB"},
    {"de", "loc_bytesize_tebi_decimal", "%S TB"},
    {"de", "loc_bytesize_unit_many", "%D Bytes"},
    {"de", "loc_bytesize_unit_sing", "%D Byte"},
    {"de", "loc_param_locale",
     "Das zu verwendende Gebietsschema. Geben Sie „en_US“, „de_DE“, „es_ES“, „fr_FR“ bzw. „pt_BR“ "
     "ein oder lassen Sie das Feld leer, damit der Benutzer ein geeignetes Systemgebietsschema "
     "auswählen kann."},
    {"de", "loc_period_day_many", "%D Tage"},
    {"de", "loc_period_day_sing", "%D Tag"},
    {"de", "loc_period_hour_many", "%D Stunden"},
    {"de", "loc_period_hour_sing", "%D Stunde"},
    {"de", "loc_period_minute_many", "%D Minuten"},
    {"de", "loc_period_minute_sing", "%D Minute"},
    {"de", "loc_period_second_many", "%D Sekunden"},
    {"de", "loc_period_second_sing", "%D Sekunde"},
    {"de", "loc_time_tomorrow", "morgen"},
    {"de", "loc_time_yesterday", "gestern"},
    {"de", "loc_timedate_separator", "%1$S, %2$S"},
    {"de", "loc_timezone_separator", "%1$S %2$S"},
    {"es", "loc_byterate_gibi_many", "%D GB/s"},
    {"es", "loc_byterate_gibi_sing", "%D GB/s"},
    {"es", "loc_byterate_kibi_many", "%D kB/s"},
    {"es", "loc_byterate_kibi_sing", "%D kB/s"},
    {"es", "loc_byterate_mebi_many", "%D MB/s"},
    {"es", "loc_byterate_mebi_sing", "%D MB/s"},
    {"es", "loc_byterate_unit_many", "%D bytes/s"},
    {"es", "loc_byterate_unit_sing", "%D byte/s"},
    {"es", "loc_bytesize_gibi_decimal", "%S GB"},
    {"es", "loc_bytesize_kibi_decimal", "%S KB"},
    {"es", "loc_bytesize_mebi_decimal", "%S MB"},
    {"es", "loc_bytesize_tebi_decimal", "%S TB"},
    {"es", "loc_bytesize_unit_many", "%D bytes"},
    {"es", "loc_bytesize_unit_sing", "%D byte"},
    {"es", "loc_param_locale",
     "Configuración regional que se utiliza. Especifique en_US, de_DE, es_ES, fr_FR o pt_BR o deje "
     "el campo vacío para seleccionar la configuración regional del usuario o del sistema."},
    {"es", "loc_period_day_many", "%D días"},
    {"es", "loc_period_day_sing", "%D día"},
    {"es", "loc_period_hour_many", "%D horas"},
    {"es", "loc_period_hour_sing", "%D hora"},
    {"es", "loc_period_minute_many", "%D minutos"},
    {"es", "loc_period_minute_sing", "%D minuto"},
    {"es", "loc_period_second_many", "%D segundos"},
    {"es", "loc_period_second_sing", "%D segundo"},
    {"es", "loc_time_tomorrow", "mañana"},
    {"es", "loc_time_yesterday", "ayer"},
    {"es", "loc_timedate_separator", "%1$S, %2$S"},
    {"es", "loc_timezone_separator", "%1$S %2$S"},
    {"fr", "loc_byterate_gibi_many", "%D Go/s"},
    {"fr", "loc_byterate_gibi_sing", "%D Go/s"},
    {"fr", "loc_byterate_kibi_many", "%D Ko/s"},
    {"fr", "loc_byterate_kibi_sing", "%D Ko/s"},
    {"fr", "loc_byterate_mebi_many", "%D Mo/s"},
    {"fr", "loc_byterate_mebi_sing", "%D Mo/s"},
    {"fr", "loc_byterate_unit_many", "%D octets/s"},
    {"fr", "loc_byterate_unit_sing", "%D octet/s"},
    {"fr", "loc_bytesize_gibi_decimal", "%S Go"},
    {"fr", "loc_bytesize_kibi_decimal", "%S Ko"},
    {"fr", "loc_bytesize_mebi_decimal", "%S Mo"},
    {"fr", "loc_bytesize_tebi_decimal", "%S To"},
    {"fr", "loc_bytesize_unit_many", "%D octets"},
    {"fr", "loc_bytesize_unit_sing", "%D octet"},
    {"fr", "loc_param_locale",
     "Langue à utiliser. Spécifiez en_US, de_DE, es_ES, fr_FR ou pt_BR, ou laissez vide pour "
     "permettre à l'utilisateur de sélectionner sa langue."},
    {"fr", "loc_period_day_many", "%D jours"},
    {"fr", "loc_period_day_sing", "%D jour"},
    {"fr", "loc_period_hour_many", "%D heures"},
    {"fr", "loc_period_hour_sing", "%D heure"},
    {"fr", "loc_period_minute_many", "%D minutes"},
    {"fr", "loc_period_minute_sing", "%D minute"},
    {"fr", "loc_period_second_many", "%D secondes"},
    {"fr", "loc_period_second_sing", "%D seconde"},
    {"fr", "loc_time_tomorrow", "demain"},
    {"fr", "loc_time_yesterday", "hier"},
    {"fr", "loc_timedate_separator", "%1$S, %2$S"},
    {"fr", "loc_timezone_separator", "%1$S %2$S"},
    {"en", "loc_byterate_gibi_many", "%D GB/s"},
    {"en", "loc_byterate_gibi_sing", "%D GB/s"},
    {"en", "loc_byterate_kibi_many", "%D KB/s"},
    {"en", "loc_byterate_kibi_sing", "%D KB/s"},
    {"en", "loc_byterate_mebi_many", "%D MB/s"},
    {"en", "loc_byterate_mebi_sing", "%D MB/s"},
    {"en", "loc_byterate_unit_many", "%D bytes/s"},
    {"en", "loc_byterate_unit_sing", "%D byte/s"},
    {"en", "loc_bytesize_gibi_decimal", "%S GB"},
    {"en", "loc_bytesize_kibi_decimal", "%S KB"},
    {"en", "loc_bytesize_mebi_decimal", "%S MB"},
    {"en", "loc_bytesize_tebi_decimal", "%S TB"},
    {"en", "loc_bytesize_unit_many", "%D bytes"},
    {"en", "loc_bytesize_unit_sing", "%D byte"},
    {"en", "loc_param_locale",
     "Locale to use. Specify one of en_US, de_DE, es_ES, fr_FR, or pt_BR, or leave empty to select "
     "the user or system locale as appropriate."},
    {"en", "loc_period_day_many", "%D days"},
    {"en", "loc_period_day_sing", "%D day"},
    {"en", "loc_period_hour_many", "%D hours"},
    {"en", "loc_period_hour_sing", "%D hour"},
    {"en", "loc_period_minute_many", "%D minutes"},
    {"en", "loc_period_minute_sing", "%D minute"},
    {"en", "loc_period_second_many", "%D seconds"},
    {"en", "loc_period_second_sing", "%D second"},
    {"en", "loc_time_tomorrow", "tomorrow"},
    {"en", "loc_time_yesterday", "yesterday"},
    {"en", "loc_timedate_separator", "%1$S, %2$S"},
    {"en", "loc_timezone_separator", "%1$S %2$S"},
    {"pt", "loc_byterate_gibi_many", "%D GB/s"},
    {"pt", "loc_byterate_gibi_sing", "%D GB/s"},
    {"pt", "loc_byterate_kibi_many", "%D KB/s"},
    {"pt", "loc_byterate_kibi_sing", "%D KB/s"},
    {"pt", "loc_byterate_mebi_many", "%D MB/s"},
    {"pt", "loc_byterate_mebi_sing", "%D MB/s"},
    {"pt", "loc_byterate_unit_many", "%D bytes/s"},
    {"pt", "loc_byterate_unit_sing", "%D byte/s"},
    {"pt", "loc_bytesize_gibi_decimal", "%S GB"},
    {"pt", "loc_bytesize_kibi_decimal", "%S KB"},
    {"pt", "loc_bytesize_mebi_decimal", "%S MB"},
    {"pt", "loc_bytesize_tebi_decimal", "%S TB"},
    {"pt", "loc_bytesize_unit_many", "%D bytes"},
    {"pt", "loc_bytesize_unit_sing", "%D byte"},
    {"pt", "loc_param_locale",
     "Idioma a ser utilizado. Especifique en_US, de_DE, es_ES, fr_FR ou pt_BR, ou deixe o campo em "
     "branco para selecionar o idioma do sistema/usuário conforme adequado."},
    {"pt", "loc_period_day_many", "%D dias"},
    {"pt", "loc_period_day_sing", "%D dia"},
    {"pt", "loc_period_hour_many", "%D horas"},
    {"pt", "loc_period_hour_sing", "%D hora"},
    {"pt", "loc_period_minute_many", "%D minutos"},
    {"pt", "loc_period_minute_sing", "%D minuto"},
    {"pt", "loc_period_second_many", "%D segundos"},
    {"pt", "loc_period_second_sing", "%D segundo"},
    {"pt", "loc_time_tomorrow", "amanhã"},
    {"pt", "loc_time_yesterday", "ontem"},
    {"pt", "loc_timedate_separator", "%1$S, %2$S"},
    {"pt", "loc_timezone_separator", "%1$S %2$S"},
};

// The texts of the operating-system library.
constexpr Entry kOsTexts[] = {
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

// The texts of the network library.
constexpr Entry kIoTexts[] = {
    {"de", "io_dscp_param",
     "Wert zur Klassifizierung des Netzwerkverkehrs für Quality of Service."},
    {"de", "io_error_eai_again", "Vorübergehender Fehler bei der Namensauflösung"},
    {"de", "io_error_eai_nodata", "Der angeforderte Name hat keine IP-Adresse"},
    {"de", "io_error_eai_noname", "Dieser Host ist unbekannt"},
    {"de", "io_error_endpoint_badescape", "Ungültiger Endpunkt: falsches %%-Escape"},
    {"de", "io_error_endpoint_badport", "Ungültiger Endpunkt: Port nicht korrekt angegeben"},
    {"de", "io_error_endpoint_bracket", "Ungültiger Endpunkt: nicht geschlossenes „[“ im Host"},
    {"de", "io_error_endpoint_empty", "Ungültiger Endpunkt: Host und/oder Port leer"},
    {"de", "io_error_endpoint_general", "Ungültiger Endpunkt"},
    {"de", "io_error_ip_nethostunreach", "Es ist keine Route zum Host bekannt"},
    {"de", "io_error_proxy_disconnected", "vom Proxy getrennt"},
    {"de", "io_error_proxy_general", "Verbindung über %1$S nicht möglich: %2$S"},
    {"de", "io_error_tcp_conndropped", "Die Verbindung wurde während des Aufbaus abgelehnt"},
    {"de", "io_error_tcp_connrefused", "Die Verbindung wurde vom Computer abgelehnt"},
    {"de", "io_error_tcp_connreset", "Die Verbindung wurde von der Gegenseite geschlossen"},
    {"de", "io_error_tcp_timedout",
     "Zeitüberschreitung beim Warten auf eine Antwort des Computers"},
    {"de", "io_param_blacklist_threshold",
     "Die Anzahl erfolgloser Authentifizierungsversuche, nach der ein verbindendes Gerät für eine "
     "bestimmte Zeit gesperrt wird."},
    {"de", "io_param_blacklist_timeout",
     "Die anfängliche Anzahl Sekunden, in denen Verbindungen eines gesperrten Geräts abgelehnt "
     "werden, bevor der Benutzer erneut eine Authentifizierung versuchen kann."},
    {"de", "io_proxy_connection_desc", "Direkte TCP-Verbindung über Proxy-Einstellungen"},
    {"de", "io_socks5_connection_type", "Direkte TCP-Verbindung über SOCKS5-Proxy %S"},
    {"de", "io_tcp_connection_type", "Direct TCP"},
    {"de", "io_udp_connection_type", "Direct UDP"},
    {"es", "io_dscp_param",
     "Valor para clasificar el tráfico de red y proporcionar calidad de servicio."},
    {"es", "io_error_eai_again", "Error temporal en la búsqueda del nombre"},
    {"es", "io_error_eai_nodata", "El nombre solicitado no tiene ninguna dirección IP"},
    {"es", "io_error_eai_noname", "No se conoce ese host"},
    {"es", "io_error_endpoint_badescape", "Extremo no válido: secuencia de escape %% incorrecta"},
    {"es", "io_error_endpoint_badport",
     "Extremo no válido: el puerto no se ha especificado correctamente"},
    {"es", "io_error_endpoint_bracket", "Extremo no válido: \"[\" sin cerrar en el host"},
    {"es", "io_error_endpoint_empty", "Extremo no válido: host o puerto vacíos"},
    {"es", "io_error_endpoint_general", "Extremo no válido"},
    {"es", "io_error_ip_nethostunreach", "No se conoce ninguna ruta al host"},
    {"es", "io_error_proxy_disconnected", "desconectado por el proxy"},
    {"es", "io_error_proxy_general", "No se puede conectar a través de %1$S: %2$S"},
    {"es", "io_error_tcp_conndropped", "La conexión se rechazó durante el establecimiento"},
    {"es", "io_error_tcp_connrefused", "El equipo rechazó la conexión"},
    {"es", "io_error_tcp_connreset", "La conexión se cerró de forma remota"},
    {"es", "io_error_tcp_timedout", "Se agotó el tiempo de espera de una respuesta del equipo"},
    {"es", "io_param_blacklist_threshold",
     "Número de intentos de autenticación fallidos permitidos antes de que un dispositivo que se "
     "conecta se incluya en la lista negra durante un período de tiempo."},
    {"es", "io_param_blacklist_timeout",
     "Número inicial de segundos durante los que se rechazan las conexiones de un dispositivo de "
     "la lista negra antes de que el usuario pueda volver a intentar la autenticación."},
    {"es", "io_proxy_connection_desc", "TCP directo mediante la configuración de proxy"},
    {"es", "io_socks5_connection_type", "TCP directo mediante proxy SOCKS5 %S"},
    {"es", "io_tcp_connection_type", "TCP directo"},
    {"es", "io_udp_connection_type", "UDP directo"},
    {"fr", "io_dscp_param",
     "Valeur de classification du trafic réseau pour la qualité de service."},
    {"fr", "io_error_eai_again", "Échec temporaire de la résolution du nom"},
    {"fr", "io_error_eai_nodata", "Le nom demandé n'a pas d'adresse IP"},
    {"fr", "io_error_eai_noname", "Hôte inconnu"},
    {"fr", "io_error_endpoint_badescape",
     "Point de terminaison non valide : échappement %% incorrect"},
    {"fr", "io_error_endpoint_badport", "Point de terminaison non valide : port mal spécifié"},
    {"fr", "io_error_endpoint_bracket",
     "Point de terminaison non valide : « [ » sans correspondance dans l'hôte"},
    {"fr", "io_error_endpoint_empty", "Point de terminaison non valide : hôte et/ou port vide"},
    {"fr", "io_error_endpoint_general", "Point de terminaison non valide"},
    {"fr", "io_error_ip_nethostunreach", "Aucun itinéraire connu vers l'hôte"},
    {"fr", "io_error_proxy_disconnected", "déconnecté par le proxy"},
    {"fr", "io_error_proxy_general", "Impossible de se connecter via %1$S : %2$S"},
    {"fr", "io_error_tcp_conndropped", "La connexion a été refusée pendant son établissement"},
    {"fr", "io_error_tcp_connrefused", "La connexion a été refusée par l'ordinateur"},
    {"fr", "io_error_tcp_connreset", "La connexion a été fermée à distance"},
    {"fr", "io_error_tcp_timedout", "Délai d'attente d'une réponse de l'ordinateur dépassé"},
    {"fr", "io_param_blacklist_threshold",
     "Nombre de tentatives d'authentification infructueuses autorisées avant qu'un appareil ne "
     "soit mis sur liste noire pendant un certain temps."},
    {"fr", "io_param_blacklist_timeout",
     "Nombre initial de secondes pendant lesquelles les connexions d'un appareil sur liste noire "
     "sont refusées avant que l'utilisateur puisse réessayer de s'authentifier."},
    {"fr", "io_proxy_connection_desc", "TCP direct via les paramètres du proxy"},
    {"fr", "io_socks5_connection_type", "TCP direct via le proxy SOCKS5 %S"},
    {"fr", "io_tcp_connection_type", "TCP direct"},
    {"fr", "io_udp_connection_type", "UDP direct"},
    {"en", "io_dscp_param", "Value to classify network traffic to provide Quality of Service."},
    {"en", "io_error_eai_again", "Temporary name lookup failure"},
    {"en", "io_error_eai_nodata", "The requested name does not have an IP address"},
    {"en", "io_error_eai_noname", "No such host is known"},
    {"en", "io_error_endpoint_badescape", "Invalid endpoint: incorrect %% escape"},
    {"en", "io_error_endpoint_badport", "Invalid endpoint: port not correctly specified"},
    {"en", "io_error_endpoint_bracket", "Invalid endpoint: unmatched \"[\" in host"},
    {"en", "io_error_endpoint_empty", "Invalid endpoint: empty host and/or port"},
    {"en", "io_error_endpoint_general", "Invalid endpoint"},
    {"en", "io_error_ip_nethostunreach", "No route to the host is known"},
    {"en", "io_error_proxy_disconnected", "disconnected by proxy"},
    {"en", "io_error_proxy_general", "Unable to connect via %1$S: %2$S"},
    {"en", "io_error_tcp_conndropped", "The connection was refused during establishment"},
    {"en", "io_error_tcp_connrefused", "The connection was refused by the computer"},
    {"en", "io_error_tcp_connreset", "The connection was closed remotely"},
    {"en", "io_error_tcp_timedout", "Timed out waiting for a response from the computer"},
    {"en", "io_param_blacklist_threshold",
     "The number of unsuccessful authentication attempts that can be made before a particular "
     "connecting device is blacklisted for a timeout period."},
    {"en", "io_param_blacklist_timeout",
     "The initial number of seconds during which connections from a blacklisted device are "
     "rejected before the connecting user can attempt to authenticate again."},
    {"en", "io_proxy_connection_desc", "Direct TCP via proxy settings"},
    {"en", "io_socks5_connection_type", "Direct TCP via SOCKS5 proxy %S"},
    {"en", "io_tcp_connection_type", "Direct TCP"},
    {"en", "io_udp_connection_type", "Direct UDP"},
    {"pt", "io_dscp_param",
     "Valor para classificar o tráfego de rede e fornecer Qualidade de Serviço."},
    {"pt", "io_error_eai_again", "Falha temporária na pesquisa do nome"},
    {"pt", "io_error_eai_nodata", "O nome solicitado não tem um endereço IP"},
    {"pt", "io_error_eai_noname", "Host desconhecido"},
    {"pt", "io_error_endpoint_badescape", "Ponto de extremidade inválido: escape %% incorreto"},
    {"pt", "io_error_endpoint_badport",
     "Ponto de extremidade inválido: porta especificada incorretamente"},
    {"pt", "io_error_endpoint_bracket",
     "Ponto de extremidade inválido: \"[\" sem correspondência no host"},
    {"pt", "io_error_endpoint_empty", "Ponto de extremidade inválido: host e/ou porta vazios"},
    {"pt", "io_error_endpoint_general", "Ponto de extremidade inválido"},
    {"pt", "io_error_ip_nethostunreach", "Nenhuma rota conhecida para o host"},
    {"pt", "io_error_proxy_disconnected", "desconectado pelo proxy"},
    {"pt", "io_error_proxy_general", "Não é possível conectar via %1$S: %2$S"},
    {"pt", "io_error_tcp_conndropped", "A conexão foi recusada durante o estabelecimento"},
    {"pt", "io_error_tcp_connrefused", "A conexão foi recusada pelo computador"},
    {"pt", "io_error_tcp_connreset", "A conexão foi fechada remotamente"},
    {"pt", "io_error_tcp_timedout", "Tempo esgotado aguardando uma resposta do computador"},
    {"pt", "io_param_blacklist_threshold",
     "O número de tentativas de autenticação malsucedidas permitidas antes que um dispositivo seja "
     "colocado na lista negra por um período."},
    {"pt", "io_param_blacklist_timeout",
     "O número inicial de segundos durante os quais as conexões de um dispositivo na lista negra "
     "são rejeitadas antes que o usuário possa tentar se autenticar novamente."},
    {"pt", "io_proxy_connection_desc", "TCP direto via configurações de proxy"},
    {"pt", "io_socks5_connection_type", "TCP direto via proxy SOCKS5 %S"},
    {"pt", "io_tcp_connection_type", "TCP direto"},
    {"pt", "io_udp_connection_type", "UDP direto"},
};

void add(const Entry* entries, size_t count) {
  loc::Localize* catalogue = loc::Localize::instance();
  for (size_t i = 0; i < count; ++i)
    catalogue->addTranslation(entries[i].language, entries[i].key, entries[i].text);
}

// Each library's catalogue is added by the first of however many calls its units make.
int platCalls = 0;
int locCalls = 0;
int osCalls = 0;
int ioCalls = 0;

}  // namespace

namespace plat {

void registerTranslations() {
  if (platCalls++ == 0) add(kPlatTexts, std::size(kPlatTexts));
}

}  // namespace plat

namespace os {

void registerTranslations() {
  if (osCalls++ == 0) add(kOsTexts, std::size(kOsTexts));
}

}  // namespace os

namespace io {

void registerTranslations() {
  if (ioCalls++ == 0) add(kIoTexts, std::size(kIoTexts));
}

}  // namespace io

namespace loc {

void registerTranslations() {
  if (locCalls++ == 0) add(kLocTexts, std::size(kLocTexts));
}

}  // namespace loc
