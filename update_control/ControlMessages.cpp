/*
 * Holds the control's texts as one constant table per language and turns a message number into a
 * UTF-16 string. On first use the tables are flattened into one list, in which each text carries
 * its number and language, and a shared string table is built from that list. Formatting is a load
 * followed by filling the numbered inserts. A file error takes two steps: an errno value is
 * reduced to a small cause code, and that code is shifted into the block of file-error texts. The
 * shared data is constant once built, so callers need no set-up call.
 */
#include "update_control/ControlMessages.h"

#include "platform/text/Utf.h"

#include <cerrno>
#include <string_view>
#include <vector>

namespace kv::control {

namespace {

// One message in one language. The language is not stored here; it comes from the Language row
// that points at the table holding this entry, which lets one table serve two languages.
struct Text {
    // The same number stands for the same message in each language table, and it is the key that
    // callers pass to loadControlMessage.
    std::uint32_t id;
    // A view that owns nothing. It always points at a string literal or at one of the shared
    // constants below, which last as long as the program, so copies of the view never dangle.
    std::string_view text;
};

// Shared by every language: the cancel text and the control library's title.
constexpr std::string_view kCancelled = "Operation cancelled by user.";
// This has the form of a COM ProgID rather than of a phrase, so it is the same in each table,
// under 57344.
constexpr std::string_view kTitle = "Kelvane.KelvaneCtrl.1";

// The inserts are numbered and typed: %1!s! takes the first argument as text, %3!d! the third as a
// decimal number, and %1!08lX! the first as eight upper-case hexadecimal digits with leading
// zeros, so 0x8007000E shows as 8007000E. The texts from 1000 to 1905 also spell out their own
// number, as in "Error #1901", so renumbering one means editing its wording too. Entries 200 to
// 213 must stay in step with cause codes 1 to 14, because GetFileExceptionText reaches them by
// adding 199.
constexpr Text kEnglish[] = {
    {100, "Kelvane ActiveX Control"},
    {200, "An unspecified file error occurred."},
    {201, "The file could not be located."},
    {202, "All or part of the file path is invalid."},
    {203, "The permitted number of open files was exceeded."},
    {204, "The file could not be accessed."},
    {205, "There was an attempt to use an invalid file handle."},
    {206, "The current directory cannot be removed."},
    {207, "There are no more directory entries."},
    {208, "There was an error trying to set the file pointer."},
    {209, "There was a hardware error."},
    {210, "SHARE.EXE was not loaded, or a shared region was locked."},
    {211, "There was an attempt to lock a file region that was already locked."},
    {212, "The disk is full."},
    {213, "The end of the file was reached."},
    {214, "There was an unknown file exception."},
    {225, "Failed to load protocol driver file, %1!s!.\r\nA file error has occurred."},
    {226, "Failed to open script file, %1!s!.\r\nA file error has occurred."},
    {300, "Failed to open firmware update file, %1!s!.\r\nA file error has occurred."},
    {301, "Failed to allocate memory.\r\nThe system is out of memory."},
    {302, "Failed to read firmware data file, %1!s!.\r\nA file error has occurred."},
    {906, "Product Name = %1!s!, Serial Number = %2!s!, Num Updates = %3!d!, Size = %4!lu! byte(s)."},
    {907, "Instance = %1!d!, Size = %2!lu! byte(s), Chunk Size = %3!d! byte(s)."},
    {908, "File = %1!s!, Chunk = %2!lu!."},
    {913, "Instance = %1!d!, Size = %2!lu! byte(s), Chunk Size = N/A."},
    {914, kCancelled},
    {1000, "Error #1000: Could not load protocol driver file.\r\n  File: %1!s!\r\n  System Error: %2!s!"},
    {1001, "Error #1001: Could not locate protocol driver service routine.\r\n  File: %1!s!\r\n  Service: %2!s!."},
    {1100, "Error #1100: The Device object has not been loaded. Call KelvaneCtrl.LoadDevice()."},
    {1101, "Error #1101: Could not create NVSScript object, HRESULT = 0x%1!08lX!."},
    {1102, "Error #1102: Could not create Device object, HRESULT = 0x%1!08lX!."},
    {1103, "Error #1103: Could not create Updates object, HRESULT = 0x%1!08lX!."},
    {1104, "Error #1104: Could not create Update object, HRESULT = 0x%1!08lX!."},
    {1140, "Error #1140: Could not open firmware data file.\r\n  File: %1!s!\r\n  File Error: %2!s!"},
    {1141, "Error #1141: The system is out of memory.\r\n  Unable to allocate %1!d! byte(s) for chunk."},
    {1142, "Error #1142: Could not read firmware data file.\r\n  File: %1!s!\r\n  File Error: %2!s!"},
    {1900, "Error #1900: Could not open script file.\r\n  File: %1!s!\r\n  System Error: %2!s!"},
    {1901, "Error #1901: Could not find item '%1!s!' in section [%2!s!] of script file.\r\n  File: %3!s!."},
    {1902, "Error #1902: Item '%1!s!' in section [%2!s!] of script file is invalid.\r\n  File: %3!s!."},
    {1903, "Error #1903: Item '%1!s!' in section [%2!s!] of script file exceeds limit of %3!d!.\r\n  File: %4!s!."},
    {1904, "Error #1904: FileSize item in section [%1!s!] of script file does not match actual file size of "
           "DataFileName '%2!s!'.\r\n  File: %3!s!\r\n  Actual Size: %4!s! bytes."},
    {1905, "Error #1905: Could not open data file.\r\n  File: %1!s!\r\n  System Error: %2!s!"},
    {57344, kTitle},
};

// The tables all carry the same set of numbers, and an insert keeps its number, type and meaning
// in each of them. Callers build one argument list without knowing which language will be loaded,
// so a translation may move an insert within the sentence but must not renumber it: in 1903, %3 is
// the limit and %4 the file throughout. Names such as Device, FileSize and DataFileName stay
// untranslated because the reader has to match them with the script or the object model.
constexpr Text kGerman[] = {
    {100, "Kelvane-ActiveX-Steuerelement"},
    {200, "Ein nicht näher bezeichneter Dateifehler ist aufgetreten."},
    {201, "Die Datei wurde nicht gefunden."},
    {202, "Der Dateipfad ist ganz oder teilweise ungültig."},
    {203, "Die zulässige Anzahl geöffneter Dateien wurde überschritten."},
    {204, "Auf die Datei konnte nicht zugegriffen werden."},
    {205, "Es wurde versucht, ein ungültiges Datei-Handle zu verwenden."},
    {206, "Das aktuelle Verzeichnis kann nicht entfernt werden."},
    {207, "Es sind keine weiteren Verzeichniseinträge vorhanden."},
    {208, "Beim Setzen des Dateizeigers ist ein Fehler aufgetreten."},
    {209, "Ein Hardwarefehler ist aufgetreten."},
    {210, "SHARE.EXE wurde nicht geladen, oder ein gemeinsam genutzter Bereich war gesperrt."},
    {211, "Es wurde versucht, einen bereits gesperrten Dateibereich zu sperren."},
    {212, "Der Datenträger ist voll."},
    {213, "Das Dateiende wurde erreicht."},
    {214, "Eine unbekannte Dateiausnahme ist aufgetreten."},
    {225, "Die Protokolltreiberdatei %1!s! konnte nicht geladen werden.\r\nEin Dateifehler ist aufgetreten."},
    {226, "Die Skriptdatei %1!s! konnte nicht geöffnet werden.\r\nEin Dateifehler ist aufgetreten."},
    {300, "Die Firmware-Aktualisierungsdatei %1!s! konnte nicht geöffnet werden.\r\nEin Dateifehler ist "
          "aufgetreten."},
    {301, "Speicher konnte nicht zugewiesen werden.\r\nDer Arbeitsspeicher des Systems ist erschöpft."},
    {302, "Die Firmware-Datendatei %1!s! konnte nicht gelesen werden.\r\nEin Dateifehler ist aufgetreten."},
    {906, "Produktname = %1!s!, Seriennummer = %2!s!, Anzahl Aktualisierungen = %3!d!, Größe = %4!lu! Byte."},
    {907, "Instanz = %1!d!, Größe = %2!lu! Byte, Blockgröße = %3!d! Byte."},
    {908, "Datei = %1!s!, Block = %2!lu!."},
    {913, "Instanz = %1!d!, Größe = %2!lu! Byte, Blockgröße = k. A."},
    {914, kCancelled},
    {1000, "Fehler #1000: Die Protokolltreiberdatei konnte nicht geladen werden.\r\n  Datei: %1!s!\r\n"
           "  Systemfehler: %2!s!"},
    {1001, "Fehler #1001: Die Dienstroutine des Protokolltreibers wurde nicht gefunden.\r\n  Datei: %1!s!\r\n"
           "  Dienst: %2!s!."},
    {1100, "Fehler #1100: Das Device-Objekt wurde nicht geladen. Rufen Sie KelvaneCtrl.LoadDevice() auf."},
    {1101, "Fehler #1101: Das NVSScript-Objekt konnte nicht erstellt werden, HRESULT = 0x%1!08lX!."},
    {1102, "Fehler #1102: Das Device-Objekt konnte nicht erstellt werden, HRESULT = 0x%1!08lX!."},
    {1103, "Fehler #1103: Das Updates-Objekt konnte nicht erstellt werden, HRESULT = 0x%1!08lX!."},
    {1104, "Fehler #1104: Das Update-Objekt konnte nicht erstellt werden, HRESULT = 0x%1!08lX!."},
    {1140, "Fehler #1140: Die Firmware-Datendatei konnte nicht geöffnet werden.\r\n  Datei: %1!s!\r\n"
           "  Dateifehler: %2!s!"},
    {1141, "Fehler #1141: Der Arbeitsspeicher des Systems ist erschöpft.\r\n  %1!d! Byte für den Block "
           "konnten nicht zugewiesen werden."},
    {1142, "Fehler #1142: Die Firmware-Datendatei konnte nicht gelesen werden.\r\n  Datei: %1!s!\r\n"
           "  Dateifehler: %2!s!"},
    {1900, "Fehler #1900: Die Skriptdatei konnte nicht geöffnet werden.\r\n  Datei: %1!s!\r\n  Systemfehler: %2!s!"},
    {1901, "Fehler #1901: Der Eintrag '%1!s!' wurde im Abschnitt [%2!s!] der Skriptdatei nicht gefunden.\r\n"
           "  Datei: %3!s!."},
    {1902, "Fehler #1902: Der Eintrag '%1!s!' im Abschnitt [%2!s!] der Skriptdatei ist ungültig.\r\n"
           "  Datei: %3!s!."},
    {1903, "Fehler #1903: Der Eintrag '%1!s!' im Abschnitt [%2!s!] der Skriptdatei überschreitet den "
           "Grenzwert %3!d!.\r\n  Datei: %4!s!."},
    {1904, "Fehler #1904: Der Eintrag FileSize im Abschnitt [%1!s!] der Skriptdatei stimmt nicht mit der "
           "tatsächlichen Größe der Datei DataFileName '%2!s!' überein.\r\n  Datei: %3!s!\r\n"
           "  Tatsächliche Größe: %4!s! Byte."},
    {1905, "Fehler #1905: Die Datendatei konnte nicht geöffnet werden.\r\n  Datei: %1!s!\r\n  Systemfehler: %2!s!"},
    {57344, kTitle},
};

// Where a text is split over source lines, the compiler joins the adjacent literals with nothing
// between them. A split inside a sentence therefore needs its space inside one of the pieces, as
// in "un error de " followed by "archivo.", and the line breaks that the user sees come only from
// the \r\n sequences. Those breaks and the two-space indent of the detail lines are part of the
// layout shared by the languages.
constexpr Text kSpanish[] = {
    {100, "Control ActiveX de Kelvane"},
    {200, "Se ha producido un error de archivo no especificado."},
    {201, "No se pudo encontrar el archivo."},
    {202, "La ruta del archivo no es válida, total o parcialmente."},
    {203, "Se ha superado el número permitido de archivos abiertos."},
    {204, "No se pudo acceder al archivo."},
    {205, "Se intentó utilizar un identificador de archivo no válido."},
    {206, "No se puede quitar el directorio actual."},
    {207, "No hay más entradas de directorio."},
    {208, "Se produjo un error al intentar establecer el puntero del archivo."},
    {209, "Se produjo un error de hardware."},
    {210, "SHARE.EXE no se cargó o una región compartida estaba bloqueada."},
    {211, "Se intentó bloquear una región del archivo que ya estaba bloqueada."},
    {212, "El disco está lleno."},
    {213, "Se alcanzó el final del archivo."},
    {214, "Se produjo una excepción de archivo desconocida."},
    {225, "No se pudo cargar el archivo del controlador de protocolo, %1!s!.\r\nSe ha producido un error de "
          "archivo."},
    {226, "No se pudo abrir el archivo de script, %1!s!.\r\nSe ha producido un error de archivo."},
    {300, "No se pudo abrir el archivo de actualización de firmware, %1!s!.\r\nSe ha producido un error de "
          "archivo."},
    {301, "No se pudo asignar memoria.\r\nEl sistema no tiene memoria suficiente."},
    {302, "No se pudo leer el archivo de datos de firmware, %1!s!.\r\nSe ha producido un error de archivo."},
    {906, "Nombre del producto = %1!s!, Número de serie = %2!s!, Núm. de actualizaciones = %3!d!, "
          "Tamaño = %4!lu! byte(s)."},
    {907, "Instancia = %1!d!, Tamaño = %2!lu! byte(s), Tamaño del bloque = %3!d! byte(s)."},
    {908, "Archivo = %1!s!, Bloque = %2!lu!."},
    {913, "Instancia = %1!d!, Tamaño = %2!lu! byte(s), Tamaño del bloque = N/D."},
    {914, kCancelled},
    {1000, "Error #1000: No se pudo cargar el archivo del controlador de protocolo.\r\n  Archivo: %1!s!\r\n"
           "  Error del sistema: %2!s!"},
    {1001, "Error #1001: No se encontró la rutina de servicio del controlador de protocolo.\r\n"
           "  Archivo: %1!s!\r\n  Servicio: %2!s!."},
    {1100, "Error #1100: No se ha cargado el objeto Device. Llame a KelvaneCtrl.LoadDevice()."},
    {1101, "Error #1101: No se pudo crear el objeto NVSScript, HRESULT = 0x%1!08lX!."},
    {1102, "Error #1102: No se pudo crear el objeto Device, HRESULT = 0x%1!08lX!."},
    {1103, "Error #1103: No se pudo crear el objeto Updates, HRESULT = 0x%1!08lX!."},
    {1104, "Error #1104: No se pudo crear el objeto Update, HRESULT = 0x%1!08lX!."},
    {1140, "Error #1140: No se pudo abrir el archivo de datos de firmware.\r\n  Archivo: %1!s!\r\n"
           "  Error de archivo: %2!s!"},
    {1141, "Error #1141: El sistema no tiene memoria suficiente.\r\n  No se pudieron asignar %1!d! byte(s) "
           "para el bloque."},
    {1142, "Error #1142: No se pudo leer el archivo de datos de firmware.\r\n  Archivo: %1!s!\r\n"
           "  Error de archivo: %2!s!"},
    {1900, "Error #1900: No se pudo abrir el archivo de script.\r\n  Archivo: %1!s!\r\n  Error del sistema: %2!s!"},
    {1901, "Error #1901: No se encontró el elemento '%1!s!' en la sección [%2!s!] del archivo de script.\r\n"
           "  Archivo: %3!s!."},
    {1902, "Error #1902: El elemento '%1!s!' de la sección [%2!s!] del archivo de script no es válido.\r\n"
           "  Archivo: %3!s!."},
    {1903, "Error #1903: El elemento '%1!s!' de la sección [%2!s!] del archivo de script supera el límite "
           "de %3!d!.\r\n  Archivo: %4!s!."},
    {1904, "Error #1904: El elemento FileSize de la sección [%1!s!] del archivo de script no coincide con el "
           "tamaño real del archivo DataFileName '%2!s!'.\r\n  Archivo: %3!s!\r\n  Tamaño real: %4!s! bytes."},
    {1905, "Error #1905: No se pudo abrir el archivo de datos.\r\n  Archivo: %1!s!\r\n  Error del sistema: %2!s!"},
    {57344, kTitle},
};

// Entries 907 and 913 describe the same thing with different argument lists: 907 takes the
// instance, the size and the chunk size, while 913 takes only the first two and has fixed wording
// in place of the chunk size. The accented letters sit in plain narrow literals, so saving this
// source in another encoding can change the bytes that are later converted to UTF-16.
constexpr Text kFrench[] = {
    {100, "Contrôle ActiveX Kelvane"},
    {200, "Une erreur de fichier non spécifiée s'est produite."},
    {201, "Le fichier est introuvable."},
    {202, "Le chemin du fichier n'est pas valide, en tout ou en partie."},
    {203, "Le nombre autorisé de fichiers ouverts a été dépassé."},
    {204, "Impossible d'accéder au fichier."},
    {205, "Tentative d'utilisation d'un handle de fichier non valide."},
    {206, "Le répertoire en cours ne peut pas être supprimé."},
    {207, "Il n'y a plus d'entrées de répertoire."},
    {208, "Une erreur s'est produite lors du positionnement du pointeur de fichier."},
    {209, "Une erreur matérielle s'est produite."},
    {210, "SHARE.EXE n'a pas été chargé, ou une zone partagée était verrouillée."},
    {211, "Tentative de verrouillage d'une zone de fichier déjà verrouillée."},
    {212, "Le disque est plein."},
    {213, "La fin du fichier a été atteinte."},
    {214, "Une exception de fichier inconnue s'est produite."},
    {225, "Impossible de charger le fichier du pilote de protocole, %1!s!.\r\nUne erreur de fichier s'est "
          "produite."},
    {226, "Impossible d'ouvrir le fichier de script, %1!s!.\r\nUne erreur de fichier s'est produite."},
    {300, "Impossible d'ouvrir le fichier de mise à jour du micrologiciel, %1!s!.\r\nUne erreur de fichier "
          "s'est produite."},
    {301, "Impossible d'allouer de la mémoire.\r\nLa mémoire du système est insuffisante."},
    {302, "Impossible de lire le fichier de données du micrologiciel, %1!s!.\r\nUne erreur de fichier s'est "
          "produite."},
    {906, "Nom du produit = %1!s!, Numéro de série = %2!s!, Nombre de mises à jour = %3!d!, "
          "Taille = %4!lu! octet(s)."},
    {907, "Instance = %1!d!, Taille = %2!lu! octet(s), Taille de bloc = %3!d! octet(s)."},
    {908, "Fichier = %1!s!, Bloc = %2!lu!."},
    {913, "Instance = %1!d!, Taille = %2!lu! octet(s), Taille de bloc = N/D."},
    {914, kCancelled},
    {1000, "Erreur #1000 : Impossible de charger le fichier du pilote de protocole.\r\n  Fichier : %1!s!\r\n"
           "  Erreur système : %2!s!"},
    {1001, "Erreur #1001 : Routine de service du pilote de protocole introuvable.\r\n  Fichier : %1!s!\r\n"
           "  Service : %2!s!."},
    {1100, "Erreur #1100 : L'objet Device n'a pas été chargé. Appelez KelvaneCtrl.LoadDevice()."},
    {1101, "Erreur #1101 : Impossible de créer l'objet NVSScript, HRESULT = 0x%1!08lX!."},
    {1102, "Erreur #1102 : Impossible de créer l'objet Device, HRESULT = 0x%1!08lX!."},
    {1103, "Erreur #1103 : Impossible de créer l'objet Updates, HRESULT = 0x%1!08lX!."},
    {1104, "Erreur #1104 : Impossible de créer l'objet Update, HRESULT = 0x%1!08lX!."},
    {1140, "Erreur #1140 : Impossible d'ouvrir le fichier de données du micrologiciel.\r\n  Fichier : %1!s!\r\n"
           "  Erreur de fichier : %2!s!"},
    {1141, "Erreur #1141 : La mémoire du système est insuffisante.\r\n  Impossible d'allouer %1!d! octet(s) "
           "pour le bloc."},
    {1142, "Erreur #1142 : Impossible de lire le fichier de données du micrologiciel.\r\n  Fichier : %1!s!\r\n"
           "  Erreur de fichier : %2!s!"},
    {1900, "Erreur #1900 : Impossible d'ouvrir le fichier de script.\r\n  Fichier : %1!s!\r\n"
           "  Erreur système : %2!s!"},
    {1901, "Erreur #1901 : L'élément '%1!s!' est introuvable dans la section [%2!s!] du fichier de script.\r\n"
           "  Fichier : %3!s!."},
    {1902, "Erreur #1902 : L'élément '%1!s!' de la section [%2!s!] du fichier de script n'est pas valide.\r\n"
           "  Fichier : %3!s!."},
    {1903, "Erreur #1903 : L'élément '%1!s!' de la section [%2!s!] du fichier de script dépasse la limite "
           "de %3!d!.\r\n  Fichier : %4!s!."},
    {1904, "Erreur #1904 : L'élément FileSize de la section [%1!s!] du fichier de script ne correspond pas à "
           "la taille réelle du fichier DataFileName '%2!s!'.\r\n  Fichier : %3!s!\r\n"
           "  Taille réelle : %4!s! octets."},
    {1905, "Erreur #1905 : Impossible d'ouvrir le fichier de données.\r\n  Fichier : %1!s!\r\n"
           "  Erreur système : %2!s!"},
    {57344, kTitle},
};

// Some failures have a short and a detailed text. Opening the script file has 226, which takes
// only the file name, and 1900, which takes the file name and then the system's error text, so the
// argument list has to suit the number chosen. Sizes differ as well: 906 and 907 take them as %lu
// numbers, but 1904 takes the actual size as text in %4!s!, so its caller must turn the number
// into a string first.
constexpr Text kItalian[] = {
    {100, "Controllo ActiveX Kelvane"},
    {200, "Si è verificato un errore di file non specificato."},
    {201, "Impossibile trovare il file."},
    {202, "Il percorso del file non è valido, in tutto o in parte."},
    {203, "È stato superato il numero consentito di file aperti."},
    {204, "Impossibile accedere al file."},
    {205, "Tentativo di utilizzare un handle di file non valido."},
    {206, "Impossibile rimuovere la directory corrente."},
    {207, "Non ci sono altre voci di directory."},
    {208, "Errore durante l'impostazione del puntatore del file."},
    {209, "Si è verificato un errore hardware."},
    {210, "SHARE.EXE non è stato caricato, oppure un'area condivisa era bloccata."},
    {211, "Tentativo di bloccare un'area del file già bloccata."},
    {212, "Il disco è pieno."},
    {213, "È stata raggiunta la fine del file."},
    {214, "Si è verificata un'eccezione di file sconosciuta."},
    {225, "Impossibile caricare il file del driver di protocollo, %1!s!.\r\nSi è verificato un errore di file."},
    {226, "Impossibile aprire il file di script, %1!s!.\r\nSi è verificato un errore di file."},
    {300, "Impossibile aprire il file di aggiornamento del firmware, %1!s!.\r\nSi è verificato un errore di "
          "file."},
    {301, "Impossibile allocare memoria.\r\nMemoria di sistema esaurita."},
    {302, "Impossibile leggere il file di dati del firmware, %1!s!.\r\nSi è verificato un errore di file."},
    {906, "Nome prodotto = %1!s!, Numero di serie = %2!s!, Num. aggiornamenti = %3!d!, Dimensione = %4!lu! byte."},
    {907, "Istanza = %1!d!, Dimensione = %2!lu! byte, Dimensione blocco = %3!d! byte."},
    {908, "File = %1!s!, Blocco = %2!lu!."},
    {913, "Istanza = %1!d!, Dimensione = %2!lu! byte, Dimensione blocco = N/D."},
    {914, kCancelled},
    {1000, "Errore #1000: Impossibile caricare il file del driver di protocollo.\r\n  File: %1!s!\r\n"
           "  Errore di sistema: %2!s!"},
    {1001, "Errore #1001: Impossibile trovare la routine di servizio del driver di protocollo.\r\n"
           "  File: %1!s!\r\n  Servizio: %2!s!."},
    {1100, "Errore #1100: L'oggetto Device non è stato caricato. Chiamare KelvaneCtrl.LoadDevice()."},
    {1101, "Errore #1101: Impossibile creare l'oggetto NVSScript, HRESULT = 0x%1!08lX!."},
    {1102, "Errore #1102: Impossibile creare l'oggetto Device, HRESULT = 0x%1!08lX!."},
    {1103, "Errore #1103: Impossibile creare l'oggetto Updates, HRESULT = 0x%1!08lX!."},
    {1104, "Errore #1104: Impossibile creare l'oggetto Update, HRESULT = 0x%1!08lX!."},
    {1140, "Errore #1140: Impossibile aprire il file di dati del firmware.\r\n  File: %1!s!\r\n"
           "  Errore di file: %2!s!"},
    {1141, "Errore #1141: Memoria di sistema esaurita.\r\n  Impossibile allocare %1!d! byte per il blocco."},
    {1142, "Errore #1142: Impossibile leggere il file di dati del firmware.\r\n  File: %1!s!\r\n"
           "  Errore di file: %2!s!"},
    {1900, "Errore #1900: Impossibile aprire il file di script.\r\n  File: %1!s!\r\n  Errore di sistema: %2!s!"},
    {1901, "Errore #1901: Impossibile trovare la voce '%1!s!' nella sezione [%2!s!] del file di script.\r\n"
           "  File: %3!s!."},
    {1902, "Errore #1902: La voce '%1!s!' nella sezione [%2!s!] del file di script non è valida.\r\n"
           "  File: %3!s!."},
    {1903, "Errore #1903: La voce '%1!s!' nella sezione [%2!s!] del file di script supera il limite di "
           "%3!d!.\r\n  File: %4!s!."},
    {1904, "Errore #1904: La voce FileSize nella sezione [%1!s!] del file di script non corrisponde alla "
           "dimensione effettiva del file DataFileName '%2!s!'.\r\n  File: %3!s!\r\n"
           "  Dimensione effettiva: %4!s! byte."},
    {1905, "Errore #1905: Impossibile aprire il file di dati.\r\n  File: %1!s!\r\n  Errore di sistema: %2!s!"},
    {57344, kTitle},
};

// The wording is Brazilian Portuguese, in keeping with the LCID 1046 under which it is listed. A
// new message has to be added to each of the six tables under the same number; Korean needs no
// entry of its own, since it follows the English table.
constexpr Text kPortuguese[] = {
    {100, "Controle ActiveX do Kelvane"},
    {200, "Ocorreu um erro de arquivo não especificado."},
    {201, "Não foi possível localizar o arquivo."},
    {202, "O caminho do arquivo é inválido, no todo ou em parte."},
    {203, "O número permitido de arquivos abertos foi excedido."},
    {204, "Não foi possível acessar o arquivo."},
    {205, "Houve uma tentativa de usar um identificador de arquivo inválido."},
    {206, "O diretório atual não pode ser removido."},
    {207, "Não há mais entradas de diretório."},
    {208, "Ocorreu um erro ao tentar definir o ponteiro do arquivo."},
    {209, "Ocorreu um erro de hardware."},
    {210, "SHARE.EXE não foi carregado, ou uma região compartilhada estava bloqueada."},
    {211, "Houve uma tentativa de bloquear uma região do arquivo que já estava bloqueada."},
    {212, "O disco está cheio."},
    {213, "O fim do arquivo foi atingido."},
    {214, "Ocorreu uma exceção de arquivo desconhecida."},
    {225, "Falha ao carregar o arquivo do driver de protocolo, %1!s!.\r\nOcorreu um erro de arquivo."},
    {226, "Falha ao abrir o arquivo de script, %1!s!.\r\nOcorreu um erro de arquivo."},
    {300, "Falha ao abrir o arquivo de atualização de firmware, %1!s!.\r\nOcorreu um erro de arquivo."},
    {301, "Falha ao alocar memória.\r\nO sistema está sem memória."},
    {302, "Falha ao ler o arquivo de dados do firmware, %1!s!.\r\nOcorreu um erro de arquivo."},
    {906, "Nome do produto = %1!s!, Número de série = %2!s!, Núm. de atualizações = %3!d!, "
          "Tamanho = %4!lu! byte(s)."},
    {907, "Instância = %1!d!, Tamanho = %2!lu! byte(s), Tamanho do bloco = %3!d! byte(s)."},
    {908, "Arquivo = %1!s!, Bloco = %2!lu!."},
    {913, "Instância = %1!d!, Tamanho = %2!lu! byte(s), Tamanho do bloco = N/D."},
    {914, kCancelled},
    {1000, "Erro #1000: Não foi possível carregar o arquivo do driver de protocolo.\r\n  Arquivo: %1!s!\r\n"
           "  Erro do sistema: %2!s!"},
    {1001, "Erro #1001: Não foi possível localizar a rotina de serviço do driver de protocolo.\r\n"
           "  Arquivo: %1!s!\r\n  Serviço: %2!s!."},
    {1100, "Erro #1100: O objeto Device não foi carregado. Chame KelvaneCtrl.LoadDevice()."},
    {1101, "Erro #1101: Não foi possível criar o objeto NVSScript, HRESULT = 0x%1!08lX!."},
    {1102, "Erro #1102: Não foi possível criar o objeto Device, HRESULT = 0x%1!08lX!."},
    {1103, "Erro #1103: Não foi possível criar o objeto Updates, HRESULT = 0x%1!08lX!."},
    {1104, "Erro #1104: Não foi possível criar o objeto Update, HRESULT = 0x%1!08lX!."},
    {1140, "Erro #1140: Não foi possível abrir o arquivo de dados do firmware.\r\n  Arquivo: %1!s!\r\n"
           "  Erro de arquivo: %2!s!"},
    {1141, "Erro #1141: O sistema está sem memória.\r\n  Não foi possível alocar %1!d! byte(s) para o bloco."},
    {1142, "Erro #1142: Não foi possível ler o arquivo de dados do firmware.\r\n  Arquivo: %1!s!\r\n"
           "  Erro de arquivo: %2!s!"},
    {1900, "Erro #1900: Não foi possível abrir o arquivo de script.\r\n  Arquivo: %1!s!\r\n"
           "  Erro do sistema: %2!s!"},
    {1901, "Erro #1901: Não foi possível encontrar o item '%1!s!' na seção [%2!s!] do arquivo de script.\r\n"
           "  Arquivo: %3!s!."},
    {1902, "Erro #1902: O item '%1!s!' na seção [%2!s!] do arquivo de script é inválido.\r\n  Arquivo: %3!s!."},
    {1903, "Erro #1903: O item '%1!s!' na seção [%2!s!] do arquivo de script excede o limite de %3!d!.\r\n"
           "  Arquivo: %4!s!."},
    {1904, "Erro #1904: O item FileSize na seção [%1!s!] do arquivo de script não corresponde ao tamanho real "
           "do arquivo DataFileName '%2!s!'.\r\n  Arquivo: %3!s!\r\n  Tamanho real: %4!s! bytes."},
    {1905, "Erro #1905: Não foi possível abrir o arquivo de dados.\r\n  Arquivo: %1!s!\r\n"
           "  Erro do sistema: %2!s!"},
    {57344, kTitle},
};

// Ties a language to its table. The rows of kLanguages must name the same LCIDs as
// kControlLanguages in the header, because nothing derives one list from the other: a language
// added here has to be added there too.
struct Language {
    // The Windows language identifier under which the texts are filed, for example 1031 for
    // German. It is copied into each flattened entry.
    kv::text::Lcid lcid;
    // Refers to one of the constant arrays above and takes its length from the array, so adding a
    // message needs no count to be changed. Two rows may share an array: 1033 and 1042 both point
    // at the English one, so an edit to an English text changes what Korean users see as well.
    std::span<const Text> texts;
};

// The Korean table carries the English texts.
constexpr Language kLanguages[] = {
    {1031, kGerman}, {1033, kEnglish}, {1034, kSpanish}, {1036, kFrench},
    {1040, kItalian}, {1042, kEnglish}, {1046, kPortuguese},
};

// Builds the flat list of all texts on the first call and returns that same list afterwards. Both
// the public entry list and the string table draw on it, so a check of the entries sees exactly
// what the table was built from.
const std::vector<kv::text::StringEntry>& entries()
{
    // A local static is initialised once even if several threads arrive together; the others wait
    // until the list is complete. If an allocation throws while it is being built, the static
    // stays uninitialised and the next call tries again. Being const, the list can't grow later,
    // so references and spans to its elements stay valid.
    static const std::vector<kv::text::StringEntry> all = [] {
        std::vector<kv::text::StringEntry> v;
        // The order is by language and then by number, as in the source tables. With 43 texts in
        // each table and seven languages this gives 301 entries, the English texts appearing
        // twice: once under 1033 and once under 1042.
        for (const Language& language : kLanguages)
            for (const Text& t : language.texts)
                v.push_back({t.id, language.lcid, t.text});
        return v;
    }();
    return all;
}

}  // namespace

// The span looks into the static list and owns nothing, so callers may keep it while the program
// runs but must not use it during or after the destruction of statics.
std::span<const kv::text::StringEntry> controlMessageEntries() { return entries(); }

// Gives the one table that all loading goes through. It is returned by reference, so the cost of
// building it is paid by the first caller only.
const kv::text::StringTable& controlMessages()
{
    // Calling entries() here completes the list before the table's own construction ends. Statics
    // are destroyed in the reverse order, so the list outlives the table at exit, and the table
    // may rely on the list's elements for its whole life.
    static const kv::text::StringTable table(entries());
    return table;
}

// No language is passed in: the same number can give different texts on threads with different
// languages. Inserts come back unfilled, so a text such as 1901 loaded this way still contains
// %1!s!; use formatControlMessage for those.
std::u16string loadControlMessage(std::uint32_t id) { return controlMessages().loadUtf16(id); }

// For arguments written at the call as a braced list, in the order of the insert numbers.
// IDS_SCRIPT_ITEM_NOT_FOUND, for example, takes the item, the section and the script file: item
// FileSize and section Main give "Could not find item 'FileSize' in section [Main] of script
// file." followed by the file line. The number and types of the arguments must suit the text, as
// the compiler can't check them against it.
std::u16string formatControlMessage(std::uint32_t id, std::initializer_list<kv::text::FormatArg> args)
{
    // The view refers to a temporary string, which lives until the end of this full expression and
    // so through the whole formatting call. Storing the view in a variable first would leave it
    // dangling.
    return kv::text::formatMessage(std::u16string_view(loadControlMessage(id)), args);
}

// The same steps for arguments gathered at run time, such as those in an array or vector. The span
// does not own them, so the caller must keep them alive until the call returns.
std::u16string formatControlMessage(std::uint32_t id, std::span<const kv::text::FormatArg> args)
{
    return kv::text::formatMessage(std::u16string_view(loadControlMessage(id)), args);
}

// The second half of the path from a failed file operation to its text; fileExceptionCause
// supplies the first. The texts lie in one block in cause order, so an offset does the work of a
// lookup: cause 2 gives 2 + 199 = 201, "The file could not be located.", and cause 14 gives 213,
// the end-of-file text.
std::u16string GetFileExceptionText(int cause)
{
    // The range has to be checked before the offset is applied. Cause 0 would give 199, which no
    // table has, and cause 26 would give 225, the text about a protocol driver file, with its
    // insert unfilled.
    const bool known = cause >= 1 && cause <= 14;
    // The sum is worked out only for a known cause, so it stays within 200 to 213: a negative
    // cause is never cast to a huge unsigned number, and a very large one can't overflow the
    // addition.
    return loadControlMessage(known ? static_cast<std::uint32_t>(cause + 199) : IDS_FILE_ERROR_UNKNOWN);
}

// Groups errno values into the coarser causes for which there are texts, so ENOSPC gives 13 and
// then text 212, "The disk is full." The value is an argument and errno itself is not read here,
// so callers should save it straight after the failing call, before another library call can
// overwrite it. The results lie between 1 and 13, which GetFileExceptionText accepts without
// falling back to the unknown text.
int fileExceptionCause(int errnoValue)
{
    switch (errnoValue) {
    // A missing directory in the middle of a path also reports ENOENT, so that case is described
    // as a missing file and not as a bad path.
    case ENOENT:
        return 2;  // file not found
    // These concern the path itself: a component that is used as a directory but isn't one, a name
    // that is too long, or too many symbolic links.
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return 3;  // bad path
    // EMFILE is the limit of this process and ENFILE that of the whole system; the text makes no
    // difference between them.
    case EMFILE:
    case ENFILE:
        return 4;  // too many open files
    // Besides missing permissions this covers a directory used where a file is needed and a write
    // to a read-only file system. In each case the path was found but the access was refused.
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return 5;  // access denied
    case EBADF:
        return 6;  // invalid file
    case EIO:
        return 10;  // hardware I/O error
    // ETXTBSY comes from opening for writing a program that is being executed.
    case ETXTBSY:
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so adding a case for EAGAIN would not
    // compile there.
    case EWOULDBLOCK:  // a lock that another holder keeps
        return 11;  // sharing violation
    // EDQUOT means that the user's quota is used up. It is reported as a full disk even though the
    // disk may have room for others.
    case ENOSPC:
    case EDQUOT:
        return 13;  // disk full
    // Also reached for 0, so calling this without an error still yields a cause. The result is
    // text 200, the unspecified file error, and not 214, which is kept for causes outside 1 to 14.
    default:
        return 1;  // generic
    }
}

}  // namespace kv::control
