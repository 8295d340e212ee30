/*
 * Holds the screen recorder library's text catalogue as a constant table and registers it through
 * loc::addTextsOnce. Each source file of the library that looks up these keys calls
 * registerTranslations from a static initialiser. This means the keys are known wherever loc::tr,
 * loc::trRaw or a parameter's plat::LocKey looks them up.
 */
#include <screenrecorder/ScreenRecorderTexts.h>

#include <loc/Texts.h>

namespace screenrecorder {

namespace {

// Each row is a key followed by its text in English, German, Spanish, French and Portuguese.
// Because the table is constexpr, it is constant-initialised. The static initialisers in other
// files can therefore register it whatever order the files are initialised in. %S takes a string
// and %D an integer, as loc::formatText fills them. The title gets the product name, the query
// gets the user name already escaped as markup, the started and stopped notices get the user name,
// and the timeout line gets the whole seconds left. The _html rows carry markup of their own. The
// parameter rows match the code: RecordNotifyDuration 0 sends no start or stop notice, and
// RecordNotifyAlways true skips that parameter.
constexpr loc::TextRow kTexts[] = {
    {"screenrecorder_param_enable", "Allow connected users to record sessions.",
     "Verbundenen Benutzern das Aufzeichnen von Sitzungen erlauben.",
     "Permitir que los usuarios conectados graben sesiones.",
     "Autoriser les utilisateurs connectés à enregistrer les sessions.",
     "Permitir que usuários conectados gravem sessões."},
    {"screenrecorder_param_server_query",
     "Show a prompt identifying each connected user who requests session recording, enabling "
     "recording to be accepted or rejected.",
     "Für jeden verbundenen Benutzer, der eine Sitzungsaufzeichnung anfordert, eine Abfrage "
     "anzeigen, mit der die Aufzeichnung angenommen oder abgelehnt werden kann.",
     "Mostrar un aviso que identifique a cada usuario conectado que solicite grabar la sesión, "
     "para que la grabación pueda aceptarse o rechazarse.",
     "Afficher une invite identifiant chaque utilisateur connecté qui demande l'enregistrement "
     "de la session, afin de pouvoir accepter ou refuser l'enregistrement.",
     "Mostrar um aviso que identifica cada usuário conectado que solicita a gravação da sessão, "
     "permitindo aceitar ou rejeitar a gravação."},
    {"screenrecorder_notify_always_param",
     "Display a continuous notification while the session is being recorded by a connected "
     "user. If this is True then the RecordNotifyDuration parameter is not used.",
     "Eine dauerhafte Benachrichtigung anzeigen, solange die Sitzung von einem verbundenen "
     "Benutzer aufgezeichnet wird. Ist dies True, wird der Parameter RecordNotifyDuration nicht "
     "verwendet.",
     "Mostrar una notificación continua mientras un usuario conectado graba la sesión. Si es "
     "True, no se usa el parámetro RecordNotifyDuration.",
     "Afficher une notification permanente pendant qu'un utilisateur connecté enregistre la "
     "session. Si ce paramètre vaut True, le paramètre RecordNotifyDuration n'est pas utilisé.",
     "Exibir uma notificação contínua enquanto a sessão é gravada por um usuário conectado. Se "
     "for True, o parâmetro RecordNotifyDuration não é usado."},
    {"screenrecorder_notify_duration_param",
     "The number of seconds to display session recording notification messages for, or 0 to "
     "disable notifications.",
     "Anzahl der Sekunden, für die Benachrichtigungen zur Sitzungsaufzeichnung angezeigt "
     "werden, oder 0, um Benachrichtigungen zu deaktivieren.",
     "Número de segundos que se muestran las notificaciones de grabación de la sesión, o 0 "
     "para desactivarlas.",
     "Nombre de secondes d'affichage des notifications d'enregistrement de la session, ou 0 "
     "pour désactiver les notifications.",
     "Número de segundos de exibição das notificações de gravação da sessão, ou 0 para "
     "desativar as notificações."},
    {"screenrecorder_permission_desc", "Record the session", "Sitzung aufzeichnen",
     "Grabar la sesión", "Enregistrer la session", "Gravar a sessão"},
    {"screenrecorder_query_nb_html", "<b>The technician would like to record this session.</b>",
     "<b>Der Techniker möchte diese Sitzung aufzeichnen.</b>",
     "<b>El técnico desea grabar esta sesión.</b>",
     "<b>Le technicien souhaite enregistrer cette session.</b>",
     "<b>O técnico deseja gravar esta sessão.</b>"},
    {"screenrecorder_query_user_html_fmt", "<b>User \"%S\" would like to record this session.</b>",
     "<b>Benutzer \"%S\" möchte diese Sitzung aufzeichnen.</b>",
     "<b>El usuario \"%S\" desea grabar esta sesión.</b>",
     "<b>L'utilisateur \"%S\" souhaite enregistrer cette session.</b>",
     "<b>O usuário \"%S\" deseja gravar esta sessão.</b>"},
    {"screenrecorder_query_title_fmt", "%S - Session Record", "%S - Sitzungsaufzeichnung",
     "%S - Grabación de sesión", "%S - Enregistrement de session", "%S - Gravação de sessão"},
    {"screenrecorder_query_header", "Session Record Request", "Anfrage zur Sitzungsaufzeichnung",
     "Solicitud de grabación de sesión", "Demande d'enregistrement de session",
     "Solicitação de gravação de sessão"},
    {"screenrecorder_query_allow", "Allow", "Zulassen", "Permitir", "Autoriser", "Permitir"},
    {"screenrecorder_query_deny", "Deny", "Ablehnen", "Denegar", "Refuser", "Negar"},
    {"screenrecorder_query_timeout_fmt",
     "If you do nothing within the next %D seconds then the request will be denied.",
     "Wenn Sie in den nächsten %D Sekunden nichts tun, wird die Anfrage abgelehnt.",
     "Si no hace nada en los próximos %D segundos, se denegará la solicitud.",
     "Si vous ne faites rien dans les %D prochaines secondes, la demande sera refusée.",
     "Se você não fizer nada nos próximos %D segundos, a solicitação será negada."},
    {"screenrecorder_nb_notify_always", "The technician is recording this session.",
     "Der Techniker zeichnet diese Sitzung auf.", "El técnico está grabando esta sesión.",
     "Le technicien enregistre cette session.", "O técnico está gravando esta sessão."},
    {"screenrecorder_notify_always", "This session is being recorded.",
     "Diese Sitzung wird aufgezeichnet.", "Esta sesión se está grabando.",
     "Cette session est en cours d'enregistrement.", "Esta sessão está sendo gravada."},
    {"screenrecorder_nb_notify_started", "The technician has started recording this session.",
     "Der Techniker hat die Aufzeichnung dieser Sitzung gestartet.",
     "El técnico ha empezado a grabar esta sesión.",
     "Le technicien a commencé à enregistrer cette session.",
     "O técnico começou a gravar esta sessão."},
    {"screenrecorder_nb_notify_stopped", "The technician has stopped recording this session.",
     "Der Techniker hat die Aufzeichnung dieser Sitzung beendet.",
     "El técnico ha dejado de grabar esta sesión.",
     "Le technicien a arrêté d'enregistrer cette session.",
     "O técnico parou de gravar esta sessão."},
    {"screenrecorder_notify_started", "User \"%S\" has started recording this session.",
     "Benutzer \"%S\" hat die Aufzeichnung dieser Sitzung gestartet.",
     "El usuario \"%S\" ha empezado a grabar esta sesión.",
     "L'utilisateur \"%S\" a commencé à enregistrer cette session.",
     "O usuário \"%S\" começou a gravar esta sessão."},
    {"screenrecorder_notify_stopped", "User \"%S\" has stopped recording this session.",
     "Benutzer \"%S\" hat die Aufzeichnung dieser Sitzung beendet.",
     "El usuario \"%S\" ha dejado de grabar esta sesión.",
     "L'utilisateur \"%S\" a arrêté d'enregistrer cette session.",
     "O usuário \"%S\" parou de gravar esta sessão."},
};

}  // namespace

int registerTranslations(int passThrough) {
  loc::addTextsOnce(kTexts);
  return passThrough;
}

}  // namespace screenrecorder
