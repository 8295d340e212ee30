/*
 * Supplies the agent's translated texts: each table row holds a key and its text in five
 * languages, and registerAgentTranslations feeds every row to the process-wide loc::Localize
 * catalogue, one language after another. It can be called from static initialisers in several
 * units, and the texts are added only once.
 */
#include <svr/agent/AgentTexts.h>

#include <loc/Localize.h>
#include <loc/Texts.h>

namespace svr {

namespace {

// One row of the table: a catalogue key and the text stored under it for each language.
struct Entry {
  // The key that parameters name through plat::LocKey, such as "svr_param_pollcursortime" in
  // CursorMonitor.
  const char* key;
  // Each language field must point to text; the loop below hands every field to addTranslation as
  // it stands.
  const char* de;
  const char* es;
  const char* fr;
  const char* en;
  const char* pt;
};

// In registration order; within a language the keys are added in this order.
constexpr Entry kTexts[] = {
    {"svr_param_alwaysshowcursor",
     "Immer einen Mauszeiger anzeigen, auch wenn der Desktop keinen zeigt",
     "Mostrar siempre un cursor del ratón, aunque el escritorio no muestre ninguno",
     "Toujours afficher un curseur de souris, même si le bureau n'en montre pas",
     "Always show a mouse cursor, even when the desktop shows none",
     "Sempre mostrar um cursor do mouse, mesmo quando a área de trabalho não mostra nenhum"},
    {"svr_param_hide_osk",
     "Die Bildschirmtastatur vor verbundenen Benutzern verbergen, damit sie nie sehen, was darauf "
     "eingegeben wird: Die Fenster der X-Fensterklasse, die OSKWindowClass nennt (standardmäßig "
     "die der Tastatur Onboard), werden in ihrem Bild ausgeblendet.",
     "Ocultar el teclado en pantalla a los usuarios conectados, para que nunca vean lo que se "
     "escribe en él: las ventanas de la clase de ventana X que indica OSKWindowClass (de forma "
     "predeterminada, la del teclado Onboard) se ocultan en la imagen que reciben.",
     "Masquer le clavier visuel aux utilisateurs connectés, pour qu'ils ne voient jamais ce qui y "
     "est saisi : les fenêtres de la classe de fenêtre X que nomme OSKWindowClass (par défaut, "
     "celle du clavier Onboard) sont masquées dans l'image qu'ils reçoivent.",
     "Hide the on-screen keyboard from connected users, so that they never see what is typed on "
     "it: the windows of the X window class that OSKWindowClass names (by default the Onboard "
     "keyboard's) are blanked in the picture they receive.",
     "Ocultar o teclado virtual dos usuários conectados, para que nunca vejam o que é digitado "
     "nele: as janelas da classe de janela X indicada por OSKWindowClass (por padrão, a do "
     "teclado Onboard) são ocultadas na imagem que recebem."},
    {"svr_param_pollcursortime", "Wie oft die Mauszeigerbewegung abgefragt wird, in ms.",
     "Con qué frecuencia se consulta el movimiento del cursor, en ms.",
     "Fréquence d'interrogation des mouvements du curseur, en ms.",
     "How often to poll for cursor movement in ms.",
     "Com que frequência verificar o movimento do cursor, em ms."},
    {"svr_param_pollinterval", "Wie oft Bildschirmaktualisierungen abgefragt werden, in ms.",
     "Con qué frecuencia se consultan las actualizaciones de pantalla, en ms.",
     "Fréquence d'interrogation des mises à jour de l'écran, en ms.",
     "How often to poll for display updates in ms.",
     "Com que frequência verificar atualizações da tela, em ms."},
    {"svr_param_sdisplay_displaydevice",
     "Der Name des Monitors, der verbundenen Benutzern übertragen wird, oder leer für alle "
     "Monitore.",
     "El nombre del monitor que se transmite a los usuarios conectados, o vacío para todos los "
     "monitores.",
     "Le nom du moniteur transmis aux utilisateurs connectés, ou vide pour tous les moniteurs.",
     "The name of the monitor to remote to connected users, or empty to remote all monitors.",
     "O nome do monitor transmitido aos usuários conectados, ou vazio para todos os monitores."},
    {"svr_param_usecaptureblt",
     "Aktualisierungen halbtransparenter Fenster und QuickInfos immer erfassen, damit verbundene "
     "Benutzer ein exaktes Bild erhalten, möglicherweise auf Kosten der Leistung. Auf diesem "
     "System ohne Wirkung: Der Bildschirm wird so gelesen, wie X ihn zeigt, halbtransparente "
     "Fenster und QuickInfos eingeschlossen.",
     "Capturar siempre las actualizaciones de ventanas semitransparentes e información sobre "
     "herramientas, para ofrecer una imagen perfecta a costa quizá del rendimiento. En este "
     "sistema no tiene efecto: la pantalla se lee tal como X la muestra, con las ventanas "
     "semitransparentes y la información sobre herramientas incluidas.",
     "Toujours capturer les mises à jour des fenêtres semi-transparentes et des info-bulles, pour "
     "une image parfaite au détriment éventuel des performances. Sans effet sur ce système : "
     "l'écran est lu tel que X l'affiche, fenêtres semi-transparentes et info-bulles comprises.",
     "Always capture screen updates to semi-transparent windows and tooltips, to give connected "
     "users perfect picture fidelity at the possible expense of performance. It has no effect on "
     "this system: the screen is read as X shows it, semi-transparent windows and tooltips "
     "included.",
     "Sempre capturar atualizações de janelas semitransparentes e dicas de ferramenta, para "
     "oferecer uma imagem perfeita, possivelmente à custa do desempenho. Não tem efeito neste "
     "sistema: a tela é lida como o X a mostra, com janelas semitransparentes e dicas de "
     "ferramenta incluídas."},
    {"svr_param_win_sdisplay_capturemethod",
     "Bildschirmaktualisierungen mit der optimalen Methode (0) oder durch Abfragen (1) erfassen. "
     "Die optimale Methode lässt sich Änderungen vom X-Server melden (XDamage) und fragt nur ab, "
     "wo das nicht gelingt; beim Abfragen wird der Bildschirm mit seinem vorigen Bild verglichen.",
     "Capturar las actualizaciones de pantalla con el método óptimo (0) o por sondeo (1). El "
     "método óptimo recibe los cambios del servidor X (XDamage) y solo sondea donde eso falla; el "
     "sondeo compara la pantalla con su imagen anterior.",
     "Capturer les mises à jour de l'écran avec la méthode optimale (0) ou par interrogation (1). "
     "La méthode optimale reçoit les changements du serveur X (XDamage) et n'interroge l'écran que "
     "là où cela échoue ; l'interrogation compare l'écran à son image précédente.",
     "Capture screen updates using the optimal method (0) or by polling (1). The optimal method is "
     "told of changes by the X server (XDamage) and polls only where that fails; polling compares "
     "the screen with its previous picture.",
     "Capturar atualizações da tela pelo método ideal (0) ou por verificação periódica (1). O "
     "método ideal recebe as alterações do servidor X (XDamage) e só verifica periodicamente onde "
     "isso falha; a verificação periódica compara a tela com sua imagem anterior."},
    {"svr_param_win_skeyboard_deadkeyaware",
     "Ob angenommen wird, dass das verbundene Gerät Tottastenfolgen bereits zu zusammengesetzten "
     "Zeichen verarbeitet hat",
     "Si se supone que el dispositivo conectado ya ha convertido las secuencias de teclas "
     "muertas en caracteres compuestos",
     "Indique s'il faut supposer que l'appareil connecté a déjà transformé les séquences de "
     "touches mortes en caractères composés",
     "Whether to assume that the connected device has already interpreted dead key sequences "
     "into composed characters",
     "Se deve supor que o dispositivo conectado já interpretou as sequências de teclas mortas "
     "como caracteres compostos"},
    {"svr_sdisplay_wake_display_reason", "Benutzer mit %P verbunden", "Usuario conectado a %P",
     "Utilisateur connecté à %P", "User connected to %P", "Usuário conectado a %P"},
    {"svr_winsdisplay_session_switch",
     "Die Verbindung wurde getrennt, weil die Desktop-Sitzung gewechselt oder beendet wurde.",
     "Se le ha desconectado porque se ha cambiado o cerrado la sesión de escritorio.",
     "Vous avez été déconnecté car la session de bureau a été changée ou fermée.",
     "You have been disconnected because the desktop session was switched away or ended.",
     "Você foi desconectado porque a sessão da área de trabalho foi trocada ou encerrada."},
};

}  // namespace

// Passes kTexts to addTextsOnce as well as the lambda, so the table itself identifies the work,
// and the header's "first call" rule holds however many units call this.
int registerAgentTranslations(int passThrough) {
  // The lambda does the registration. Each row and each language is visited, so every key gets all
  // five texts.
  loc::addTextsOnce(kTexts, [] {
    loc::Localize* catalogue = loc::Localize::instance();
    // Pairs a language code with the column that holds its texts, so one loop serves all five
    // languages.
    struct Language {
      const char* name;
      // A pointer to a const char* member of Entry. For the "fr" row of kLanguages,
      // e.*language.text reads e.fr from whichever row e is.
      const char* Entry::*text;
    };
    // Languages in this order; keys in table order within each.
    constexpr Language kLanguages[] = {{"de", &Entry::de},
                                       {"es", &Entry::es},
                                       {"fr", &Entry::fr},
                                       {"en", &Entry::en},
                                       {"pt", &Entry::pt}};
    // The outer loop runs over languages and the inner one over keys. With 5 languages and 10
    // table rows this makes 50 addTranslation calls: all German keys in table order first, then
    // Spanish, French, English and Portuguese.
    for (const Language& language : kLanguages)
      for (const Entry& e : kTexts)
        catalogue->addTranslation(language.name, e.key, e.*language.text);
  });
  // The argument comes back unchanged, so a call can initialise a namespace-scope constant and
  // make the texts available while statics are still being set up.
  return passThrough;
}

}  // namespace svr
