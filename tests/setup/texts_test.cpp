// The three text tables: complete, the exact characters, the same
// placeholders in every language, and the language choice.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "setup/texts.h"
#include "update/sha256.h"

namespace qx::setup {
namespace {

// The loops below check each language only if it appears in this list.
constexpr Language kAll[] = {Language::English, Language::Spanish, Language::Portuguese};

// Collects each '%' token in order: "%ls", "%d", or '%' with the character after it. For example,
// the English ReleaseSummary gives four "%ls". Only the sequence matters, because it is compared
// across languages.
std::vector<std::wstring> placeholders(const std::wstring& s) {
  std::vector<std::wstring> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != L'%') continue;
    if (s.compare(i, 3, L"%ls") == 0) out.push_back(L"%ls");
    else if (s.compare(i, 2, L"%d") == 0) out.push_back(L"%d");
    else out.push_back(s.substr(i, 2));
  }
  return out;
}

// English is the reference for each id. Every language must have a non-null, non-empty text with
// the same placeholders in the same order.
TEST(TextTables, EveryEntryPresentWithTheSamePlaceholdersInEveryLanguage) {
  for (int id = 0; id < kTextCount; ++id) {
    const std::wstring english = table_of(Language::English).text[id];
    for (Language l : kAll) {
      const wchar_t* t = table_of(l).text[id];
      ASSERT_NE(t, nullptr) << "id " << id;
      EXPECT_GT(std::wstring(t).size(), 0u) << "id " << id;
      EXPECT_EQ(placeholders(t), placeholders(english)) << "id " << id << " language " << static_cast<int>(l);
    }
  }
}

// Printable ASCII always passes, and any other character must appear in allowed. Three dots are
// refused. Each middle dot must have exactly two spaces on each side, as in "Version %ls  ·
// Download".
TEST(TextTables, OnlyTheAllowedCharactersAndDotsSpacedAsGiven) {
  const std::wstring allowed = L"\u00B7\u2026\u00BF\u00E1\u00E9\u00ED\u00F3\u00FA\u00F1\u00C1\u00D3\u00E3\u00F5\u00E7\u00C3\u00C7\u00EA\u00F4";
  for (Language l : kAll) {
    for (int id = 0; id < kTextCount; ++id) {
      const std::wstring t = table_of(l).text[id];
      EXPECT_EQ(t.find(L"..."), std::wstring::npos) << "id " << id;
      for (std::size_t i = 0; i < t.size(); ++i) {
        const wchar_t ch = t[i];
        if (ch >= 0x20 && ch < 0x7F) continue;
        EXPECT_NE(allowed.find(ch), std::wstring::npos) << "id " << id << " char " << static_cast<int>(ch);
        if (ch == L'\u00B7') {
          ASSERT_TRUE(i >= 2 && i + 2 < t.size()) << "id " << id;
          EXPECT_EQ(t.substr(i - 2, 5), std::wstring(L"  \u00B7  ")) << "id " << id;
          EXPECT_NE(t[i - 3], L' ');
          EXPECT_NE(t[i + 3], L' ');
        }
      }
    }
  }
}

// These are compared in full, so any edit to one of these texts fails here with its id.
TEST(TextTables, SampleEntriesExactly) {
  struct Case {
    Language language;
    TextId id;
    const wchar_t* expected;
  } cases[] = {
      {Language::English, TextId::WindowTitle, L"Quorvex Setup"},
      {Language::English, TextId::TermsLead, L"By installing you accept the "},
      {Language::English, TextId::ReleaseSummary, L"Version %ls  \u00B7  Download %ls  \u00B7  Needs %ls  \u00B7  %ls free"},
      {Language::English, TextId::LookingForVersion, L"Looking for the latest version\u2026"},
      {Language::Spanish, TextId::TermsLead, L"Al instalar aceptas los "},
      {Language::Spanish, TextId::DeleteAllDataTitle, L"\u00BFBORRAR TODOS LOS DATOS DEL JUEGO?"},
      {Language::Spanish, TextId::RemovedTitle, L"QUORVEX SE DESINSTAL\u00D3"},
      {Language::Spanish, TextId::SpeedAndTimeLeft, L"%ls/s  \u00B7  faltan %ls"},
      {Language::Portuguese, TextId::WindowTitle, L"Instala\u00E7\u00E3o do Quorvex"},
      {Language::Portuguese, TextId::TermsLead, L"Ao instalar, voc\u00EA aceita os "},
      {Language::Portuguese, TextId::InstalledTitle, L"O QUORVEX EST\u00C1 INSTALADO"},
      {Language::Portuguese, TextId::ConnectionLostRetry, L"A conex\u00E3o caiu. Tentando de novo em %d s\u2026"},
      {Language::English, TextId::LanguageName, L"English"},
      {Language::Spanish, TextId::LanguageName, L"Espa\u00F1ol"},
      {Language::Portuguese, TextId::LanguageName, L"Portugu\u00EAs"},
      {Language::English, TextId::PhaseRemoving, L"Removing the old files"},
      {Language::Spanish, TextId::PhaseRemoving, L"Eliminando los archivos anteriores"},
      {Language::Portuguese, TextId::PhaseRemoving, L"Removendo os arquivos antigos"},
      {Language::English, TextId::FilesOfTotal, L"%ls of %ls files"},
      {Language::Spanish, TextId::FilesOfTotal, L"%ls de %ls archivos"},
      {Language::Portuguese, TextId::FilesOfTotal, L"%ls de %ls arquivos"},
      {Language::English, TextId::RemovalIncompleteTitle, L"NOT EVERYTHING WAS REMOVED"},
      {Language::Spanish, TextId::RemovalIncompleteTitle, L"NO SE PUDO ELIMINAR TODO"},
      {Language::Portuguese, TextId::RemovalIncompleteTitle, L"NEM TUDO FOI REMOVIDO"},
      {Language::English, TextId::RemovalIncompleteHint,
       L"Close anything that uses these files, then try again."},
      {Language::Spanish, TextId::RemovalIncompleteHint,
       L"Cierra lo que est\u00E9 usando estos archivos y vuelve a intentarlo."},
      {Language::Portuguese, TextId::RemovalIncompleteHint,
       L"Feche o que estiver usando esses arquivos e tente de novo."},
      {Language::English, TextId::UninstallerWindowTitle, L"Quorvex Uninstaller"},
      {Language::Spanish, TextId::UninstallerWindowTitle, L"Desinstalador de Quorvex"},
      {Language::Portuguese, TextId::UninstallerWindowTitle, L"Desinstalador do Quorvex"},
      {Language::English, TextId::KeepInstallingButton, L"KEEP INSTALLING"},
      {Language::English, TextId::PhaseGettingSetup, L"Getting the newer Quorvex Setup"},
      {Language::Spanish, TextId::PhaseGettingSetup, L"Descargando el instalador de Quorvex m\u00E1s reciente"},
      {Language::Portuguese, TextId::PhaseGettingSetup, L"Baixando o instalador do Quorvex mais recente"},
      {Language::English, TextId::UpdateToButton, L"UPDATE TO %ls"},
      {Language::Spanish, TextId::UpdateToButton, L"ACTUALIZAR A %ls"},
      {Language::Portuguese, TextId::UpdateToButton, L"ATUALIZAR PARA %ls"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::wstring(table_of(c.language).text[static_cast<int>(c.id)]), c.expected)
        << "id " << static_cast<int>(c.id);
  // The first sixty keep their numbers; later texts follow them.
  EXPECT_EQ(static_cast<int>(TextId::LanguageName), 59);
  EXPECT_EQ(static_cast<int>(TextId::FilesOfTotal), 61);
  EXPECT_EQ(static_cast<int>(TextId::RemovalIncompleteHint), 63);
  EXPECT_EQ(static_cast<int>(TextId::ProgramRunning), 64);
  EXPECT_EQ(static_cast<int>(TextId::BackButton), 67);
  EXPECT_EQ(static_cast<int>(TextId::FilesToRemove), 79);
  EXPECT_EQ(static_cast<int>(TextId::TryAgainButton), 82);
  EXPECT_EQ(static_cast<int>(TextId::FolderBusyUninstall), 84);
  EXPECT_EQ(static_cast<int>(TextId::PhaseGettingSetup), 85);
  EXPECT_EQ(static_cast<int>(TextId::UpdateToButton), 86);
  // UpdateFailedKeepsGame is pinned as the last id, so a text added after it breaks this check.
  EXPECT_EQ(static_cast<int>(TextId::UpdateFailedKeepsGame), kTextCount - 1);
}

// UTF-8 of a table text (the tables hold only characters of the first plane).
std::string utf8(const std::wstring& w) {
  // Encodes each wchar_t as one, two or three UTF-8 bytes. For example, U+00B7 gives 0xC2 0xB7 and
  // U+2026 gives 0xE2 0x80 0xA6.
  std::string out;
  for (wchar_t wc : w) {
    const auto c = static_cast<std::uint32_t>(wc);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Wording native speakers stumbled over: none of it may come back.
TEST(TextTables, NoneOfTheWordingPlayersStumbledOver) {
  // Each phrase is searched as a substring in every text of its own language only, so case
  // variants are listed one by one.
  struct Case {
    Language language;
    const wchar_t* phrase;
  } cases[] = {
      {Language::English, L"from nothing"},         {Language::English, L"without asking"},
      {Language::Spanish, L"QUIT"},                 {Language::Spanish, L"Quit"},
      {Language::Spanish, L"quit"},                 {Language::Spanish, L"Abrir Quorvex"},
      {Language::Spanish, L"vuelve a poner"},       {Language::Portuguese, L"de novo do zero"},
      {Language::Portuguese, L"coloca os arquivos"}, {Language::Portuguese, L"n\u00E3o p\u00F4de terminar"},
  };
  for (const Case& c : cases)
    for (int id = 0; id < kTextCount; ++id)
      EXPECT_EQ(std::wstring(table_of(c.language).text[id]).find(c.phrase), std::wstring::npos)
          << "id " << id << " language " << static_cast<int>(c.language);
}

TEST(TextTables, TheFirstSixtyOfEveryLanguageUnchanged) {
  // SHA-256 of the 180 texts in UTF-8, each followed by a line feed, English,
  // Spanish, Portuguese, as last reworded: ids keep their numbers and a
  // changed text is a deliberate step that updates this figure.
  std::string all;
  // The texts of ids 0 to 59 are joined in kAll order, each followed by "\n".
  for (Language l : kAll)
    for (int id = 0; id < 60; ++id) all += utf8(table_of(l).text[id]) + "\n";
  // The count is in UTF-8 bytes, not characters. It is checked before the hash, so a change in
  // length is reported first.
  EXPECT_EQ(all.size(), 5729u);
  EXPECT_EQ(update::sha256_hex(all), "f53fa5d6ad3886c58b36ca76217e935b17b5262a413a26113c092c0ac192d93d");
}

TEST(TextTables, NumbersInEachLanguagesWay) {
  EXPECT_EQ(number_style(Language::English).decimal, L'.');
  EXPECT_EQ(number_style(Language::English).group, L',');
  for (Language l : {Language::Spanish, Language::Portuguese}) {
    EXPECT_EQ(number_style(l).decimal, L',');
    EXPECT_EQ(number_style(l).group, L'.');
  }
}

// Several codes map to Spanish and to Portuguese. Every other code here, zero included, gives
// English.
TEST(TextTables, LanguageFromUiLanguage) {
  struct Case {
    std::uint16_t langid;
    Language expected;
  } cases[] = {
      {0x0409, Language::English},    {0x0C0A, Language::Spanish},   {0x080A, Language::Spanish},
      {0x0416, Language::Portuguese}, {0x0816, Language::Portuguese}, {0x0403, Language::English},
      {0x0456, Language::English},    {0x0407, Language::English},   {0x0000, Language::English},
  };
  for (const Case& c : cases) EXPECT_EQ(language_for_ui_language(c.langid), c.expected) << std::hex << c.langid;
}

// text() reads the language last set. The test ends on English, so tests that run after it in the
// same process see the English table.
TEST(TextTables, CurrentTableFollowsTheChoice) {
  set_current_language(Language::Portuguese);
  EXPECT_EQ(current_language(), Language::Portuguese);
  EXPECT_EQ(std::wstring(text(TextId::InstallButton)), L"INSTALAR");
  set_current_language(Language::English);
  EXPECT_EQ(std::wstring(text(TextId::InstallButton)), L"INSTALL");
}

// Expected: %ls takes strings and %d takes integers, in order. A missing value leaves nothing. A
// value is not scanned again for placeholders, and the result is cut to kFormatBufferChars - 1
// characters, as with 3000 x's.
TEST(FormatText, FillsPlaceholdersInOrderAndCutsLongResults) {
  EXPECT_EQ(format_text(table_of(Language::English).text[static_cast<int>(TextId::ReleaseSummary)],
                        {L"0.9.97", L"1.24 GB", L"2.61 GB", L"118 GB"}),
            L"Version 0.9.97  \u00B7  Download 1.24 GB  \u00B7  Needs 2.61 GB  \u00B7  118 GB free");
  EXPECT_EQ(format_text(L"Trying again in %d s\u2026", {5}), L"Trying again in 5 s\u2026");
  EXPECT_EQ(format_text(L"%ls of %ls", {L"a"}), L"a of ");
  // A value with a percent sign is not read as a placeholder.
  EXPECT_EQ(format_text(L"in %ls.", {L"C:\\100%ls"}), L"in C:\\100%ls.");
  const std::wstring long_value(3000, L'x');
  EXPECT_EQ(format_text(L"%ls", {long_value}).size(), kFormatBufferChars - 1);
}

}  // namespace
}  // namespace qx::setup
