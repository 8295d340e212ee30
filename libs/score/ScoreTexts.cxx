/*
 * Registers the score library's translation table together with the server library's, and defines
 * the desktop name parameter and the library's log sources. Registration runs during static
 * initialisation of this unit, so the texts are in place before the parameter and the callers need
 * them.
 */
#include <score/ScoreTexts.h>

#include <svr/SvrTexts.h>

#include <loc/Localize.h>
#include <loc/Texts.h>

namespace score {

namespace {

// Each row holds a lookup key followed by the English text and then its German, Spanish, French
// and Portuguese renderings, in that column order.
constexpr loc::TextRow kTexts[] = {
    {"score_mode_user", "User Mode", "Benutzermodus", "Modo de usuario", "Mode utilisateur",
     "Modo de usuário"},
    {"score_mode_service", "Service Mode", "Dienstmodus", "Modo de servicio", "Mode service",
     "Modo de serviço"},
    {"score_mode_virtual", "Virtual Mode", "Virtueller Modus", "Modo virtual", "Mode virtuel",
     "Modo virtual"},
    {"score_param_desktopname", "A name for the desktop to display to connected users.",
     "Ein Name für den Desktop, der verbundenen Benutzern angezeigt wird.",
     "Un nombre para el escritorio que se muestra a los usuarios conectados.",
     "Un nom de bureau à afficher aux utilisateurs connectés.",
     "Um nome para a área de trabalho a ser exibido aos usuários conectados."},
    {"score_sfeature_need_admin", "Administrator privileges are required for this operation.",
     "Für diesen Vorgang sind Administratorrechte erforderlich.",
     "Se requieren privilegios de administrador para esta operación.",
     "Des privilèges d'administrateur sont requis pour cette opération.",
     "São necessários privilégios de administrador para esta operação."},
    {"score_connectioninfo_adminuser", "Administrative user", "Administrator",
     "Usuario administrador", "Utilisateur administrateur", "Usuário administrador"},
    {"score_connectioninfo_anonymoususer", "Anonymous user", "Anonymer Benutzer", "Usuario anónimo",
     "Utilisateur anonyme", "Usuário anônimo"},
    {"score_connectioninfo_guestuser", "Kiv guest user", "Kiv-Gastbenutzer",
     "Usuario invitado de Kiv", "Utilisateur invité Kiv", "Usuário convidado do Kiv"},
    {"score_connectioninfo_inputonlyuser", "Input-only user", "Benutzer nur mit Eingabe",
     "Usuario solo de entrada", "Utilisateur en saisie seule", "Usuário somente de entrada"},
    {"score_connectioninfo_standarduser", "Standard user", "Standardbenutzer", "Usuario estándar",
     "Utilisateur standard", "Usuário padrão"},
    {"score_connectioninfo_viewonlyuser", "View-only user", "Benutzer nur mit Anzeige",
     "Usuario solo de visualización", "Utilisateur en lecture seule",
     "Usuário somente de visualização"},
};

}  // namespace

int registerTranslations(int passThrough) {
  // addTextsOnce keeps repeated calls from adding the table again; the server library's texts are
  // registered on every call, through its own function.
  loc::addTextsOnce(kTexts);
  svr::registerTranslations();
  // Returning the argument lets a static initialiser call this and keep the result, as gTexts
  // below does.
  return passThrough;
}

namespace {
// This static exists only to force registration while the unit initialises; its value is never
// read.
[[maybe_unused]] const int gTexts = registerTranslations();
}  // namespace

namespace params {
// The parameter is named "Desktop", its description is looked up under the key registered above,
// and it defaults to the literal "$HOSTNAME".
plat::StringParameter desktopName("Desktop", plat::LocKey{"score_param_desktopname"}, "$HOSTNAME");
}  // namespace params

namespace logs {
// Each log source is identified by the name passed here.
plat::LogSrc serverManager("ServerManager");
plat::LogSrc kivServerCore("KivServerCore");
plat::LogSrc uiComms("UiComms");
plat::LogSrc userHelper("UserHelperWin");
plat::LogSrc agentApp("AgentAppWin");
}  // namespace logs

}  // namespace score
