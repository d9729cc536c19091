// The three text tables and the current-language pointer (kept in SetupState,
// used on the window thread only).
#include "setup/texts.h"

#include "setup/state.h"

namespace qx::setup {
namespace {

// The table's text array is indexed by TextId through text(), so the order of these lines is the
// contract: each line sits in the slot of the TextId with the same position, and inserting or
// dropping one shifts every later text. The outer braces open the struct and the inner ones its
// array; slots left without an initializer become null pointers, which text() would then return.
// Being constexpr statics, the tables live for the whole run, so state().language may keep a
// pointer to one.
constexpr TextTable kEnglish = {{
    L"Quorvex Setup",
    L"THE CLASSIC, ON A NEW ENGINE",
    L"INSTALL LOCATION",
    L"BROWSE",
    L"Create a desktop shortcut",
    L"Add to the Start menu",
    L"Looking for the latest version\u2026",
    L"Version %ls  \u00B7  Download %ls  \u00B7  Needs %ls  \u00B7  %ls free",
    L"Can't reach the update server. Trying again\u2026",
    L"There is no Windows release yet.",
    L"Not enough free space on this drive.",
    L"Already installed here: only missing or changed files are downloaded.",
    L"By installing you accept the ",
    L"Terms of Service",
    L"Licenses",
    L"INSTALL",
    L"INSTALLING",
    L"Downloading the game",
    L"Putting the files in place",
    L"Creating shortcuts",
    L"%ls of %ls",
    L"%ls/s  \u00B7  %ls left",
    L"%d min",
    L"%d s",
    L"Connection lost. Trying again in %d s\u2026",
    L"CANCEL",
    L"READY TO PLAY",
    L"Quorvex %ls is installed.",
    L"Launch Quorvex",
    L"PLAY",
    L"CLOSE",
    L"THE INSTALLATION STOPPED",
    L"INSTALLATION CANCELLED",
    L"What was already downloaded is kept: Retry goes on from there.",
    L"RETRY",
    L"Close Quorvex to continue.",
    L"This folder can't be written to. Choose one in your user folder, where updates need no administrator rights.",
    L"UNINSTALL QUORVEX",
    L"The game will be removed from %ls.",
    L"Also remove my settings, downloads and records",
    L"UNINSTALL",
    L"REMOVING",
    L"QUORVEX WAS REMOVED",
    L"Thanks for playing.",
    L"Quorvex is not installed in this folder.",
    L"Minimize",
    L"Choose where to install Quorvex",
    L"The download could not finish. Check the connection and try again.",
    L"QUORVEX IS INSTALLED",
    L"Version %ls in %ls",
    L"REPAIR",
    L"Repair checks every file and downloads the missing or changed ones.",
    L"REINSTALL",
    L"Reinstall downloads all of the game's files again; your data is kept.",
    L"Clean install: delete all the game's data",
    L"Install in another folder",
    L"DELETE ALL THE GAME'S DATA?",
    L"This cannot be undone. All your existing game data will be deleted: settings, profiles, binds, sprays, downloads, maps, demos, modules and your game identity (%ls).",
    L"DELETE AND REINSTALL",
    L"English",
    L"Removing the old files",
    L"%ls of %ls files",
    L"NOT EVERYTHING WAS REMOVED",
    L"Close anything that uses these files, then try again.",
    L"%ls is running from the game's folder. Close it to continue.",
    L"What was already downloaded is kept in %ls: Retry goes on from there.",
    L"INSTALL adds a second copy here; the one in %ls stays as it is.",
    L"BACK",
    L"Quorvex Uninstaller",
    L"REPAIRING",
    L"REINSTALLING",
    L"STOP THE INSTALLATION?",
    L"The download stops. What was already downloaded is kept: Retry goes on from there.",
    L"Setup closes, and what was downloaded so far is deleted.",
    L"Setup closes. What was downloaded so far is kept for the next run.",
    L"KEEP INSTALLING",
    L"STOP",
    L"OTHER FOLDER",
    L"Another Quorvex Setup is working on this folder: let it finish, or choose another folder.",
    L"%ls files (%ls) will be removed.",
    L"Still in the folder:",
    L"and %ls other items",
    L"TRY AGAIN",
    L"NOTHING WAS REMOVED",
    L"Another Quorvex Setup is working on this folder: let it finish, then uninstall.",
    L"Getting the newer Quorvex Setup",
    L"UPDATE TO %ls",
    L"UPDATING QUORVEX",
    L"Waiting for Quorvex to close\u2026",
    L"Downloading the update",
    L"Starting Quorvex",
    L"The update could not be placed. Quorvex starts as it was.",
}};

// Must mirror kEnglish slot for slot, with the same placeholders in the same order, because
// format_text fills them by position: "%ls/s  ·  faltan %ls" keeps speed first and time left
// second, and "Se eliminarán %ls archivos (%ls)." keeps the count before the size, as "%ls files
// (%ls) will be removed." does.
constexpr TextTable kSpanish = {{
    L"Instalaci\u00F3n de Quorvex",
    L"EL CL\u00C1SICO, EN UN MOTOR NUEVO",
    L"CARPETA DE INSTALACI\u00D3N",
    L"EXAMINAR",
    L"Crear un acceso directo en el escritorio",
    L"Agregar al men\u00FA Inicio",
    L"Buscando la \u00FAltima versi\u00F3n\u2026",
    L"Versi\u00F3n %ls  \u00B7  Descarga %ls  \u00B7  Ocupa %ls  \u00B7  %ls libres",
    L"No se puede contactar al servidor de actualizaciones. Reintentando\u2026",
    L"Todav\u00EDa no hay una versi\u00F3n para Windows.",
    L"No hay espacio suficiente en esta unidad.",
    L"Ya est\u00E1 instalado aqu\u00ED: solo se descargan los archivos que faltan o cambiaron.",
    L"Al instalar aceptas los ",
    L"T\u00E9rminos del servicio",
    L"Licencias",
    L"INSTALAR",
    L"INSTALANDO",
    L"Descargando el juego",
    L"Colocando los archivos",
    L"Creando accesos directos",
    L"%ls de %ls",
    L"%ls/s  \u00B7  faltan %ls",
    L"%d min",
    L"%d s",
    L"Se cort\u00F3 la conexi\u00F3n. Reintentando en %d s\u2026",
    L"CANCELAR",
    L"LISTO PARA JUGAR",
    L"Quorvex %ls est\u00E1 instalado.",
    L"Iniciar Quorvex",
    L"JUGAR",
    L"CERRAR",
    L"LA INSTALACI\u00D3N SE DETUVO",
    L"INSTALACI\u00D3N CANCELADA",
    L"Lo que ya se descarg\u00F3 se conserva: Reintentar sigue desde ah\u00ED.",
    L"REINTENTAR",
    L"Cierra Quorvex para continuar.",
    L"No se puede escribir en esta carpeta. Elige una dentro de tu carpeta de usuario, donde las actualizaciones no necesitan permisos de administrador.",
    L"DESINSTALAR QUORVEX",
    L"Se desinstalar\u00E1 el juego de %ls.",
    L"Eliminar tambi\u00E9n mi configuraci\u00F3n, descargas y r\u00E9cords",
    L"DESINSTALAR",
    L"DESINSTALANDO",
    L"QUORVEX SE DESINSTAL\u00D3",
    L"Gracias por jugar.",
    L"Quorvex no est\u00E1 instalado en esta carpeta.",
    L"Minimizar",
    L"Elige d\u00F3nde instalar Quorvex",
    L"La descarga no pudo completarse. Revisa la conexi\u00F3n y vuelve a intentarlo.",
    L"QUORVEX EST\u00C1 INSTALADO",
    L"Versi\u00F3n %ls en %ls",
    L"REPARAR",
    L"Reparar revisa cada archivo y descarga los que faltan o cambiaron.",
    L"REINSTALAR",
    L"Reinstalar descarga de nuevo todos los archivos del juego; tus datos se conservan.",
    L"Instalaci\u00F3n limpia: borrar todos los datos del juego",
    L"Instalar en otra carpeta",
    L"\u00BFBORRAR TODOS LOS DATOS DEL JUEGO?",
    L"Esto no se puede deshacer. Se borrar\u00E1n todos los datos existentes de tu juego: configuraci\u00F3n, perfiles, teclas, sprays, descargas, mapas, demos, m\u00F3dulos y tu identidad en el juego (%ls).",
    L"BORRAR Y REINSTALAR",
    L"Espa\u00F1ol",
    L"Eliminando los archivos anteriores",
    L"%ls de %ls archivos",
    L"NO SE PUDO ELIMINAR TODO",
    L"Cierra lo que est\u00E9 usando estos archivos y vuelve a intentarlo.",
    L"%ls se est\u00E1 ejecutando desde la carpeta del juego. Ci\u00E9rralo para continuar.",
    L"Lo que ya se descarg\u00F3 se conserva en %ls: Reintentar sigue desde ah\u00ED.",
    L"INSTALAR agrega una segunda copia aqu\u00ED; la de %ls se queda como est\u00E1.",
    L"ATR\u00C1S",
    L"Desinstalador de Quorvex",
    L"REPARANDO",
    L"REINSTALANDO",
    L"\u00BFDETENER LA INSTALACI\u00D3N?",
    L"La descarga se detiene. Lo que ya se descarg\u00F3 se conserva: Reintentar sigue desde ah\u00ED.",
    L"El instalador se cierra y se borra lo que se descarg\u00F3 hasta ahora.",
    L"El instalador se cierra. Lo que se descarg\u00F3 hasta ahora se conserva para la pr\u00F3xima vez.",
    L"SEGUIR INSTALANDO",
    L"DETENER",
    L"OTRA CARPETA",
    L"Otro instalador de Quorvex est\u00E1 trabajando en esta carpeta: deja que termine o elige otra carpeta.",
    L"Se eliminar\u00E1n %ls archivos (%ls).",
    L"Siguen en la carpeta:",
    L"y %ls elementos m\u00E1s",
    L"REINTENTAR",
    L"NO SE ELIMIN\u00D3 NADA",
    L"Otro instalador de Quorvex est\u00E1 trabajando en esta carpeta: deja que termine y luego desinstala.",
    L"Descargando el instalador de Quorvex m\u00E1s reciente",
    L"ACTUALIZAR A %ls",
    L"ACTUALIZANDO QUORVEX",
    L"Esperando a que Quorvex se cierre\u2026",
    L"Descargando la actualizaci\u00F3n",
    L"Iniciando Quorvex",
    L"No se pudo aplicar la actualizaci\u00F3n. Quorvex se inicia como estaba.",
}};

// Same slot order and placeholder order as kEnglish; the wording may move around a placeholder but
// not swap two: "Serão removidos %ls arquivos (%ls)" still takes the count first and the size
// second, and "e mais %ls itens" still has exactly one.
constexpr TextTable kPortuguese = {{
    L"Instala\u00E7\u00E3o do Quorvex",
    L"O CL\u00C1SSICO, EM UM MOTOR NOVO",
    L"PASTA DE INSTALA\u00C7\u00C3O",
    L"PROCURAR",
    L"Criar um atalho na \u00E1rea de trabalho",
    L"Adicionar ao menu Iniciar",
    L"Procurando a vers\u00E3o mais recente\u2026",
    L"Vers\u00E3o %ls  \u00B7  Download %ls  \u00B7  Ocupa %ls  \u00B7  %ls livres",
    L"N\u00E3o foi poss\u00EDvel acessar o servidor de atualiza\u00E7\u00F5es. Tentando de novo\u2026",
    L"Ainda n\u00E3o h\u00E1 uma vers\u00E3o para Windows.",
    L"N\u00E3o h\u00E1 espa\u00E7o suficiente nesta unidade.",
    L"J\u00E1 est\u00E1 instalado aqui: s\u00F3 os arquivos que faltam ou mudaram s\u00E3o baixados.",
    L"Ao instalar, voc\u00EA aceita os ",
    L"Termos de Servi\u00E7o",
    L"Licen\u00E7as",
    L"INSTALAR",
    L"INSTALANDO",
    L"Baixando o jogo",
    L"Colocando os arquivos no lugar",
    L"Criando atalhos",
    L"%ls de %ls",
    L"%ls/s  \u00B7  faltam %ls",
    L"%d min",
    L"%d s",
    L"A conex\u00E3o caiu. Tentando de novo em %d s\u2026",
    L"CANCELAR",
    L"PRONTO PARA JOGAR",
    L"Quorvex %ls est\u00E1 instalado.",
    L"Abrir o Quorvex",
    L"JOGAR",
    L"FECHAR",
    L"A INSTALA\u00C7\u00C3O PAROU",
    L"INSTALA\u00C7\u00C3O CANCELADA",
    L"O que j\u00E1 foi baixado \u00E9 mantido: Tentar de novo continua de onde parou.",
    L"TENTAR DE NOVO",
    L"Feche o Quorvex para continuar.",
    L"N\u00E3o \u00E9 poss\u00EDvel gravar nesta pasta. Escolha uma dentro da sua pasta de usu\u00E1rio, onde as atualiza\u00E7\u00F5es n\u00E3o precisam de permiss\u00F5es de administrador.",
    L"DESINSTALAR O QUORVEX",
    L"O jogo ser\u00E1 removido de %ls.",
    L"Remover tamb\u00E9m minhas configura\u00E7\u00F5es, downloads e recordes",
    L"DESINSTALAR",
    L"REMOVENDO",
    L"O QUORVEX FOI REMOVIDO",
    L"Obrigado por jogar.",
    L"O Quorvex n\u00E3o est\u00E1 instalado nesta pasta.",
    L"Minimizar",
    L"Escolha onde instalar o Quorvex",
    L"N\u00E3o foi poss\u00EDvel concluir o download. Confira a conex\u00E3o e tente de novo.",
    L"O QUORVEX EST\u00C1 INSTALADO",
    L"Vers\u00E3o %ls em %ls",
    L"REPARAR",
    L"Reparar confere cada arquivo e baixa os que faltam ou mudaram.",
    L"REINSTALAR",
    L"Reinstalar baixa de novo todos os arquivos do jogo; seus dados s\u00E3o mantidos.",
    L"Instala\u00E7\u00E3o limpa: apagar todos os dados do jogo",
    L"Instalar em outra pasta",
    L"APAGAR TODOS OS DADOS DO JOGO?",
    L"Isso n\u00E3o pode ser desfeito. Todos os dados existentes do seu jogo ser\u00E3o apagados: configura\u00E7\u00F5es, perfis, teclas, sprays, downloads, mapas, demos, m\u00F3dulos e sua identidade no jogo (%ls).",
    L"APAGAR E REINSTALAR",
    L"Portugu\u00EAs",
    L"Removendo os arquivos antigos",
    L"%ls de %ls arquivos",
    L"NEM TUDO FOI REMOVIDO",
    L"Feche o que estiver usando esses arquivos e tente de novo.",
    L"%ls est\u00E1 em execu\u00E7\u00E3o na pasta do jogo. Feche-o para continuar.",
    L"O que j\u00E1 foi baixado \u00E9 mantido em %ls: Tentar de novo continua de onde parou.",
    L"INSTALAR adiciona uma segunda c\u00F3pia aqui; a de %ls continua como est\u00E1.",
    L"VOLTAR",
    L"Desinstalador do Quorvex",
    L"REPARANDO",
    L"REINSTALANDO",
    L"PARAR A INSTALA\u00C7\u00C3O?",
    L"O download para. O que j\u00E1 foi baixado \u00E9 mantido: Tentar de novo continua de onde parou.",
    L"O instalador fecha e o que foi baixado at\u00E9 agora \u00E9 apagado.",
    L"O instalador fecha. O que foi baixado at\u00E9 agora \u00E9 mantido para a pr\u00F3xima vez.",
    L"CONTINUAR INSTALANDO",
    L"PARAR",
    L"OUTRA PASTA",
    L"Outro instalador do Quorvex est\u00E1 trabalhando nesta pasta: espere que ele termine ou escolha outra pasta.",
    L"Ser\u00E3o removidos %ls arquivos (%ls).",
    L"Ainda na pasta:",
    L"e mais %ls itens",
    L"TENTAR DE NOVO",
    L"NADA FOI REMOVIDO",
    L"Outro instalador do Quorvex est\u00E1 trabalhando nesta pasta: espere que ele termine e depois desinstale.",
    L"Baixando o instalador do Quorvex mais recente",
    L"ATUALIZAR PARA %ls",
    L"ATUALIZANDO O QUORVEX",
    L"Esperando o Quorvex fechar\u2026",
    L"Baixando a atualiza\u00E7\u00E3o",
    L"Iniciando o Quorvex",
    L"N\u00E3o foi poss\u00EDvel aplicar a atualiza\u00E7\u00E3o. O Quorvex inicia como estava.",
}};

// A Windows LANGID keeps the primary language in its low ten bits and the sublanguage above them,
// so masking maps every regional variant of a language to the same table; for example 0x080A &
// 0x3FF gives 0x0A.
constexpr std::uint16_t kPrimaryLanguageMask = 0x3FF;
constexpr std::uint16_t kPrimarySpanish = 0x0A;
constexpr std::uint16_t kPrimaryPortuguese = 0x16;

}  // namespace

// English ends the switch with a break and reaches the same return as any value outside the
// enumeration, so an unexpected Language also gets the English table.
const TextTable& table_of(Language language) {
  switch (language) {
    case Language::Spanish: return kSpanish;
    case Language::Portuguese: return kPortuguese;
    case Language::English: break;
  }
  return kEnglish;
}

// Before set_current_language has run, the pointer is null and the English table is used.
const TextTable& current_table() {
  const TextTable* t = state().language;
  return t ? *t : kEnglish;
}

// Identifies the language by comparing the table's address with the three static tables, which
// works because table_of hands out only those objects; any other pointer counts as English.
Language current_language() {
  const TextTable* t = &current_table();
  if (t == &kSpanish) return Language::Spanish;
  if (t == &kPortuguese) return Language::Portuguese;
  return Language::English;
}

// Stores the address of a static table, so the pointer never outlives what it points to.
void set_current_language(Language language) { state().language = &table_of(language); }

// Indexes without a bounds check: the id must be below the array's size, and a slot the table left
// unfilled yields a null pointer.
const wchar_t* text(TextId id) { return current_table().text[static_cast<int>(id)]; }

// English gets {'.', ','} and every other language the same two characters swapped, so one number
// can be shown in either convention.
NumberStyle number_style(Language language) {
  if (language == Language::English) return {L'.', L','};
  return {L',', L'.'};
}

// Looks only at the primary-language bits, so each Spanish or Portuguese variant picks its table,
// and every other language, including 0, falls back to English.
Language language_for_ui_language(std::uint16_t langid) {
  switch (langid & kPrimaryLanguageMask) {
    case kPrimarySpanish: return Language::Spanish;
    case kPrimaryPortuguese: return Language::Portuguese;
    default: return Language::English;
  }
}

// Copies the pattern and replaces each "%ls" or "%d" with the next argument's value, strictly in
// order; "%d" takes the argument's value as it is, like "%ls". Any other percent sequence, such as
// "%%" or "%s", is copied unchanged. A placeholder without an argument left turns into nothing,
// and arguments left over are ignored. For example, "%ls of %ls" with "3 MB" and "10 MB" gives "3
// MB of 10 MB".
std::wstring format_text(std::wstring_view pattern, std::initializer_list<FormatArg> args) {
  std::wstring out;
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const wchar_t ch = pattern[i];
    std::size_t skip = 0;
    // "%ls" is tried before "%d"; substr clamps at the end of the pattern, so a trailing "%l" or a
    // lone "%" matches nothing and is copied.
    if (ch == L'%' && pattern.substr(i, 3) == L"%ls") skip = 3;
    else if (ch == L'%' && pattern.substr(i, 2) == L"%d") skip = 2;
    if (skip == 0) {
      out.push_back(ch);
      continue;
    }
    // For example, "Connection lost. Trying again in %d s…" with the single argument "5" gives
    // "Connection lost. Trying again in 5 s…".
    if (next != args.end()) out += (next++)->value;
    // Adding skip - 1 here and the loop's ++i together step past the whole placeholder: 3
    // characters for "%ls", 2 for "%d".
    i += skip - 1;
  }
  // Keeps at most kFormatBufferChars - 1 wide characters; the cut can fall inside an argument, and
  // where wchar_t is 16 bits it can split a surrogate pair.
  if (out.size() > kFormatBufferChars - 1) out.resize(kFormatBufferChars - 1);
  return out;
}

}  // namespace qx::setup
