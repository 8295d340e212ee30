/*
 * Supplies this library's translated texts, configuration parameters and log sources. The text
 * table is added to the localization store, together with the core library's texts, both at static
 * initialization and whenever registerTranslations is called again. The parameters are read
 * elsewhere: AudioEnable gates the audio feature, and _AgentExe names the agent program that
 * ServerAppBase looks for beside this program. The LogSrc objects give each part of the library
 * its own named log source.
 */
#include <smisc/SmiscTexts.h>

#include <score/ScoreTexts.h>

#include <loc/Localize.h>
#include <loc/Texts.h>

#include <climits>

namespace smisc {

namespace {

// Each row holds a key, then the English, German, Spanish, French and Portuguese texts in that
// order. %P and %S are placeholders filled in by the localization library, and %1$S and %2$S
// choose their arguments by position. So in the clipboard message the copied length comes first
// and the limit second, whatever the word order of the language. The capture-broken rows supply
// the status event's title, description and solution. The enable-audio row is the description of
// AudioEnable.
constexpr loc::TextRow kTexts[] = {
    {"smisc_serverapp_system_suspended",
     "You have been disconnected because the computer running %P has powered down.",
     "Die Verbindung wurde getrennt, weil der Computer mit %P heruntergefahren wurde.",
     "Se ha desconectado porque el equipo con %P se ha apagado.",
     "Vous avez été déconnecté car l'ordinateur exécutant %P s'est éteint.",
     "Você foi desconectado porque o computador com %P foi desligado."},
    {"smisc_capturebroken_title", "Polling for screen updates",
     "Bildschirmänderungen werden abgefragt", "Sondeo de actualizaciones de pantalla",
     "Interrogation des mises à jour de l'écran", "Consultando atualizações de tela"},
    {"smisc_capturebroken_desc_win",
     "Event-driven screen capture is not working properly on your system. This means that %P is "
     "having to poll for changes to the screen, which wastes CPU resource and causes your system "
     "to run slowly. It also takes a few seconds before the screen is available to connected "
     "users.",
     "Die Bildschirmaufnahme funktioniert auf Ihrem System nicht richtig. %P muss daher "
     "Bildschirmänderungen abfragen, was Rechenzeit kostet und Ihr System verlangsamt. Außerdem "
     "dauert es einige Sekunden, bis der Bildschirm für verbundene Benutzer verfügbar ist.",
     "La captura de pantalla no funciona correctamente en su sistema. %P tiene que sondear los "
     "cambios de la pantalla, lo que consume CPU y ralentiza el sistema. Además, la pantalla tarda "
     "unos segundos en estar disponible para los usuarios conectados.",
     "La capture d'écran ne fonctionne pas correctement sur votre système. %P doit interroger "
     "l'écran pour trouver les changements, ce qui consomme du processeur et ralentit votre "
     "système. L'écran met aussi quelques secondes à être disponible pour les utilisateurs "
     "connectés.",
     "A captura de tela não está funcionando corretamente no seu sistema. %P precisa consultar as "
     "alterações da tela, o que consome CPU e deixa o sistema lento. Também leva alguns segundos "
     "para a tela ficar disponível aos usuários conectados."},
    {"smisc_capturebroken_sol_win",
     "To resolve this issue:\n\n1. Report to your video card/driver supplier that the X "
     "server's change reports (XDamage) don't work.\n\n2. If you are happy with polling being "
     "used and want to disable this warning, set the CaptureMethod parameter to 1 (always poll).  "
     "You may want to adjust the PollInterval parameter for the best trade-off between CPU usage "
     "and interactive responsiveness.\n\nNote that you may need to disconnect all connected "
     "users before parameter changes take effect.",
     "So beheben Sie das Problem:\n\n1. Melden Sie dem Hersteller Ihrer Grafikkarte bzw. Ihres "
     "Treibers, dass die Bildschirmaufnahme nicht funktioniert.\n\n2. Wenn Sie mit der Abfrage "
     "einverstanden sind und diese Warnung abschalten möchten, setzen Sie den Parameter "
     "CaptureMethod auf 1 (immer abfragen).\n\nGetrennte Verbindungen können nötig sein, bevor "
     "Parameteränderungen wirksam werden.",
     "Para resolver este problema:\n\n1. Informe al proveedor de su tarjeta o controlador de "
     "vídeo de que la captura de pantalla no funciona.\n\n2. Si acepta el sondeo y quiere "
     "desactivar esta advertencia, establezca el parámetro CaptureMethod en 1 (sondear "
     "siempre).\n\nPuede que tenga que desconectar a todos los usuarios antes de que los "
     "cambios surtan efecto.",
     "Pour résoudre ce problème :\n\n1. Signalez au fournisseur de votre carte ou pilote vidéo "
     "que la capture d'écran ne fonctionne pas.\n\n2. Si l'interrogation vous convient et que "
     "vous voulez désactiver cet avertissement, réglez le paramètre CaptureMethod sur 1 "
     "(toujours interroger).\n\nIl peut être nécessaire de déconnecter tous les utilisateurs "
     "avant que les changements prennent effet.",
     "Para resolver este problema:\n\n1. Informe ao fornecedor da placa ou do driver de vídeo "
     "que a captura de tela não funciona.\n\n2. Se o uso de consulta for aceitável e você "
     "quiser desativar este aviso, defina o parâmetro CaptureMethod como 1 (sempre "
     "consultar).\n\nTalvez seja necessário desconectar todos os usuários antes que as "
     "alterações tenham efeito."},
    {"smisc_clipboard_too_long",
     "Copied text not shared\nThe text you copied (%1$S) is longer than the %2$S that can be "
     "shared "
     "with the technician.",
     "Kopierter Text nicht geteilt\nDer kopierte Text (%1$S) ist länger als die %2$S, die mit dem "
     "Techniker geteilt werden können.",
     "Texto copiado no compartido\nEl texto que ha copiado (%1$S) supera los %2$S que se pueden "
     "compartir con el técnico.",
     "Texte copié non partagé\nLe texte que vous avez copié (%1$S) dépasse les %2$S qui peuvent "
     "être "
     "partagés avec le technicien.",
     "Texto copiado não compartilhado\nO texto que você copiou (%1$S) é maior do que os %2$S que "
     "podem ser compartilhados com o técnico."},
    {"smisc_ctrlcomms_contact_failed", "Contacting %P failed: %S",
     "Verbindung mit %P fehlgeschlagen: %S", "No se pudo contactar con %P: %S",
     "Impossible de contacter %P : %S", "Falha ao contatar %P: %S"},
    {"smisc_desc_enableaudio", "Enable Audio", "Audio aktivieren", "Habilitar audio",
     "Activer l'audio", "Ativar áudio"},
    {"smisc_service_param_autologonoverride",
     "%P in service mode only. Allow connected users pressing Shift while logging the current user "
     "account off to keep the same account from logging back on automatically. No display manager "
     "of this system honours it, so here it has no effect.",
     "%P nur im Dienstmodus. Verbundenen Benutzern, die beim Abmelden des aktuellen Benutzerkontos "
     "die Umschalttaste drücken, erlauben, die automatische Anmeldung desselben Kontos zu "
     "verhindern. Kein Anzeigemanager dieses Systems beachtet die Einstellung, daher ist sie hier "
     "ohne Wirkung.",
     "%P solo en modo de servicio. Permitir que los usuarios conectados que pulsen Mayús al cerrar "
     "la sesión de la cuenta actual eviten que la misma cuenta vuelva a iniciar sesión "
     "automáticamente. Ningún gestor de pantalla de este sistema la respeta, así que aquí no tiene "
     "efecto.",
     "%P en mode service uniquement. Autoriser les utilisateurs connectés qui appuient sur Maj "
     "lors de la déconnexion du compte actuel à empêcher que le même compte se reconnecte "
     "automatiquement. Aucun gestionnaire d'affichage de ce système n'en tient compte : ici, elle "
     "est sans effet.",
     "%P somente no modo de serviço. Permitir que usuários conectados que pressionam Shift ao "
     "desconectar a conta atual impeçam que a mesma conta faça logon novamente de forma "
     "automática. Nenhum gerenciador de exibição deste sistema a respeita, portanto aqui não tem "
     "efeito."},
};

}  // namespace

// Text registration goes through addTextsOnce, so calling this again from the ServerAppBase
// constructor adds no duplicate rows.
int registerTranslations(int passThrough) {
  // This library's table is added before the core library's texts.
  loc::addTextsOnce(kTexts);
  score::registerTranslations();
  // Returning the argument lets a call initialize a constant, as gTexts does below.
  return passThrough;
}

namespace {
// Registration runs at static initialization of this file; the stored value is never read.
[[maybe_unused]] const int gTexts = registerTranslations();
}  // namespace

namespace params {
// The default is empty, and agentProgram refuses an empty name. So unless this is set, a
// ServerAppBase built with no agent arguments throws.
plat::StringParameter agentExe("_AgentExe", "", "vazazorur", true);
// It defaults to true, so audio follows the feature switch alone until this is turned off.
plat::BoolParameter audioEnable("AudioEnable", plat::LocKey{"smisc_desc_enableaudio"}, true);
// The parameter's description comes from the autologon-override text row, and it defaults to
// false.
plat::BoolParameter autoLogonOverride("AutoLogonOverride",
                                      plat::LocKey{"smisc_service_param_autologonoverride"}, false);
// The default is 30000, and values from 0 to INT_MAX are accepted.
plat::IntParameter autoLogonOverrideTimeout("_AutoLogonOverrideTimeout", "", 30000, true, nullptr,
                                            0, INT_MAX);
}  // namespace params

namespace logs {
// Each source logs under the name given here; ServerAppBase writes to this one.
plat::LogSrc serverAppBase("ServerAppBase");
plat::LogSrc serverApp("ServerApp");
plat::LogSrc ctrlCommsListen("SModuleCtrlCommsListen");
plat::LogSrc clipboard("SModuleClipboard");
// SFeatureAudio and SModuleAudio both log through this source.
plat::LogSrc audio("SFeatureAudio");
// SModuleReboot logs reboot requests and failures here.
plat::LogSrc reboot("SModuleReboot");
plat::LogSrc autoLogonOverride("AutoLogonOverride");
}  // namespace logs

}  // namespace smisc
