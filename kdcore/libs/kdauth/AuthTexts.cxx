/*
 * Holds the library's user-visible texts as one table keyed by identifier and hands it to the
 * localization layer. Each row gives the key, then the English text, then the German, Spanish,
 * French and Portuguese versions in that order. Nothing here looks a text up. Callers go through
 * loc::tr after registerTranslations has run, as the authentication closes and the built-in
 * permission definitions do.
 */
#include <kdauth/Permissions.h>

#include <loc/Localize.h>
#include <loc/Texts.h>

namespace kdauth {

namespace {

// Rows are sorted by key, and each gives a key and five texts in the same language order, so a new
// row has to follow that order too. Where the English text contains %P, every translation in the
// row keeps each occurrence, and a new translation should keep them as well. The access-denied and
// auth-error keys supply the messages of AuthDenied and AuthError. The view, key events, pointer
// events, cut text and no-query description keys supply the descriptions of the built-in
// permission letters.
constexpr loc::TextRow kTexts[] = {
    {"kdauth_anonymous_session", "(anonymous)", "(anonym)", "(anónimo)", "(anonyme)", "(anônimo)"},
    {"kdauth_bad_userpasswd",
     "Either the username was not recognised, or the password was incorrect",
     "Entweder wurde der Benutzername nicht erkannt, oder das Kennwort war falsch",
     "No se reconoció el nombre de usuario o la contraseña era incorrecta",
     "Le nom d'utilisateur n'a pas été reconnu ou le mot de passe était incorrect",
     "O nome de usuário não foi reconhecido ou a senha estava incorreta"},
    {"kdauth_error_access_denied", "Access is denied", "Zugriff verweigert", "Acceso denegado",
     "Accès refusé", "Acesso negado"},
    {"kdauth_error_auth_error",
     "An authentication error occurred.  See the %P error log for details.",
     "Ein Authentifizierungsfehler ist aufgetreten.  Einzelheiten finden Sie im Fehlerprotokoll "
     "von %P.",
     "Se produjo un error de autenticación.  Consulte el registro de errores de %P para más "
     "detalles.",
     "Une erreur d'authentification s'est produite.  Consultez le journal des erreurs de %P pour "
     "plus de détails.",
     "Ocorreu um erro de autenticação.  Consulte o log de erros de %P para obter detalhes."},
    {"kdauth_error_too_many_failures", "Too many security failures", "Zu viele Sicherheitsfehler",
     "Demasiados errores de seguridad", "Trop d'échecs de sécurité", "Muitas falhas de segurança"},
    {"kdauth_no_auth_methods_initial",
     "%P has no authentication schemes configured.  Please check %P configuration and try again.",
     "In %P sind keine Authentifizierungsverfahren konfiguriert.  Bitte prüfen Sie die "
     "Konfiguration von %P und versuchen Sie es erneut.",
     "%P no tiene esquemas de autenticación configurados.  Compruebe la configuración de %P e "
     "inténtelo de nuevo.",
     "Aucun schéma d'authentification n'est configuré dans %P.  Vérifiez la configuration de %P et "
     "réessayez.",
     "%P não tem esquemas de autenticação configurados.  Verifique a configuração de %P e tente "
     "novamente."},
    {"kdauth_no_auth_methods_left", "There are no usable authentication schemes.",
     "Es gibt keine verwendbaren Authentifizierungsverfahren.",
     "No hay esquemas de autenticación utilizables.", "Aucun schéma d'authentification utilisable.",
     "Não há esquemas de autenticação utilizáveis."},
    {"kdauth_nomatchingauthmethods", "No matching authentication methods",
     "Keine passenden Authentifizierungsmethoden", "No hay métodos de autenticación coincidentes",
     "Aucune méthode d'authentification correspondante",
     "Nenhum método de autenticação correspondente"},
    {"kdauth_none_unexpected_user", "Unexpected username provided",
     "Unerwarteter Benutzername angegeben", "Se proporcionó un nombre de usuario inesperado",
     "Nom d'utilisateur inattendu", "Nome de usuário inesperado fornecido"},
    {"kdauth_permissions_cuttext_desc", "Copy and paste text in either direction",
     "Text in beide Richtungen kopieren und einfügen", "Copiar y pegar texto en ambas direcciones",
     "Copier et coller du texte dans les deux sens", "Copiar e colar texto em ambas as direções"},
    {"kdauth_permissions_desc_custom", "Custom", "Benutzerdefiniert", "Personalizado",
     "Personnalisé", "Personalizado"},
    {"kdauth_permissions_desc_defaults", "Standard", "Standard", "Estándar", "Standard", "Padrão"},
    {"kdauth_permissions_desc_full", "Administrative", "Administrativ", "Administrativo",
     "Administratif", "Administrativo"},
    {"kdauth_permissions_desc_inputonly", "Input-only", "Nur Eingabe", "Solo entrada",
     "Saisie uniquement", "Somente entrada"},
    {"kdauth_permissions_desc_noaccess", "No access", "Kein Zugriff", "Sin acceso", "Aucun accès",
     "Sem acesso"},
    {"kdauth_permissions_desc_viewonly", "View-only", "Nur Ansicht", "Solo visualización",
     "Affichage seul", "Somente visualização"},
    {"kdauth_permissions_keyevents_desc", "Control desktop using keyboard",
     "Desktop mit der Tastatur steuern", "Controlar el escritorio con el teclado",
     "Contrôler le bureau avec le clavier", "Controlar a área de trabalho com o teclado"},
    {"kdauth_permissions_listen_desc", "Hear audio from the desktop", "Audio vom Desktop hören",
     "Escuchar el audio del escritorio", "Écouter le son du bureau",
     "Ouvir o áudio da área de trabalho"},
    {"kdauth_permissions_noquery_desc", "Bypass connection accept/reject prompt",
     "Abfrage zum Annehmen/Ablehnen der Verbindung überspringen",
     "Omitir la pregunta de aceptar/rechazar la conexión",
     "Ignorer la demande d'acceptation/refus de la connexion",
     "Ignorar o aviso de aceitar/rejeitar a conexão"},
    {"kdauth_permissions_ptrevents_desc", "Control desktop using mouse",
     "Desktop mit der Maus steuern", "Controlar el escritorio con el ratón",
     "Contrôler le bureau avec la souris", "Controlar a área de trabalho com o mouse"},
    {"kdauth_permissions_view_desc", "View the desktop", "Desktop ansehen", "Ver el escritorio",
     "Voir le bureau", "Ver a área de trabalho"},
};

}  // namespace

// Called before each lookup of these keys, both in translated() and in ensureBuiltins, so repeated
// calls are expected; the once-per-process behaviour stated in the header rests on addTextsOnce.
void registerTranslations() {
  loc::addTextsOnce(kTexts);
}

}  // namespace kdauth
