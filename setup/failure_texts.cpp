// The failure texts: one row per kind, one column per language.
#include "setup/failure_texts.h"

namespace qx::setup {
namespace {

using update::FailureKind;

// `text` has kLanguageCount entries. A row that lists fewer columns leaves the rest
// value-initialised, which means null pointers.
struct Row {
  FailureKind kind;
  FailureText text[kLanguageCount];  // English, Spanish, Portuguese
};

constexpr Row kRows[] = {
    {FailureKind::None,
     {{L"The installation stopped unexpectedly.", L"Try again. The line below is what Setup saw."},
      {L"La instalaci\u00F3n se detuvo de forma inesperada.",
       L"Vuelve a intentarlo. La l\u00EDnea de abajo indica lo que vio el instalador."},
      {L"A instala\u00E7\u00E3o parou de forma inesperada.",
       L"Tente de novo. A linha abaixo mostra o que o instalador encontrou."}}},
    {FailureKind::Stopped,
     {{L"You stopped the installation.", L"What was already downloaded is kept: Retry goes on from there."},
      {L"Detuviste la instalaci\u00F3n.",
       L"Lo que ya se descarg\u00F3 se conserva: Reintentar sigue desde ah\u00ED."},
      {L"Voc\u00EA parou a instala\u00E7\u00E3o.",
       L"O que j\u00E1 foi baixado \u00E9 mantido: Tentar de novo continua de onde parou."}}},
    {FailureKind::Network,
     {{L"The download could not finish.", L"Check the connection and try again: what was already downloaded is kept."},
      {L"La descarga no pudo completarse.",
       L"Revisa la conexi\u00F3n y vuelve a intentarlo: lo que ya se descarg\u00F3 se conserva."},
      {L"N\u00E3o foi poss\u00EDvel concluir o download.",
       L"Confira a conex\u00E3o e tente de novo: o que j\u00E1 foi baixado \u00E9 mantido."}}},
    {FailureKind::Disk,
     {{L"A file in the game's folder could not be written, moved or removed.",
       L"Check that the drive works and that nothing else holds the folder, then try again, or install in another "
       L"folder."},
      {L"No se pudo escribir, mover o eliminar un archivo en la carpeta del juego.",
       L"Comprueba que la unidad funcione y que nada m\u00E1s use la carpeta; luego vuelve a intentarlo o instala en "
       L"otra carpeta."},
      {L"N\u00E3o foi poss\u00EDvel gravar, mover ou remover um arquivo na pasta do jogo.",
       L"Verifique se a unidade funciona e se nada mais usa a pasta; depois tente de novo ou instale em outra "
       L"pasta."}}},
    {FailureKind::DiskFull,
     {{L"The drive is full.", L"Free some space on this drive and try again, or install in another folder."},
      {L"La unidad est\u00E1 llena.",
       L"Libera espacio en esta unidad y vuelve a intentarlo, o instala en otra carpeta."},
      {L"A unidade est\u00E1 cheia.", L"Libere espa\u00E7o nesta unidade e tente de novo, ou instale em outra pasta."}}},
    {FailureKind::InUse,
     {{L"Another program is using the game's files.", L"Close Quorvex and anything that uses its folder, then try again."},
      {L"Otro programa est\u00E1 usando los archivos del juego.",
       L"Cierra Quorvex y todo lo que use su carpeta; luego vuelve a intentarlo."},
      {L"Outro programa est\u00E1 usando os arquivos do jogo.",
       L"Feche o Quorvex e tudo o que usa a pasta dele; depois tente de novo."}}},
    {FailureKind::DamagedBlob,
     {{L"A downloaded file arrived damaged.", L"Try again: that file is downloaded again, and the rest is kept."},
      {L"Un archivo descargado lleg\u00F3 da\u00F1ado.",
       L"Vuelve a intentarlo: ese archivo se descarga de nuevo y el resto se conserva."},
      {L"Um arquivo baixado chegou danificado.",
       L"Tente de novo: esse arquivo \u00E9 baixado outra vez e o resto \u00E9 mantido."}}},
    {FailureKind::BadRelease,
     {{L"This Setup can't install the release the server offers.",
       L"Nothing of it was installed. Try again later, or get the latest Quorvex Setup from the website."},
      {L"Este instalador no puede instalar la versi\u00F3n que ofrece el servidor.",
       L"No se instal\u00F3 nada de ella. Vuelve a intentarlo m\u00E1s tarde o descarga el instalador m\u00E1s "
       L"reciente desde el sitio web."},
      {L"Este instalador n\u00E3o consegue instalar a vers\u00E3o que o servidor oferece.",
       L"Nada dela foi instalado. Tente de novo mais tarde ou baixe o instalador mais recente no site."}}},
    {FailureKind::BadSignature,
     {{L"The release's signature does not match: it may have been altered on the way.",
       L"Nothing of it was installed. Try again later, or on another network."},
      {L"La firma de la versi\u00F3n no coincide: puede haber sido alterada en el camino.",
       L"No se instal\u00F3 nada de ella. Vuelve a intentarlo m\u00E1s tarde o desde otra red."},
      {L"A assinatura da vers\u00E3o n\u00E3o confere: ela pode ter sido alterada no caminho.",
       L"Nada dela foi instalado. Tente de novo mais tarde ou em outra rede."}}},
    {FailureKind::FolderBusy,
     {{L"Another Quorvex Setup is working on this folder.", L"Let it finish, then try again, or install in another folder."},
      {L"Otro instalador de Quorvex est\u00E1 trabajando en esta carpeta.",
       L"Deja que termine y vuelve a intentarlo, o instala en otra carpeta."},
      {L"Outro instalador do Quorvex est\u00E1 trabalhando nesta pasta.",
       L"Espere que ele termine e tente de novo, ou instale em outra pasta."}}},
    {FailureKind::NoRelease,
     {{L"The server offers no release to install right now.", L"Try again later."},
      {L"El servidor no ofrece ninguna versi\u00F3n para instalar en este momento.",
       L"Vuelve a intentarlo m\u00E1s tarde."},
      {L"O servidor n\u00E3o oferece nenhuma vers\u00E3o para instalar agora.", L"Tente de novo mais tarde."}}},
    {FailureKind::Damaged,
     {{L"Setup's own records in this folder are damaged.",
       L"Open Quorvex Setup on this folder again and choose Repair, or install in another folder."},
      {L"Los registros propios del instalador en esta carpeta est\u00E1n da\u00F1ados.",
       L"Vuelve a abrir el instalador de Quorvex en esta carpeta y elige Reparar, o instala en otra carpeta."},
      {L"Os registros do pr\u00F3prio instalador nesta pasta est\u00E3o danificados.",
       L"Abra o instalador do Quorvex nesta pasta de novo e escolha Reparar, ou instale em outra pasta."}}},
    {FailureKind::Memory,
     {{L"The computer ran out of memory.", L"Close other programs and try again: what was already downloaded is kept."},
      {L"El equipo se qued\u00F3 sin memoria.",
       L"Cierra otros programas y vuelve a intentarlo: lo que ya se descarg\u00F3 se conserva."},
      {L"O computador ficou sem mem\u00F3ria.",
       L"Feche outros programas e tente de novo: o que j\u00E1 foi baixado \u00E9 mantido."}}},
    {FailureKind::BadKeyList,
     {{L"The server's list of release keys could not be trusted.",
       L"Nothing was installed. Try again later, or on another network."},
      {L"No se pudo confiar en la lista de claves de versi\u00F3n del servidor.",
       L"No se instal\u00F3 nada. Vuelve a intentarlo m\u00E1s tarde o desde otra red."},
      {L"N\u00E3o foi poss\u00EDvel confiar na lista de chaves de vers\u00E3o do servidor.",
       L"Nada foi instalado. Tente de novo mais tarde ou em outra rede."}}},
    {FailureKind::OldKeyList,
     {{L"The server sent an older list of release keys than this game already knows.",
       L"Nothing was changed. Someone may be replaying old files: try again later, or on another network."},
      {L"El servidor envi\u00F3 una lista de claves de versi\u00F3n m\u00E1s antigua que la que este juego ya conoce.",
       L"No se cambi\u00F3 nada. Alguien podr\u00EDa estar repitiendo archivos viejos: vuelve a intentarlo m\u00E1s "
       L"tarde o desde otra red."},
      {L"O servidor enviou uma lista de chaves de vers\u00E3o mais antiga do que a que este jogo j\u00E1 conhece.",
       L"Nada foi alterado. Algu\u00E9m pode estar repetindo arquivos antigos: tente de novo mais tarde ou em "
       L"outra rede."}}},
    {FailureKind::KeyRevoked,
     {{L"The release is signed with a key the studio has withdrawn.",
       L"Nothing of it was installed. Try again later, or on another network."},
      {L"La versi\u00F3n est\u00E1 firmada con una clave que el estudio retir\u00F3.",
       L"No se instal\u00F3 nada de ella. Vuelve a intentarlo m\u00E1s tarde o desde otra red."},
      {L"A vers\u00E3o est\u00E1 assinada com uma chave que o est\u00FAdio retirou.",
       L"Nada dela foi instalado. Tente de novo mais tarde ou em outra rede."}}},
    {FailureKind::KeyUnlisted,
     {{L"The release is signed with a key the studio does not list.",
       L"Nothing of it was installed. Try again later, or on another network."},
      {L"La versi\u00F3n est\u00E1 firmada con una clave que el estudio no incluye en su lista.",
       L"No se instal\u00F3 nada de ella. Vuelve a intentarlo m\u00E1s tarde o desde otra red."},
      {L"A vers\u00E3o est\u00E1 assinada com uma chave que o est\u00FAdio n\u00E3o lista.",
       L"Nada dela foi instalado. Tente de novo mais tarde ou em outra rede."}}},
    {FailureKind::KeyExpired,
     {{L"The release is signed with a key that has expired.",
       L"Nothing of it was installed. Check the computer's date, then try again later."},
      {L"La versi\u00F3n est\u00E1 firmada con una clave que ya caduc\u00F3.",
       L"No se instal\u00F3 nada de ella. Revisa la fecha del equipo y vuelve a intentarlo m\u00E1s tarde."},
      {L"A vers\u00E3o est\u00E1 assinada com uma chave que j\u00E1 expirou.",
       L"Nada dela foi instalado. Confira a data do computador e tente de novo mais tarde."}}},
    {FailureKind::NeedsNewerSetup,
     {{L"This release needs a newer Quorvex Setup.",
       L"Nothing of it was installed. Get the latest Quorvex Setup from the website and run it."},
      {L"Esta versi\u00F3n necesita un instalador de Quorvex m\u00E1s reciente.",
       L"No se instal\u00F3 nada de ella. Descarga el instalador de Quorvex m\u00E1s reciente desde el sitio web y "
       L"\u00E1brelo."},
      {L"Esta vers\u00E3o precisa de um instalador do Quorvex mais recente.",
       L"Nada dela foi instalado. Baixe o instalador do Quorvex mais recente no site e abra-o."}}},
};

}  // namespace

FailureText failure_text(update::FailureKind kind, Language language) {
  // The language converts straight to an array index with no bounds check, so `language` must be
  // below kLanguageCount.
  const int column = static_cast<int>(language);
  // A linear scan over the rows; the first row whose kind matches wins.
  for (const Row& row : kRows)
    if (row.kind == kind) return row.text[column];
  return kRows[0].text[column];  // a kind added later than this table
}

bool failure_suggests_other_folder(update::FailureKind kind) {
  // These four are exactly the kinds whose advice texts in kRows mention installing in another
  // folder. A change to either list should be matched in the other, or the page would offer a
  // choice its text does not mention.
  switch (kind) {
    case FailureKind::Disk:
    case FailureKind::DiskFull:
    case FailureKind::FolderBusy:
    case FailureKind::Damaged: return true;
    // Covers None and every kind not listed, including any added later.
    default: return false;
  }
}

}  // namespace qx::setup
