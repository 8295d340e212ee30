/*
 * Holds the server's user-facing texts, including messages, setting descriptions and
 * authentication and encryption labels, as one table with one row per key and one text per
 * language. registerTranslations gives the table and a loader to loc::addTextsOnce. When the
 * loader runs, it adds every row to the process catalogue, language by language. ServerParams.cxx
 * calls registerTranslations while its static objects are initialised, so the description keys of
 * its parameters are in the table. translationKeyCount reports the number of rows. Texts
 * containing %P or %1$S are handed to the catalogue as written.
 */
#include <svr/SvrTexts.h>

#include <loc/Localize.h>
#include <loc/Texts.h>

#include <iterator>

namespace svr {

namespace {

// One row per message key, with the five language texts in the fixed column order de, es, fr, en,
// pt. Adding a language needs a new field here, a text in every row, and a matching entry in
// kLanguages inside registerTranslations.
struct Entry {
  // The key the catalogue stores each text under. The LocKey strings in ServerParams.cxx, such as
  // "svr_param_sconn_authtimeout", are spelled exactly as they are here. If a key were repeated,
  // each row would be added in table order, and which one wins would depend on
  // loc::Localize::addTranslation.
  const char* key;
  // German column, registered first, before every other language.
  const char* de;
  const char* es;
  const char* fr;
  // English column. It is registered fourth, and nothing here treats it as a fallback for the
  // other languages.
  const char* en;
  // Portuguese column, registered last. A row that gives fewer than five texts leaves its trailing
  // fields null by aggregate initialisation, and the loader would pass that null to
  // addTranslation.
  const char* pt;
};

// In registration order; within a language the keys are added in this order.
constexpr Entry kTexts[] = {
    {"svr_capture_fail_msg", "Der Desktop kann derzeit nicht angezeigt werden",
     "No se puede mostrar el escritorio en este momento",
     "Impossible d'afficher le bureau pour le moment", "Cannot currently show the desktop",
     "Não é possível mostrar a área de trabalho no momento"},
    {"svr_param_accept_cuttext",
     "Verbundenen Benutzern erlauben, Text aus der Zwischenablage auf diesem Gerät einzufügen.",
     "Permitir que los usuarios conectados peguen texto del portapapeles en este dispositivo.",
     "Autoriser les utilisateurs connectés à coller du texte du presse-papiers sur cet appareil.",
     "Allow connected users to paste clipboard text on this device.",
     "Permitir que usuários conectados colem texto da área de transferência neste dispositivo."},
    {"svr_param_accept_keyevents",
     "Verbundenen Benutzern erlauben, dieses Gerät mit der Tastatur zu steuern.",
     "Permitir que los usuarios conectados controlen este dispositivo con el teclado.",
     "Autoriser les utilisateurs connectés à contrôler cet appareil avec le clavier.",
     "Allow connected users to control this device using the keyboard.",
     "Permitir que usuários conectados controlem este dispositivo usando o teclado."},
    {"svr_param_accept_pointerevents",
     "Verbundenen Benutzern erlauben, dieses Gerät mit der Maus zu steuern.",
     "Permitir que los usuarios conectados controlen este dispositivo con el ratón.",
     "Autoriser les utilisateurs connectés à contrôler cet appareil avec la souris.",
     "Allow connected users to control this device using the mouse.",
     "Permitir que usuários conectados controlem este dispositivo usando o mouse."},
    {"svr_param_comparefb",
     "Pixelvergleich im Framebuffer durchführen, um unnötige Aktualisierungen zu vermeiden.",
     "Comparar píxeles en el búfer de fotogramas para reducir actualizaciones innecesarias.",
     "Comparer les pixels du framebuffer pour réduire les mises à jour inutiles.",
     "Perform pixel comparison on framebuffer to reduce unnecessary updates.",
     "Comparar pixels no framebuffer para reduzir atualizações desnecessárias."},
    {"svr_param_followrdp",
     "%P nur im Dienstmodus. Auf diesem System ohne Wirkung: Freigegeben wird immer die aktive "
     "Konsolensitzung, die auf dem eigenen Bildschirm des Computers, nie eine entfernte Sitzung.",
     "%P solo en modo de servicio. En este sistema no tiene efecto: siempre se comparte la sesión "
     "de consola activa, la de la pantalla del propio equipo, nunca una sesión remota.",
     "%P en mode service uniquement. Sans effet sur ce système : la session partagée est "
     "toujours la session console active, celle de l'écran de l'ordinateur lui-même, jamais une "
     "session distante.",
     "%P in service mode only. It has no effect on this system: the session shared is always the "
     "active console session, the one on the computer's own display, never a remote session.",
     "%P somente no modo de serviço. Não tem efeito neste sistema: a sessão compartilhada é "
     "sempre a sessão de console ativa, a da própria tela do computador, nunca uma sessão "
     "remota."},
    {"svr_param_guestauth_perms", "Berechtigungen für Gastbenutzer",
     "Permisos de los usuarios invitados", "Autorisations des utilisateurs invités",
     "Permissions of guest users", "Permissões de usuários convidados"},
    {"svr_param_guestauth_pwd", "Kennwort für Gastbenutzer", "Contraseña de los usuarios invitados",
     "Mot de passe des utilisateurs invités", "Password of guest users",
     "Senha de usuários convidados"},
    {"svr_param_ipclientaddresses", "Zulässige Client-Adressen",
     "Direcciones de cliente permitidas", "Adresses client autorisées",
     "Permitted client addresses", "Endereços de cliente permitidos"},
    {"svr_param_mac_capturemethod", "Methode der Bildschirmerfassung unter macOS",
     "Método de captura de pantalla en macOS", "Méthode de capture d'écran sous macOS",
     "Screen capture method on macOS", "Método de captura de tela no macOS"},
    {"svr_param_mac_keyeventmethod", "Methode der Tastatureingabe unter macOS",
     "Método de entrada de teclado en macOS", "Méthode de saisie au clavier sous macOS",
     "Keyboard input method on macOS", "Método de entrada de teclado no macOS"},
    {"svr_param_monitor_mac", "Zu übertragender Monitor unter macOS",
     "Monitor que se transmite en macOS", "Moniteur à transmettre sous macOS",
     "Monitor to remote on macOS", "Monitor a transmitir no macOS"},
    {"svr_param_randr", "Bildschirmgrößen, zwischen denen gewechselt werden kann",
     "Tamaños de pantalla entre los que se puede cambiar",
     "Tailles d'écran entre lesquelles basculer", "Screen sizes to switch between",
     "Tamanhos de tela entre os quais alternar"},
    {"svr_param_remapkeys",
     "Tastaturtasten zuordnen oder tauschen. Geben Sie eine durch Kommas getrennte Liste "
     "hexadezimaler Keysyms an, mit 0x beginnend und durch -> (zuordnen) oder <> (tauschen) "
     "getrennt.",
     "Asignar o intercambiar teclas. Especifique una lista separada por comas de keysyms "
     "hexadecimales, precedidos de 0x y separados por -> (asignar) o <> (intercambiar).",
     "Associer ou permuter des touches. Indiquez une liste de keysyms hexadécimaux séparés par "
     "des virgules, préfixés par 0x et séparés par -> (associer) ou <> (permuter).",
     "Map or swap keyboard keys. Specify a comma-separated list of hexadecimal keysyms, prefixed "
     "by 0x and separated by -> (to map) or <> (to swap).",
     "Mapear ou trocar teclas. Especifique uma lista separada por vírgulas de keysyms "
     "hexadecimais, prefixados por 0x e separados por -> (mapear) ou <> (trocar)."},
    {"svr_param_sclipboardx11_polltime", "Abfrageintervall der X11-Zwischenablage in ms",
     "Intervalo de consulta del portapapeles X11 en ms",
     "Intervalle d'interrogation du presse-papiers X11 en ms",
     "X11 clipboard polling interval in ms",
     "Intervalo de verificação da área de transferência X11 em ms"},
    {"svr_param_sclipboardx11_sendprimary", "Auch die primäre X11-Auswahl senden",
     "Enviar también la selección primaria de X11", "Envoyer aussi la sélection primaire X11",
     "Also send the X11 primary selection", "Enviar também a seleção primária do X11"},
    {"svr_param_sconn_alwaysshared",
     "Legt fest, ob mehrere gleichzeitig verbundene Benutzer zulässig sind, zusammen mit "
     "NeverShared und der Einstellung des verbindenden Benutzers.",
     "Determina si se permiten varios usuarios conectados simultáneamente, junto con "
     "NeverShared y la preferencia del usuario que se conecta.",
     "Détermine si plusieurs utilisateurs connectés simultanément sont autorisés, avec "
     "NeverShared et la préférence de l'utilisateur qui se connecte.",
     "Determine whether multiple simultaneous connected users are allowed, in conjunction with "
     "NeverShared and the connecting user's preference.",
     "Determina se vários usuários conectados simultaneamente são permitidos, em conjunto com "
     "NeverShared e a preferência do usuário que se conecta."},
    {"svr_param_sconn_authtimeout",
     "Die Anzahl Sekunden, die verbindende Benutzer zur Authentifizierung haben.",
     "El número de segundos que tienen los usuarios que se conectan para autenticarse.",
     "Le nombre de secondes accordées aux utilisateurs qui se connectent pour s'authentifier.",
     "The number of seconds to give connecting users time to authenticate.",
     "O número de segundos que os usuários que se conectam têm para se autenticar."},
    {"svr_param_sconn_conntimeout",
     "Die maximale Dauer einer Verbindung in Sekunden, oder 0 für keine Begrenzung.",
     "El número máximo de segundos que puede durar una conexión, o 0 para no limitarla.",
     "La durée maximale d'une connexion en secondes, ou 0 pour aucune limite.",
     "The maximum number of seconds a connection may last, or 0 for no timeout.",
     "O número máximo de segundos que uma conexão pode durar, ou 0 para nenhum limite."},
    {"svr_param_sconn_disconnectclients",
     "Wenn nur ein verbundener Benutzer gleichzeitig erlaubt ist, legt dies fest, ob es der "
     "erste (False) oder der letzte (True) verbundene Benutzer ist.",
     "Cuando solo se permite un usuario conectado a la vez, determina si es el primero (False) "
     "o el último (True) usuario conectado.",
     "Lorsqu'un seul utilisateur connecté à la fois est autorisé, détermine s'il s'agit du "
     "premier (False) ou du dernier (True) utilisateur connecté.",
     "When only one connected user at a time is allowed, determine whether that is the first "
     "(False) or last (True) connected user.",
     "Quando apenas um usuário conectado por vez é permitido, determina se é o primeiro (False) "
     "ou o último (True) usuário conectado."},
    {"svr_param_sconn_idletimeout",
     "Die Anzahl Sekunden, nach denen inaktive Benutzer getrennt werden, oder 0 für keine "
     "Begrenzung.",
     "El número de segundos de espera antes de desconectar a los usuarios inactivos, o 0 para "
     "no limitarlo.",
     "Le nombre de secondes avant de déconnecter les utilisateurs inactifs, ou 0 pour aucune "
     "limite.",
     "The number of seconds to wait before disconnecting idle users, or 0 to set no timeout.",
     "O número de segundos de espera antes de desconectar usuários inativos, ou 0 para nenhum "
     "limite."},
    {"svr_param_sconn_keepaliveinterval",
     "Die Anzahl Sekunden zwischen „Keep-Alive“-Nachrichten, die eine Verbindung aufrechterhalten, "
     "oder 0, um keine solchen Nachrichten zu senden.",
     "El número de segundos entre los mensajes de \"keep alive\" que mantienen una conexión, o 0 "
     "para no enviarlos.",
     "Le nombre de secondes entre les messages « keep alive » qui maintiennent une connexion, ou "
     "0 pour ne pas envoyer ces messages.",
     "The number of seconds between \"keep alive\" messages sent to maintain a connection, or 0 "
     "to not send these messages.",
     "O número de segundos entre as mensagens de \"keep alive\" que mantêm uma conexão, ou 0 "
     "para não enviar essas mensagens."},
    {"svr_param_sconn_keepaliveresponsetimeout",
     "Die Anzahl Sekunden, die auf die Antwort auf eine „Keep-Alive“-Nachricht gewartet wird, "
     "oder 0, um die übliche Zeitüberschreitung der Transportschicht abzuwarten.",
     "El número de segundos de espera de la respuesta a un mensaje de \"keep alive\", o 0 para "
     "esperar el tiempo de espera habitual del nivel de transporte.",
     "Le nombre de secondes d'attente de la réponse à un message « keep alive », ou 0 pour "
     "attendre le délai habituel de la couche de transport.",
     "The number of seconds to wait for a response to a \"keep alive\" message, or 0 to wait "
     "for the standard transport-level timeout.",
     "O número de segundos de espera pela resposta a uma mensagem de \"keep alive\", ou 0 para "
     "aguardar o tempo limite padrão da camada de transporte."},
    {"svr_param_sconn_localinputprioritytime",
     "Zeit in Millisekunden nach einer lokalen Mauseingabe, bevor verbundene Benutzer den "
     "Hostcomputer wieder steuern dürfen.",
     "Tiempo en milisegundos tras una entrada local con el ratón antes de permitir que los "
     "usuarios conectados controlen el equipo host.",
     "Délai en millisecondes après une saisie locale à la souris avant que les utilisateurs "
     "connectés puissent contrôler l'ordinateur hôte.",
     "Time in milliseconds after local mouse input before allowing connected users to control "
     "the host computer.",
     "Tempo em milissegundos após uma entrada local do mouse antes de permitir que os usuários "
     "conectados controlem o computador host."},
    {"svr_param_sconn_nevershared",
     "Legt fest, ob mehrere gleichzeitig verbundene Benutzer zulässig sind, zusammen mit "
     "AlwaysShared und der Einstellung des verbindenden Benutzers.",
     "Determina si se permiten varios usuarios conectados simultáneamente, junto con "
     "AlwaysShared y la preferencia del usuario que se conecta.",
     "Détermine si plusieurs utilisateurs connectés simultanément sont autorisés, avec "
     "AlwaysShared et la préférence de l'utilisateur qui se connecte.",
     "Determine whether multiple simultaneous connected users are allowed, in conjunction with "
     "AlwaysShared and the connecting user's preference.",
     "Determina se vários usuários conectados simultaneamente são permitidos, em conjunto com "
     "AlwaysShared e a preferência do usuário que se conecta."},
    {"svr_param_sconn_serverpreferredencoding",
     "Geben Sie 'Viewer' an, um die Kodierung des verbundenen Benutzers zu verwenden, oder eine "
     "bestimmte Kodierung, um sie zu überschreiben.",
     "Especifique 'Viewer' para usar la codificación preferida del usuario conectado, o una "
     "codificación concreta para reemplazarla.",
     "Indiquez 'Viewer' pour utiliser l'encodage préféré de l'utilisateur connecté, ou un "
     "encodage précis pour le remplacer.",
     "Specify 'Viewer' to use the connected user's encoding preference, or a particular encoding "
     "to override it.",
     "Especifique 'Viewer' para usar a codificação preferida do usuário conectado, ou uma "
     "codificação específica para substituí-la."},
    {"svr_param_sdesktopx11_capturemethod", "Methode der Bildschirmerfassung unter X11",
     "Método de captura de pantalla en X11", "Méthode de capture d'écran sous X11",
     "Screen capture method on X11", "Método de captura de tela no X11"},
    {"svr_param_sdisplay_blankscreen", "Bildschirm des Geräts während der Sitzung abdunkeln",
     "Oscurecer la pantalla del dispositivo durante la sesión",
     "Masquer l'écran de l'appareil pendant la session",
     "Blank the device's screen during the session",
     "Escurecer a tela do dispositivo durante a sessão"},
    {"svr_param_sdisplay_disable_effects", "Visuelle Effekte während der Sitzung deaktivieren",
     "Desactivar los efectos visuales durante la sesión",
     "Désactiver les effets visuels pendant la session",
     "Disable visual effects during the session", "Desativar efeitos visuais durante a sessão"},
    {"svr_param_sdisplay_disablelocalinputs", "Lokale Eingaben während der Sitzung sperren",
     "Bloquear la entrada local durante la sesión",
     "Bloquer les saisies locales pendant la session", "Block local input during the session",
     "Bloquear a entrada local durante a sessão"},
    {"svr_param_sdisplay_remove_pattern", "Desktopmuster während der Sitzung entfernen",
     "Quitar el patrón del escritorio durante la sesión",
     "Supprimer le motif du bureau pendant la session",
     "Remove the desktop pattern during the session",
     "Remover o padrão da área de trabalho durante a sessão"},
    {"svr_param_sdisplay_remove_wallpaper", "Hintergrundbild während der Sitzung entfernen",
     "Quitar el fondo de escritorio durante la sesión",
     "Supprimer le fond d'écran pendant la session",
     "Remove the desktop wallpaper during the session",
     "Remover o papel de parede durante a sessão"},
    {"svr_param_send_cuttext",
     "Text aus der Zwischenablage dieses Geräts übertragen, damit verbundene Benutzer ihn auf "
     "ihren eigenen Geräten einfügen können.",
     "Transferir el texto del portapapeles de este dispositivo para que los usuarios conectados "
     "puedan pegarlo en sus propios dispositivos.",
     "Transférer le texte du presse-papiers de cet appareil pour que les utilisateurs connectés "
     "puissent le coller sur leurs propres appareils.",
     "Transfer clipboard text from this device so that connected users can paste it on their "
     "own devices.",
     "Transferir o texto da área de transferência deste dispositivo para que usuários "
     "conectados possam colá-lo em seus próprios dispositivos."},
    {"svr_param_simulatesas",
     "%P nur im Dienstmodus. Auf diesem System ohne Wirkung: Es gibt keine Sicherheitssequenz "
     "(Strg-Alt-Entf), die für verbundene Benutzer nachgebildet werden könnte.",
     "%P solo en modo de servicio. En este sistema no tiene efecto: no hay secuencia de atención "
     "segura (Ctrl-Alt-Supr) que simular para los usuarios conectados.",
     "%P en mode service uniquement. Sans effet sur ce système : il n'y a pas de séquence "
     "d'attention sécurisée (Ctrl-Alt-Suppr) à simuler pour les utilisateurs connectés.",
     "%P in service mode only. It has no effect on this system: there is no secure attention "
     "sequence (Ctrl-Alt-Delete) to simulate for connected users.",
     "%P somente no modo de serviço. Não tem efeito neste sistema: não há sequência de atenção "
     "segura (Ctrl-Alt-Del) a simular para usuários conectados."},
    {"svr_param_ssecurityfactory_auth",
     "Die für eingehende Verbindungen angebotenen Authentifizierungsverfahren (SingleSignOn | "
     "SystemAuth | KivAuth | Certificate | Radius | InteractiveSystemAuth), oder None, um den "
     "Kennwortschutz abzuschalten (nur direkte Verbindungen, nicht empfohlen).",
     "Los esquemas de autenticación que se ofrecen a las conexiones entrantes (SingleSignOn | "
     "SystemAuth | KivAuth | Certificate | Radius | InteractiveSystemAuth), o None para "
     "desactivar la protección por contraseña (solo conexiones directas, no recomendado).",
     "Les schémas d'authentification proposés aux connexions entrantes (SingleSignOn | "
     "SystemAuth | KivAuth | Certificate | Radius | InteractiveSystemAuth), ou None pour "
     "désactiver la protection par mot de passe (connexions directes uniquement, déconseillé).",
     "The authentication scheme(s) to offer for incoming connections (SingleSignOn | SystemAuth "
     "| KivAuth | Certificate | Radius | InteractiveSystemAuth), or None to turn off password "
     "protection (direct connections only, and not recommended).",
     "Os esquemas de autenticação oferecidos às conexões de entrada (SingleSignOn | SystemAuth "
     "| KivAuth | Certificate | Radius | InteractiveSystemAuth), ou None para desativar a "
     "proteção por senha (somente conexões diretas, não recomendado)."},
    {"svr_param_ssecurityfactory_enc",
     "Die für eingehende Verbindungen angebotene Verschlüsselungsstufe (AlwaysMaximum | AlwaysOn "
     "| PreferOn | PreferOff), oder AlwaysOff, um die Verschlüsselung abzuschalten (nur direkte "
     "Verbindungen, nicht empfohlen).",
     "El nivel de cifrado que se ofrece a las conexiones entrantes (AlwaysMaximum | AlwaysOn | "
     "PreferOn | PreferOff), o AlwaysOff para desactivar el cifrado (solo conexiones directas, "
     "no recomendado).",
     "Le niveau de chiffrement proposé aux connexions entrantes (AlwaysMaximum | AlwaysOn | "
     "PreferOn | PreferOff), ou AlwaysOff pour désactiver le chiffrement (connexions directes "
     "uniquement, déconseillé).",
     "The level of encryption to offer for incoming connections (AlwaysMaximum | AlwaysOn | "
     "PreferOn | PreferOff), or AlwaysOff to turn off encryption (direct connections only, and "
     "not recommended).",
     "O nível de criptografia oferecido às conexões de entrada (AlwaysMaximum | AlwaysOn | "
     "PreferOn | PreferOff), ou AlwaysOff para desativar a criptografia (somente conexões "
     "diretas, não recomendado)."},
    {"svr_param_ssecurityfactory_revsectypes",
     "Die für umgekehrte Verbindungen angebotenen älteren Sicherheitsverfahren, oder \"<auto>\", "
     "um sie aus dem Parameter Encryption zu bestimmen.",
     "Los esquemas de seguridad heredados que se ofrecen a las conexiones inversas, o "
     "\"<auto>\" para determinarlos con el parámetro Encryption.",
     "Les anciens schémas de sécurité proposés aux connexions inverses, ou \"<auto>\" pour les "
     "déterminer avec le paramètre Encryption.",
     "The legacy security scheme(s) to offer for reverse connections, or \"<auto>\" to determine "
     "using the Encryption parameter.",
     "Os esquemas de segurança legados oferecidos às conexões reversas, ou \"<auto>\" para "
     "determiná-los pelo parâmetro Encryption."},
    {"svr_param_ssecurityfactory_sectypes",
     "Die für eingehende Verbindungen mit RFB-Protokollversion 3 oder 4 angebotenen älteren "
     "Sicherheitsverfahren, oder \"<auto>\", um sie aus den Parametern Encryption und "
     "Authentication zu bestimmen.",
     "Los esquemas de seguridad heredados que se ofrecen a las conexiones entrantes con la "
     "versión 3 o 4 del protocolo RFB, o \"<auto>\" para determinarlos con los parámetros "
     "Encryption y Authentication.",
     "Les anciens schémas de sécurité proposés aux connexions entrantes en protocole RFB "
     "version 3 ou 4, ou \"<auto>\" pour les déterminer avec les paramètres Encryption et "
     "Authentication.",
     "The legacy security scheme(s) to offer for incoming RFB protocol version 3 or 4 "
     "connections, or \"<auto>\" to determine using the Encryption and Authentication "
     "parameters.",
     "Os esquemas de segurança legados oferecidos às conexões de entrada com a versão 3 ou 4 do "
     "protocolo RFB, ou \"<auto>\" para determiná-los pelos parâmetros Encryption e "
     "Authentication."},
    {"svr_param_kivauth_pwd", "Das Kennwort für die Kiv-Authentifizierung",
     "La contraseña de la autenticación Kiv", "Le mot de passe de l'authentification Kiv",
     "The password for Kiv authentication", "A senha da autenticação Kiv"},
    {"svr_param_kivauth_pwd_admin", "Das Administratorkennwort für die Kiv-Authentifizierung",
     "La contraseña de administrador de la autenticación Kiv",
     "Le mot de passe administrateur de l'authentification Kiv",
     "The administrator password for Kiv authentication",
     "A senha de administrador da autenticação Kiv"},
    {"svr_param_kivauth_pwd_inputonly", "Das Kennwort nur für Eingaben (Kiv-Authentifizierung)",
     "La contraseña solo de entrada de la autenticación Kiv",
     "Le mot de passe de saisie seule de l'authentification Kiv",
     "The input-only password for Kiv authentication",
     "A senha somente de entrada da autenticação Kiv"},
    {"svr_param_kivauth_pwd_viewonly", "Das Kennwort nur zur Ansicht (Kiv-Authentifizierung)",
     "La contraseña solo de visualización de la autenticación Kiv",
     "Le mot de passe de visualisation seule de l'authentification Kiv",
     "The view-only password for Kiv authentication",
     "A senha somente de visualização da autenticação Kiv"},
    {"svr_sauthentication_cloud_sso", "Single Sign-On (IdP über Kandrel-Dienste)",
     "Inicio de sesión único (IdP mediante servicios de Kandrel)",
     "Authentification unique (IdP via les services Kandrel)",
     "Single Sign-On (IdP via Kandrel services)", "Logon único (IdP pelos serviços Kandrel)"},
    {"svr_sauthentication_custom", "Benutzerdefiniert", "Personalizado", "Personnalisé", "Custom",
     "Personalizado"},
    {"svr_sauthentication_desc_cloud_sso",
     "Verbindende Benutzer werden mit ihren Single-Sign-On-Anmeldedaten über Kandrel-Dienste "
     "transparent authentifiziert. Der Zugriff wird über die Gruppenmitgliedschaft gesteuert.",
     "Los usuarios que se conectan se autentican de forma transparente con sus credenciales de "
     "inicio de sesión único mediante los servicios de Kandrel. El acceso se controla por "
     "pertenencia a grupos.",
     "Les utilisateurs qui se connectent sont authentifiés de façon transparente avec leurs "
     "identifiants d'authentification unique via les services Kandrel. L'accès dépend de "
     "l'appartenance aux groupes.",
     "Connecting users should be transparently authenticated using their single sign-on "
     "credentials via Kandrel services. Access is controlled by group membership.",
     "Os usuários que se conectam são autenticados de forma transparente com suas credenciais "
     "de logon único pelos serviços Kandrel. O acesso é controlado pela associação a grupos."},
    {"svr_sauthentication_desc_interactivesystem",
     "Bei Aufforderung sollten verbindende Benutzer ihren %1$S-Benutzernamen und danach alle "
     "weiteren angeforderten Systemanmeldedaten eingeben.",
     "Cuando se les solicite, los usuarios que se conectan deben escribir su nombre de usuario "
     "de %1$S seguido de las demás credenciales del sistema que se pidan.",
     "Lorsque cela leur est demandé, les utilisateurs qui se connectent doivent saisir leur nom "
     "d'utilisateur %1$S, puis les autres identifiants système demandés.",
     "When prompted, connecting users should enter their %1$S user name followed by any "
     "additional requested system credentials.",
     "Quando solicitado, os usuários que se conectam devem inserir seu nome de usuário do %1$S "
     "seguido das demais credenciais do sistema solicitadas."},
    {"svr_sauthentication_desc_none", "%P ist nicht kennwortgeschützt. Dies wird NICHT empfohlen.",
     "%P no está protegido por contraseña. NO se recomienda.",
     "%P n'est pas protégé par un mot de passe. Ce n'est PAS recommandé.",
     "%P is not password-protected. This is NOT recommended.",
     "%P não está protegido por senha. Isso NÃO é recomendado."},
    {"svr_sauthentication_desc_public_key",
     "Verbindende Benutzer werden transparent durch ein eigenes Zertifikat authentifiziert, auf "
     "einer Smartcard oder in einem Speicher des verbindenden Geräts.",
     "Los usuarios que se conectan se autentican de forma transparente con un certificado "
     "propio, en una tarjeta inteligente o en un almacén del dispositivo que se conecta.",
     "Les utilisateurs qui se connectent sont authentifiés de façon transparente par un "
     "certificat qu'ils possèdent, sur une carte à puce ou dans un magasin de l'appareil.",
     "Connecting users should be transparently authenticated by a certificate they own, either "
     "on a smartcard or in a store on the connecting device.",
     "Os usuários que se conectam são autenticados de forma transparente por um certificado "
     "próprio, em um cartão inteligente ou em um repositório do dispositivo."},
    {"svr_sauthentication_desc_single_sign_on",
     "Verbindende Benutzer werden automatisch durch sichere Netzwerkdienste authentifiziert.",
     "Los usuarios que se conectan se autentican automáticamente mediante servicios de red "
     "seguros.",
     "Les utilisateurs qui se connectent sont authentifiés automatiquement par des services "
     "réseau sécurisés.",
     "Connecting users should be automatically authenticated by secure network services.",
     "Os usuários que se conectam são autenticados automaticamente por serviços de rede "
     "seguros."},
    {"svr_sauthentication_desc_system_duo",
     "Bei Aufforderung sollten verbindende Benutzer ihren %1$S-Benutzernamen und ihr Kennwort "
     "eingeben und sich dann mit ihrem Duo-Gerät authentifizieren.",
     "Cuando se les solicite, los usuarios que se conectan deben escribir su nombre de usuario y "
     "contraseña de %1$S y autenticarse después con su dispositivo Duo.",
     "Lorsque cela leur est demandé, les utilisateurs qui se connectent doivent saisir leur nom "
     "d'utilisateur et leur mot de passe %1$S, puis s'authentifier avec leur appareil Duo.",
     "When prompted, connecting users should enter their %1$S user name and password, then "
     "authenticate using their Duo device.",
     "Quando solicitado, os usuários que se conectam devem inserir seu nome de usuário e senha "
     "do %1$S e depois se autenticar com seu dispositivo Duo."},
    {"svr_sauthentication_desc_system_password",
     "Bei Aufforderung sollten verbindende Benutzer ihren %1$S-Benutzernamen und ihr Kennwort "
     "eingeben.",
     "Cuando se les solicite, los usuarios que se conectan deben escribir su nombre de usuario y "
     "contraseña de %1$S.",
     "Lorsque cela leur est demandé, les utilisateurs qui se connectent doivent saisir leur nom "
     "d'utilisateur et leur mot de passe %1$S.",
     "When prompted, connecting users should enter their %1$S user name and password.",
     "Quando solicitado, os usuários que se conectam devem inserir seu nome de usuário e senha "
     "do %1$S."},
    {"svr_sauthentication_desc_system_radius",
     "Bei Aufforderung sollten verbindende Benutzer ihren %1$S-Benutzernamen und ihr Kennwort "
     "eingeben und sich dann bei einem RADIUS-Server authentifizieren.",
     "Cuando se les solicite, los usuarios que se conectan deben escribir su nombre de usuario y "
     "contraseña de %1$S y autenticarse después en un servidor RADIUS.",
     "Lorsque cela leur est demandé, les utilisateurs qui se connectent doivent saisir leur nom "
     "d'utilisateur et leur mot de passe %1$S, puis s'authentifier auprès d'un serveur RADIUS.",
     "When prompted, connecting users should enter their %1$S user name and password, then "
     "authenticate to a RADIUS server.",
     "Quando solicitado, os usuários que se conectam devem inserir seu nome de usuário e senha "
     "do %1$S e depois se autenticar em um servidor RADIUS."},
    {"svr_sauthentication_desc_system_securid",
     "Bei Aufforderung sollten verbindende Benutzer ihren %1$S-Benutzernamen und ihr Kennwort "
     "eingeben und sich dann mit ihrem RSA SecurID®-Token authentifizieren.",
     "Cuando se les solicite, los usuarios que se conectan deben escribir su nombre de usuario y "
     "contraseña de %1$S y autenticarse después con su token RSA SecurID®.",
     "Lorsque cela leur est demandé, les utilisateurs qui se connectent doivent saisir leur nom "
     "d'utilisateur et leur mot de passe %1$S, puis s'authentifier avec leur jeton RSA SecurID®.",
     "When prompted, connecting users should enter their %1$S user name and password, then "
     "authenticate using their RSA SecurID® token.",
     "Quando solicitado, os usuários que se conectam devem inserir seu nome de usuário e senha "
     "do %1$S e depois se autenticar com seu token RSA SecurID®."},
    {"svr_sauthentication_desc_kiv_password",
     "Bei Aufforderung sollten verbindende Benutzer das Kiv-Kennwort eingeben.",
     "Cuando se les solicite, los usuarios que se conectan deben escribir la contraseña de Kiv.",
     "Lorsque cela leur est demandé, les utilisateurs qui se connectent doivent saisir le mot de "
     "passe Kiv.",
     "When prompted, connecting users should enter the Kiv password.",
     "Quando solicitado, os usuários que se conectam devem inserir a senha Kiv."},
    {"svr_sauthentication_duo", "Duo-Authentifizierung", "Autenticación Duo",
     "Authentification Duo", "Duo authentication", "Autenticação Duo"},
    {"svr_sauthentication_interactivesystem", "Interaktive %1$S-Authentifizierung",
     "Autenticación interactiva de %1$S", "Authentification %1$S interactive",
     "Interactive %1$S authentication", "Autenticação interativa do %1$S"},
    {"svr_sauthentication_none", "Keine", "Ninguna", "Aucune", "None", "Nenhuma"},
    {"svr_sauthentication_public_key", "Smartcard/Zertifikatspeicher",
     "Tarjeta inteligente/almacén de certificados", "Carte à puce/magasin de certificats",
     "Smartcard/certificate store", "Cartão inteligente/repositório de certificados"},
    {"svr_sauthentication_radius", "RADIUS-Authentifizierung", "Autenticación RADIUS",
     "Authentification RADIUS", "RADIUS authentication", "Autenticação RADIUS"},
    {"svr_sauthentication_securid", "RSA SecurID®-Authentifizierung", "Autenticación RSA SecurID®",
     "Authentification RSA SecurID®", "RSA SecurID® authentication", "Autenticação RSA SecurID®"},
    {"svr_sauthentication_single_sign_on", "Single Sign-On (SSPI/GSSAPI)",
     "Inicio de sesión único (SSPI/GSSAPI)", "Authentification unique (SSPI/GSSAPI)",
     "Single Sign-On (SSPI/GSSAPI)", "Logon único (SSPI/GSSAPI)"},
    {"svr_sauthentication_system_password", "%1$S-Kennwort", "Contraseña de %1$S",
     "Mot de passe %1$S", "%1$S password", "Senha do %1$S"},
    {"svr_sauthentication_kiv_password", "Kiv-Gerätekennwort", "Contraseña de dispositivo Kiv",
     "Mot de passe d'appareil Kiv", "Kiv Device Password", "Senha de dispositivo Kiv"},
    {"svr_sconn_close_auth_timeout", "Die Authentifizierungszeit ist abgelaufen.",
     "Se ha agotado el tiempo de autenticación.", "Le délai d'authentification a expiré.",
     "The authentication period has timed out.", "O período de autenticação expirou."},
    {"svr_sconn_close_conn_timeout", "Die Zeit dieser Verbindung ist abgelaufen.",
     "Se ha agotado el tiempo de esta conexión.", "Le délai de cette connexion a expiré.",
     "This connection has timed out.", "O tempo desta conexão expirou."},
    {"svr_sconn_close_idle_timeout", "Diese Verbindung wurde wegen Inaktivität beendet.",
     "Esta conexión ha expirado por inactividad.", "Cette connexion a expiré pour inactivité.",
     "This connection has timed out through inactivity.", "Esta conexão expirou por inatividade."},
    {"svr_sconn_non_shared", "Nicht gemeinsam genutzte Verbindung angefordert",
     "Se solicitó una conexión no compartida", "Connexion non partagée demandée",
     "Non-shared connection requested", "Conexão não compartilhada solicitada"},
    {"svr_sconn_queryconnect_reject", "Verbindung vom Benutzer des Computers mit %P abgelehnt.",
     "Conexión rechazada por el usuario del equipo con %P.",
     "Connexion refusée par l'utilisateur de l'ordinateur exécutant %P.",
     "Connection rejected by the user of the computer running %P.",
     "Conexão rejeitada pelo usuário do computador com %P."},
    {"svr_sconn_queryconnect_timeout",
     "Der Benutzer des Computers mit %P hat nicht auf die Verbindungsanfrage reagiert.",
     "El usuario del equipo con %P no respondió a la solicitud de conexión.",
     "L'utilisateur de l'ordinateur exécutant %P n'a pas répondu à la demande de connexion.",
     "The user of the computer running %P did not respond to the connection request.",
     "O usuário do computador com %P não respondeu à solicitação de conexão."},
    {"svr_sconn_server_in_use", "%P wird bereits verwendet", "%P ya está en uso",
     "%P est déjà utilisé", "%P is already in use", "%P já está em uso"},
    {"svr_sencryption_always_maximum", "Immer maximal", "Siempre máximo", "Toujours maximal",
     "Always maximum", "Sempre máxima"},
    {"svr_sencryption_always_maximum_display", "Immer maximal (256-Bit-AES)",
     "Siempre máximo (AES de 256 bits)", "Toujours maximal (AES 256 bits)",
     "Always maximum (256-bit AES)", "Sempre máxima (AES de 256 bits)"},
    {"svr_sencryption_always_off", "Immer aus", "Siempre desactivado", "Toujours désactivé",
     "Always off", "Sempre desativada"},
    {"svr_sencryption_always_on", "Immer ein", "Siempre activado", "Toujours activé", "Always on",
     "Sempre ativada"},
    {"svr_sencryption_always_on_display", "Immer ein (mindestens 128-Bit-AES)",
     "Siempre activado (AES de 128 bits como mínimo)", "Toujours activé (AES 128 bits minimum)",
     "Always on (at least 128-bit AES)", "Sempre ativada (AES de pelo menos 128 bits)"},
    {"svr_sencryption_custom_display", "Benutzerdefiniert", "Personalizado", "Personnalisé",
     "Custom", "Personalizada"},
    {"svr_sencryption_prefer_off", "Bevorzugt aus", "Preferiblemente desactivado",
     "De préférence désactivé", "Prefer off", "Preferencialmente desativada"},
    {"svr_sencryption_prefer_on", "Bevorzugt ein", "Preferiblemente activado",
     "De préférence activé", "Prefer on", "Preferencialmente ativada"},
    {"svr_server_exit", "%P wurde beendet", "%P ha salido", "%P s'est fermé", "%P exited",
     "%P foi encerrado"},
    {"svr_server_shutdown", "%P heruntergefahren", "%P apagado", "Arrêt de %P", "%P shut down",
     "Desligamento de %P"},
    {"svr_server_stopped", "%P angehalten", "%P detenido", "%P arrêté", "%P stopped", "%P parado"},
    {"svr_server_userinitiated_close", "Sitzung vom Benutzer beendet",
     "Sesión finalizada por el usuario", "Session fermée par l'utilisateur",
     "Session terminated by user", "Sessão encerrada pelo usuário"},
    {"svr_tcchelper_checking_html", "<p>Verbindung wird geprüft …</p>",
     "<p>Comprobando la conexión…</p>", "<p>Vérification de la connexion…</p>",
     "<p>Checking the connection…</p>", "<p>Verificando a conexão…</p>"},
    {"svr_tcchelper_skip", "Überspringen", "Omitir", "Ignorer", "Skip", "Ignorar"},
    {"svr_tcchelper_skip_warning",
     "Wenn Sie diesen Schritt überspringen, funktioniert die Verbindung möglicherweise nicht.",
     "Si omite este paso, es posible que la conexión no funcione.",
     "Si vous ignorez cette étape, la connexion risque de ne pas fonctionner.",
     "If you skip this step, the connection may not work.",
     "Se você ignorar esta etapa, a conexão poderá não funcionar."},
    {"svr_tcchelper_title", "Verbindungsprüfung", "Comprobación de la conexión",
     "Vérification de la connexion", "Connection check", "Verificação da conexão"},
};

}  // namespace

// Returns passThrough unchanged, so that a call can initialise a namespace-scope int such as
// gTexts in ServerParams.cxx. The work itself is done by the loader below.
int registerTranslations(int passThrough) {
  // The loader is handed over together with the table, and when or how often it runs is up to
  // loc::addTextsOnce. Nothing is added to the catalogue by this line alone.
  loc::addTextsOnce(kTexts, [] {
    // The catalogue is fetched inside the loader, so it is the one that exists when the loader
    // runs, not when registerTranslations is called.
    loc::Localize* catalogue = loc::Localize::instance();
    // Pairs a language code with the Entry field that holds its text.
    struct Language {
      const char* name;
      // A pointer to a data member of Entry: e.*language.text reads that column from row e. For
      // example, {"fr", &Entry::fr} applied to the row "svr_tcchelper_skip" yields "Ignorer".
      const char* Entry::*text;
    };
    // Languages in this order; keys in table order within each.
    constexpr Language kLanguages[] = {{"de", &Entry::de},
                                       {"es", &Entry::es},
                                       {"fr", &Entry::fr},
                                       {"en", &Entry::en},
                                       {"pt", &Entry::pt}};
    // The outer loop is over languages and the inner loop over rows, so a table of N rows makes 5
    // × N calls. The first call adds ("de", "svr_capture_fail_msg"), and call N + 1 adds ("es",
    // "svr_capture_fail_msg").
    for (const Language& language : kLanguages)
      for (const Entry& e : kTexts)
        catalogue->addTranslation(language.name, e.key, e.*language.text);
  });
  return passThrough;
}

// Counts rows, not texts; the loader adds five times this many translations. The count comes from
// the array's length, so it follows any row that is added or removed.
int translationKeyCount() {
  return static_cast<int>(std::size(kTexts));
}

}  // namespace svr
