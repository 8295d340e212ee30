/*
 * Holds the toolkit's keyed texts as a constant table. Each row gives a key followed by its
 * English, German, Spanish, French and Portuguese forms, in that fixed column order, which every
 * row must keep. The about title keeps the %S placeholder in every language, so one format
 * argument fits each translation. The French entries put a space before colons and question marks.
 * registerTranslations hands the whole table to loc::addTextsOnce.
 */
#include <mui/MuTexts.h>

#include <loc/Texts.h>

namespace mui {

namespace {

// The file-dialog texts are kept for the catalogue's users elsewhere; the toolkit itself uses
// only the about dialog's title.
constexpr loc::TextRow kTexts[] = {
    {"mui_aboutdlg_title_fmt", "%S - About", "%S - Info", "%S: Acerca de", "%S - À propos",
     "%S - Sobre"},
    {"mui_filedlgtx_filter_alldirs", "All directories", "Alle Verzeichnisse",
     "Todos los directorios", "Tous les répertoires", "Todos os diretórios"},
    {"mui_filedlgtx_filter_alldirswithhidden", "All directories, including hidden",
     "Alle Verzeichnisse, einschließlich ausgeblendete",
     "Todos los directorios, incluidos los ocultos", "Tous les répertoires, y compris masqués",
     "Todos os diretórios, inclusive os ocultos"},
    {"mui_filedlgtx_filter_allfileswithhidden", "All files, including hidden",
     "Alle Dateien, einschließlich ausgeblendete", "Todos los archivos, incluidos los ocultos",
     "Tous les fichiers, y compris masqués", "Todos os arquivos, inclusive os ocultos"},
    {"mui_filedlgtx_folder_label", "Folder:", "Ordner:", "Carpeta:", "Dossier :", "Pasta:"},
    {"mui_filedlgtx_modified_heading", "Modified", "Geändert", "Modificado", "Modifié",
     "Modificado"},
    {"mui_filedlgtx_name_heading", "Name", "Name", "Nombre", "Nom", "Nome"},
    {"mui_filedlgtx_name_label", "Name:", "Name:", "Nombre:", "Nom :", "Nome:"},
    {"mui_filedlgtx_overwrite", "File already exists. Do you wish to overwrite?",
     "Die Datei ist bereits vorhanden. Möchten Sie sie überschreiben?",
     "El archivo ya existe. ¿Desea sobreescribirlo?",
     "Le fichier existe déjà. Souhaitez-vous l'écraser ?",
     "Arquivo já existente. Deseja sobrescrevê-lo?"},
    {"mui_filedlgtx_place_home", "Home", "Start", "Inicio", "Accueil", "Página inicial"},
    {"mui_filedlgtx_place_root", "Filesystem root", "Dateiystem-Root",
     "Raíz del sistema de archivos", "Racine du système de fichiers",
     "Raiz do sistema de arquivos"},
    {"mui_filedlgtx_places_heading", "Places", "Orte", "Posiciones", "Lieux", "Locais"},
    {"mui_filedlgtx_show_label", "Show:", "Anzeigen:", "Mostrar:", "Afficher :", "Mostrar:"},
    {"mui_filedlgtx_size_heading", "Size", "Größe", "Tamaño", "Taille", "Tamanho"},
    {"mui_filedlgtx_up_btn", "Up", "Nach oben", "Arriba", "Haut", "Para cima"},
    {"mui_filedlgtxwin_filter_allfiles", "All files", "Alle Dateien", "Todos los archivos",
     "Tous les fichiers", "Todos os arquivos"},
};

}  // namespace

// kTexts has static storage duration, so its rows stay valid for the rest of the program whatever
// the loc store does with them. Callers may call this from several entry points.
void registerTranslations() {
  loc::addTextsOnce(kTexts);
}

}  // namespace mui
