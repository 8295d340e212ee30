// The compiled-in catalogues of this library and of the platform library (which lies below
// this one and so cannot register its own), in the languages de, es, fr, en and pt; within a
// language the keys are in ascending order, so each insertion lands right after the previous
// one.

#include <loc/Texts.h>

namespace {

using Entry = loc::LangText;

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
     "Verzeichnis, in dem die Protokollausgabe im Dateiformat gespeichert werden soll. "
     "$LOCALAPPDATA steht darin für den XDG-Datenordner des Benutzers ($XDG_DATA_HOME, sonst "
     "~/.local/share)."},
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
     "Directorio en el que almacenar la salida del registro dirigida a un archivo. En él, "
     "$LOCALAPPDATA es la carpeta de datos XDG del usuario ($XDG_DATA_HOME o, si no, "
     "~/.local/share)."},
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
     "Répertoire dans lequel stocker la sortie de journal envoyée au fichier. $LOCALAPPDATA y "
     "désigne le dossier de données XDG de l'utilisateur ($XDG_DATA_HOME, sinon ~/.local/share)."},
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
    {"en", "plat_param_logdir",
     "Directory in which to store log output directed to file. $LOCALAPPDATA in it is the user's "
     "XDG data folder ($XDG_DATA_HOME, else ~/.local/share)."},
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
     "Diretório no qual a saída de log direcionada a arquivo deve ser armazenada. Nele, "
     "$LOCALAPPDATA é a pasta de dados XDG do usuário ($XDG_DATA_HOME ou, se não houver, "
     "~/.local/share)."},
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

}  // namespace

namespace plat {

// Adds kPlatTexts under a lock keyed by its own address, so only the first call in the process
// adds rows, each passed to addTranslation as language, key and text in table order. The function
// sits in namespace plat so that the platform library can call it by that name while the texts
// stay in this library.
void registerTranslations() {
  loc::addTextsOnce(kPlatTexts);
}

}  // namespace plat

namespace loc {

// Adds kLocTexts under its own address, so neither table's call keeps the other out.
// TimeString.cxx passes the byterate, bytesize unit and period keys to translatePlural without a
// suffix, and this table holds them with _sing and _many. The bytesize _decimal keys are filled
// through trRaw and formatText with an already formatted number string, which is why they use %S
// where the counted texts use %D. Renaming a key here means changing the string there as well.
void registerTranslations() {
  addTextsOnce(kLocTexts);
}

}  // namespace loc
