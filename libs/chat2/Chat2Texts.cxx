/*
 * Holds the chat library's user-visible texts and registers them with the localisation catalogue.
 * Each row is a key followed by its text in English, German, Spanish, French and Portuguese, and
 * the keys are what loc::tr and loc::trRaw look up. registerTranslations may run from static
 * initialisers and more than once, and it adds the table through loc::addTextsOnce.
 */
#include <chat2/Chat2Texts.h>

#include <loc/Texts.h>

namespace chat2 {

namespace {

constexpr loc::TextRow kTexts[] = {
    {"chat2_Chat2Dlg_technician", "Technician", "Techniker", "Técnico", "Technicien", "Técnico"},
    {"chat2_Chat2Dlg_user", "User", "Benutzer", "Usuario", "Utilisateur", "Usuário"},
    {"chat2_Chat2Dlg_you", "You", "Sie", "Usted", "Vous", "Você"},
    {"chat2_Chat2Gui_message_too_long", "Your message is %D characters too long",
     "Ihre Nachricht ist %D Zeichen zu lang", "Su mensaje tiene %D caracteres de más",
     "Votre message est trop long de %D caractères", "Sua mensagem tem %D caracteres a mais"},
    {"chat2_Chat2Gui_technician_typing", "The technician is typing...", "Der Techniker schreibt...",
     "El técnico está escribiendo...", "Le technicien est en train d'écrire...",
     "O técnico está digitando..."},
    {"chat2_Chat2Gui_user_typing", "The user is typing...", "Der Benutzer schreibt...",
     "El usuario está escribiendo...", "L'utilisateur est en train d'écrire...",
     "O usuário está digitando..."},
    {"chat2_Chat2Gui_type_message_to_technician", "Type message to technician",
     "Nachricht an den Techniker eingeben", "Escriba un mensaje para el técnico",
     "Message au technicien", "Digite uma mensagem para o técnico"},
    {"chat2_Chat2Gui_type_message_to_user", "Type message to user",
     "Nachricht an den Benutzer eingeben", "Escriba un mensaje para el usuario",
     "Message à l'utilisateur", "Digite uma mensagem para o usuário"},
    {"chat2_Chat2Dlg_title", "Chat", "Chat", "Chat", "Discussion", "Chat"},
    {"chat2_cmodulechat2_f8menu", "Ch&at...", "Ch&at...", "Ch&at...", "Discussi&on...", "Ch&at..."},
    {"chat2_cmodulechat2_ti", "Chat", "Chat", "Chat", "Discussion", "Chat"},
};

}  // namespace

int registerTranslations(int passThrough) {
  loc::addTextsOnce(kTexts);
  // Returning the argument lets a caller register inside an initialiser expression.
  return passThrough;
}

}  // namespace chat2
