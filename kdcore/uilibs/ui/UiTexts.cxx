/*
 * Holds the library's catalogue as one constant table of 26 rows, each a key followed by its text
 * in five languages, and hands it to the localisation layer. registerTranslations passes the whole
 * table to loc::addTextsOnce, and translationKeyCount reports the table's row count, so a row
 * added to kTexts is registered and counted with no other change. The "&" in button and menu texts
 * stays in the stored text; the GTK message box turns the looked-up text into a toolkit label with
 * gtkMnemonic.
 */
#include <ui/UiTexts.h>

#include <loc/Texts.h>

#include <iterator>

namespace ui {

namespace {

// Keys in alphabetical order, the order in which each language adds them.
constexpr loc::TextRow kTexts[] = {
    {"ui_button_apply", "Apply", "Übernehmen", "Aplicar", "Appliquer", "Aplicar"},
    {"ui_button_back", "< Back", "< Zurück", "< Atrás", "< Précédent", "< Voltar"},
    {"ui_button_cancel", "Cancel", "Abbrechen", "Cancelar", "Annuler", "Cancelar"},
    {"ui_button_continue", "Continue", "Fortsetzen", "Continuar", "Continuer", "Continuar"},
    {"ui_button_next", "Next >", "Weiter >", "Siguiente >", "Suivant >", "Avançar >"},
    {"ui_button_no", "No", "Nein", "No", "Non", "Não"},
    {"ui_button_ok", "OK", "OK", "Aceptar", "OK", "OK"},
    {"ui_button_open", "Open", "Öffnen", "Abrir", "Ouvrir", "Abrir"},
    {"ui_button_save", "Save", "Speichern", "Guardar", "Enregistrer", "Salvar"},
    {"ui_button_yes", "Yes", "Ja", "Sí", "Oui", "Sim"},
    {"ui_getfileorfolderdialog_all_files_filter", "All Files", "Alle Dateien", "Todos los archivos",
     "Tous les fichiers", "Todos os arquivos"},
    {"ui_getfileorfolderdialog_cannot_copy", "This folder cannot be sent",
     "Dieser Ordner kann nicht gesendet werden", "No se puede enviar esta carpeta",
     "Ce dossier ne peut pas être envoyé", "Não é possível enviar esta pasta"},
    {"ui_getfileorfolderdialog_entire_folder", "Use &Entire Folder", "Ganzen Ordner v&erwenden",
     "Utilizar &toda la carpeta", "Utiliser le dossier &entier", "Usar pasta &inteira"},
    {"ui_getfileorfolderdialog_no_selection", "Please navigate into the folder you want to send.",
     "Bitte navigieren Sie zu dem Ordner, den Sie senden möchten.",
     "Navegue hasta la carpeta que desea enviar.",
     "Veuillez naviguer jusqu'au dossier que vous souhaitez envoyer.",
     "Navegue até a pasta que você deseja enviar."},
    {"ui_getfileorfolderdialog_non_filesystem", "Only file-system locations are supported",
     "Es werden nur Dateisystem-Speicherorte unterstützt",
     "Solo se admiten ubicaciones del sistema de archivos",
     "Seuls les emplacements de système de fichiers sont pris en charge",
     "São aceitos apenas locais do sistema de arquivos"},
    {"ui_getfileorfolderdialog_send_confirm", "Do you want to send %S?", "Möchten Sie %S senden?",
     "¿Desea enviar %S?", "Souhaitez-vous envoyer %S ?", "Deseja enviar %S?"},
    {"ui_menu_about", "&About...", "&Info ...", "A&cerca de...", "À pr&opos...", "&Sobre..."},
    {"ui_menu_edit", "&Edit", "&Bearbeiten", "&Editar", "&Edition", "&Editar"},
    {"ui_menu_file", "&File", "&Datei", "&Archivo", "&Fichier", "&Arquivo"},
    {"ui_menu_help", "&Help", "&Hilfe", "A&yuda", "A&ide", "&Ajuda"},
    {"ui_menu_view", "&View", "&Ansicht", "&Visualizar", "&Afficher", "&Visualizar"},
    {"ui_menu_window", "&Window", "&Fenster", "V&entana", "Fe&nêtre", "&Janela"},
    {"ui_wfiledialog_cancel", "Cancel", "Abbrechen", "Cancelar", "Annuler", "Cancelar"},
    {"ui_wfiledialog_ok", "OK", "OK", "Aceptar", "OK", "OK"},
    {"ui_wfiledialog_path", "Path:", "Pfad:", "Ruta de acceso:", "Chemin :", "Caminho:"},
    {"ui_wfiledialog_show_hidden", "Show hidden items", "Ausgeblendete Elemente anzeigen",
     "Mostrar elementos ocultos", "Afficher les éléments masqués", "Mostrar itens ocultos"},
};

}  // namespace

// AppLoop's constructor calls this with no argument, and a unit may call it again from a static
// initialiser. Both calls go through addTextsOnce, so the table is handed over once however many
// callers there are.
int registerTranslations(int passThrough) {
  loc::addTextsOnce(kTexts);
  return passThrough;
}

// std::size counts the array's rows at compile time, which is 26 with the table as it stands. The
// result is the number of rows, so two rows with the same key would both be counted.
int translationKeyCount() {
  return static_cast<int>(std::size(kTexts));
}

}  // namespace ui
