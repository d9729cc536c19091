// Screenshot mode of the real quorvex-setup.exe under Wine: every state's PNG at the
// two sizes, the background exactly as the pixel function computes it where
// nothing covers it, and sampled pixels of the title bar, a primary button's
// gradient, the disabled INSTALL, the language marker and the amber badge.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "setup/background.h"
#include "build_settings.h"
#include "setup/failure_texts.h"
#include "setup/layout_report.h"
#include "setup/screenshot_plan.h"
#include "setup/update_panel.h"
#include "wizard_images.h"

namespace qx::setup {
namespace {

using testing::blend;
using testing::colour_distance;
using testing::colour_near;
using testing::Image;

constexpr std::uint32_t kAccent = 0xFFD914FA;
constexpr std::uint32_t kAccentDark = 0xFFA00CBE;
constexpr std::uint32_t kAmber = 0xFFFFBE46;

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A Linux path as Wine sees it.
std::wstring windows_path(const std::string& p) {
  std::wstring w = wide(p);
  for (auto& ch : w)
    if (ch == L'/') ch = L'\\';
  return p.rfind('/', 0) == 0 ? L"Z:" + w : w;
}

class Screenshots : public ::testing::Test {
 protected:
  static std::wstring folder_;
  static std::string output_;
  static DWORD exit_code_;

  static void SetUpTestSuite() {
    testing::start_gdiplus();
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    folder_ = std::wstring(temp) + L"qx-shots-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder_.c_str(), nullptr);
    const char* exe = std::getenv("QX_SETUP_EXE");
    ASSERT_NE(exe, nullptr);
    const std::wstring out_path = folder_ + L"\\stdout.txt";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    std::wstring cmd = L"\"" + windows_path(exe) + L"\" --screenshots \"" + folder_ + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    WaitForSingleObject(pi.hProcess, 300000);
    GetExitCodeProcess(pi.hProcess, &exit_code_);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(out);
    std::ifstream in(std::filesystem::path(out_path), std::ios::binary);
    output_.assign(std::istreambuf_iterator<char>(in), {});
  }

  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(folder_), ec);
  }

  static Image load(const std::string& name) {
    Image img;
    EXPECT_TRUE(testing::load_png(folder_ + L"\\" + wide(name), img)) << name;
    return img;
  }

  // The painter's own report of every picture: each text's room and measured
  // extent, each shape.
  static const std::vector<std::pair<std::string, std::vector<LayoutItem>>>& pages() {
    static std::vector<std::pair<std::string, std::vector<LayoutItem>>> read;
    static bool done = false;
    if (!done) {
      done = true;
      std::ifstream in(std::filesystem::path(folder_ + L"\\" + wide(kLayoutReportName)), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      std::string error;
      EXPECT_TRUE(parse_layout_report(text, read, error)) << error;
    }
    return read;
  }
  static const std::vector<LayoutItem>* page(const std::string& stem) {
    for (const auto& p : pages())
      if (p.first == stem) return &p.second;
    return nullptr;
  }
  static bool shows(const std::string& stem, const std::string& text) {
    const auto* items = page(stem);
    if (!items) return false;
    for (const LayoutItem& i : *items)
      if (i.kind == LayoutKind::Text && i.text == text) return true;
    return false;
  }

  // The background picture for this image's size, made once per size with
  // the renderer (natively proven equal to the pixel function).
  static std::uint32_t ground(const Image& img, int x, int y) {
    static std::map<int, std::vector<std::uint32_t>> pictures;
    auto& p = pictures[img.width];
    if (p.empty()) {
      p.resize(static_cast<std::size_t>(img.width) * img.height);
      render_background(p.data(), img.width, img.height, img.width, img.width == 880 ? 1.0 : 1.5);
    }
    return p[static_cast<std::size_t>(y) * img.width + x];
  }
};
std::wstring Screenshots::folder_;
std::string Screenshots::output_;
DWORD Screenshots::exit_code_ = 1;

TEST_F(Screenshots, EveryStateInEveryLanguageAtTwoSizes) {
  EXPECT_EQ(exit_code_, 0u);
  EXPECT_NE(output_.find("pages in "), std::string::npos) << output_;
  int count = 0;
  for (const ScreenshotPass& pass : screenshot_passes()) {
    for (const ScreenshotRow& row : screenshot_rows()) {
      // The PNG header's size fields; decoding every picture under Wine is slow.
      const std::string name = screenshot_file_name(row, pass);
      std::ifstream in(std::filesystem::path(folder_ + L"\\" + wide(name)), std::ios::binary);
      unsigned char head[24] = {};
      in.read(reinterpret_cast<char*>(head), sizeof head);
      ASSERT_TRUE(in) << name;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(head) + 1, 3), "PNG") << name;
      auto be32 = [&](int at) { return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]; };
      EXPECT_EQ(be32(16), screenshot_width(pass.scale)) << name;
      EXPECT_EQ(be32(20), screenshot_height(pass.scale)) << name;
      ++count;
    }
  }
  EXPECT_EQ(count, static_cast<int>(screenshot_rows().size() * 6));
}

// Nothing cut, nothing touching, in any state, language or size.
TEST_F(Screenshots, NoTextIsCutOrTouchesAnother) {
  int pictures = 0;
  for (const ScreenshotPass& pass : screenshot_passes()) {
    for (const ScreenshotRow& row : screenshot_rows()) {
      const std::string stem = screenshot_stem(row, pass);
      const auto* items = page(stem);
      ASSERT_NE(items, nullptr) << stem;
      int texts = 0;
      for (const LayoutItem& i : *items) texts += i.kind == LayoutKind::Text;
      EXPECT_GE(texts, 3) << stem;
      for (const std::string& fault : layout_faults(*items)) ADD_FAILURE() << stem << ": " << fault;
      ++pictures;
    }
  }
  EXPECT_EQ(pictures, static_cast<int>(screenshot_rows().size() * 6));
}

// The updater's panel, in every state, language and size: nothing cut, and
// each state in its own words.
TEST_F(Screenshots, UpdatePanelInEveryStateFits) {
  int panels = 0;
  for (const ScreenshotPass& pass : screenshot_passes()) {
    for (const PanelShot& shot : panel_shots()) {
      const std::string stem = std::string(shot.stem) + pass.language_suffix + pass.scale_suffix;
      const auto* items = page(stem);
      ASSERT_NE(items, nullptr) << stem;
      int texts = 0;
      for (const LayoutItem& i : *items) texts += i.kind == LayoutKind::Text;
      EXPECT_EQ(texts, 2) << stem;
      for (const std::string& fault : layout_faults(*items)) ADD_FAILURE() << stem << ": " << fault;
      ++panels;
    }
  }
  EXPECT_EQ(panels, static_cast<int>(panel_shots().size() * 6));
  EXPECT_TRUE(shows("panel-waiting", "UPDATING QUORVEX"));
  EXPECT_TRUE(shows("panel-waiting", "Waiting for Quorvex to close\xE2\x80\xA6"));
  EXPECT_TRUE(shows("panel-downloading-es", "Descargando la actualizaci\xC3\xB3n"));
  EXPECT_TRUE(shows("panel-placing-pt@1.5x", "Colocando os arquivos no lugar"));
  EXPECT_TRUE(shows("panel-placing-pt@1.5x", "ATUALIZANDO O QUORVEX"));
  EXPECT_TRUE(shows("panel-failed-pt", "N\xC3\xA3o foi poss\xC3\xADvel aplicar a atualiza\xC3\xA7\xC3\xA3o. O Quorvex inicia como estava."));
  EXPECT_TRUE(shows("panel-starting-es@1.5x", "Iniciando Quorvex"));
}

TEST_F(Screenshots, StatesShowTheirOwnWords) {
  // The removal of a reinstall counts files, in each language's numbers.
  EXPECT_TRUE(shows("20-progress-removing", "120 of 3,400 files"));
  EXPECT_TRUE(shows("20-progress-removing", "Removing the old files"));
  EXPECT_TRUE(shows("20-progress-removing-es@1.5x", "120 de 3.400 archivos"));
  EXPECT_TRUE(shows("20-progress-removing-pt", "Removendo os arquivos antigos"));
  // Sizes below ten with one decimal and the language's separator.
  EXPECT_TRUE(shows("21-progress-small", "2.4 MB of 9.8 MB"));
  EXPECT_TRUE(shows("21-progress-small-es", "2,4 MB de 9,8 MB"));
  EXPECT_TRUE(shows("1-welcome-pt", "Vers\xC3\xA3o 0.9.97  \xC2\xB7  Download 1,24 GB  \xC2\xB7  Ocupa 2,61 GB  \xC2\xB7  118 GB livres"));
  // While a retry is awaited there is no speed or time left; without the wait there is.
  for (const auto& [stem, items] : pages()) {
    if (stem.rfind("4-progress-retry", 0) != 0) continue;
    for (const LayoutItem& i : items) EXPECT_EQ(i.text.find("/s"), std::string::npos) << stem << ": " << i.text;
  }
  EXPECT_TRUE(shows("3-progress", "18 MB/s  \xC2\xB7  39 s left"));
  EXPECT_TRUE(shows("3-progress-es", "18 MB/s  \xC2\xB7  faltan 39 s"));
  // RETRY that cannot start says why.
  EXPECT_TRUE(shows("17-failed-game-running", "Close Quorvex to continue."));
  EXPECT_FALSE(shows("17-failed-game-running", "What was already downloaded is kept: Retry goes on from there."));
  EXPECT_TRUE(shows("6-failed", "Check the connection and try again: what was already downloaded is kept."));
  // A cancelled install names the folder that keeps its download.
  EXPECT_TRUE(shows("30-failed-cancelled",
                    "What was already downloaded is kept in C:\\Users\\Player\\AppData\\Local\\Programs\\Quorvex: Retry goes on from there."));
  // An uninstall that could not finish says so, what stayed and how to finish.
  EXPECT_TRUE(shows("23-removed-incomplete", "NOT EVERYTHING WAS REMOVED"));
  EXPECT_TRUE(shows("23-removed-incomplete", "Close anything that uses these files, then try again."));
  // What stayed: the lead and the count in the page's language, TRY AGAIN beside CLOSE.
  EXPECT_TRUE(shows("23-removed-incomplete", "Still in the folder:"));
  EXPECT_TRUE(shows("23-removed-incomplete", "and 2 other items"));
  EXPECT_TRUE(shows("23-removed-incomplete", "TRY AGAIN"));
  // The welcome page's own troubles, and a second copy's folder.
  EXPECT_TRUE(shows("48-welcome-server-unreachable", "Can't reach the update server. Trying again\xE2\x80\xA6"));
  EXPECT_TRUE(shows("49-welcome-no-release", "There is no Windows release yet."));
  EXPECT_TRUE(shows("50-welcome-not-enough-space", "Not enough free space on this drive."));
  EXPECT_TRUE(shows("51-welcome-second-copy",
                    "INSTALL adds a second copy here; the one in C:\\Users\\Player\\AppData\\Local\\Programs\\Quorvex "
                    "stays as it is."));
  EXPECT_TRUE(shows("51-welcome-second-copy-pt@1.5x",
                    "INSTALAR adiciona uma segunda c\xC3\xB3pia aqui; a de C:\\Users\\Player\\AppData\\Local\\Programs\\Quorvex "
                    "continua como est\xC3\xA1."));
  EXPECT_TRUE(shows("23-removed-incomplete-es", "y 2 elementos m\xC3\xA1s"));
  // An offered update is the maintenance page's first action, in every language.
  EXPECT_TRUE(shows("64-maintain-update-offered", "UPDATE TO 0.9.97"));
  EXPECT_TRUE(shows("64-maintain-update-offered-es@1.5x", "ACTUALIZAR A 0.9.97"));
  EXPECT_TRUE(shows("64-maintain-update-offered-pt", "ATUALIZAR PARA 0.9.97"));
  EXPECT_FALSE(shows("64-maintain-update-offered", "PLAY"));
  EXPECT_TRUE(shows("10-maintain", "PLAY"));
  EXPECT_TRUE(shows("23-removed-incomplete-pt@1.5x", "e mais 2 itens"));
  EXPECT_TRUE(shows("23-removed-incomplete-es", "Siguen en la carpeta:"));
  EXPECT_FALSE(shows("23-removed-incomplete-es", "Still in the folder:"));
  EXPECT_TRUE(shows("23-removed-incomplete-es@1.5x", "NO SE PUDO ELIMINAR TODO"));
  EXPECT_TRUE(shows("23-removed-incomplete-pt", "NEM TUDO FOI REMOVIDO"));
  EXPECT_FALSE(shows("23-removed-incomplete", "Thanks for playing."));
  // Only the game is asked for by name; another program is named instead.
  for (const char* stem : {"45-maintain-program-running", "46-welcome-program-running", "47-uninstall-program-running"}) {
    EXPECT_TRUE(shows(stem, "crashpad_handler.exe is running from the game's folder. Close it to continue.")) << stem;
    EXPECT_FALSE(shows(stem, "Close Quorvex to continue.")) << stem;
  }
  EXPECT_TRUE(shows("8-removed", "QUORVEX WAS REMOVED"));
  EXPECT_TRUE(shows("8-removed", "Thanks for playing."));
  // The operation's own title, the uninstall's count of files.
  EXPECT_TRUE(shows("26-progress-repairing", "REPAIRING"));
  EXPECT_TRUE(shows("27-progress-reinstalling-es", "REINSTALANDO"));
  EXPECT_TRUE(shows("22-removing", "1,800 of 3,400 files"));
  EXPECT_TRUE(shows("7-uninstall", "3,221 files (2.61 GB) will be removed."));
  EXPECT_TRUE(shows("7-uninstall", "Quorvex Uninstaller"));
  EXPECT_TRUE(shows("22-removing-pt", "Desinstalador do Quorvex"));
  EXPECT_TRUE(shows("7-uninstall-es", "Se eliminar\xC3\xA1n 3.221 archivos (2,61 GB)."));
  EXPECT_TRUE(shows("22-removing-pt", "1.800 de 3.400 arquivos"));
  // The stop confirmation says what stopping does.
  EXPECT_TRUE(shows("24-confirm-stop", "KEEP INSTALLING"));
  EXPECT_TRUE(shows("24-confirm-stop", "The download stops. What was already downloaded is kept: Retry goes on from there."));
  EXPECT_TRUE(shows("25-confirm-stop-close", "Setup closes, and what was downloaded so far is deleted."));
  EXPECT_TRUE(shows("28-welcome-folder-busy",
                    "Another Quorvex Setup is working on this folder: let it finish, or choose another folder."));
  EXPECT_TRUE(shows("29-welcome-release-refused",
                    "The release's signature does not match: it may have been altered on the way."));
  // The uninstaller on a folder with nothing installed counts nothing.
  EXPECT_TRUE(shows("52-uninstall-not-installed", "Quorvex is not installed in this folder."));
  EXPECT_FALSE(shows("52-uninstall-not-installed", "3,221 files (2.61 GB) will be removed."));
  EXPECT_TRUE(shows("52-uninstall-not-installed-es", "Quorvex no est\xC3\xA1 instalado en esta carpeta."));
  // Another run on the folder: said at once, on the uninstall and maintenance pages too.
  EXPECT_TRUE(shows("53-uninstall-folder-busy",
                    "Another Quorvex Setup is working on this folder: let it finish, then uninstall."));
  EXPECT_TRUE(shows("53-uninstall-folder-busy-pt@1.5x",
                    "Outro instalador do Quorvex est\xC3\xA1 trabalhando nesta pasta: espere que ele termine e depois "
                    "desinstale."));
  EXPECT_TRUE(shows("54-maintain-folder-busy",
                    "Another Quorvex Setup is working on this folder: let it finish, or choose another folder."));
  // Refused before it touched anything: the title says nothing went.
  EXPECT_TRUE(shows("55-removed-nothing", "NOTHING WAS REMOVED"));
  EXPECT_TRUE(shows("55-removed-nothing", "Another Quorvex Setup is working on this folder."));
  EXPECT_FALSE(shows("55-removed-nothing", "NOT EVERYTHING WAS REMOVED"));
  EXPECT_TRUE(shows("55-removed-nothing-es", "NO SE ELIMIN\xC3\x93 NADA"));
  EXPECT_TRUE(shows("55-removed-nothing-pt@1.5x", "NADA FOI REMOVIDO"));
}

std::string utf8_of(const std::wstring& w) {
  std::string out;
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  out.resize(n);
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Each failure kind's page says its own cause and advice in each language,
// with the engine's English message only as the detail line; only the
// connection's failure blames the connection.
TEST_F(Screenshots, EachFailureKindNamesItsCause) {
  const struct {
    update::FailureKind kind;
    const char* stem;
    const char* detail;
  } rows[] = {
      {update::FailureKind::Network, "33-failed-network", "the download stopped: connection reset"},
      {update::FailureKind::DiskFull, "35-failed-disk-full", "the disk is full: 1.3 GB more is needed"},
      {update::FailureKind::BadSignature, "39-failed-bad-signature", "the manifest's signature is wrong"},
      {update::FailureKind::FolderBusy, "40-failed-folder-busy", "another Quorvex Setup is working on this folder"},
      {update::FailureKind::DamagedBlob, "37-failed-damaged-blob", nullptr},
      {update::FailureKind::OldKeyList, "57-failed-old-key-list",
       "the key list is older than one already seen (version 2, seen 3)"},
      {update::FailureKind::KeyRevoked, "58-failed-key-revoked",
       "the manifest is signed by the key k1, which the key list revokes"},
      {update::FailureKind::KeyExpired, "60-failed-key-expired", nullptr},
      {update::FailureKind::NeedsNewerSetup, "63-failed-needs-newer-setup",
       "release 1.0.1 needs a newer Quorvex Setup: get it from " QX_WEBSITE_URL},
  };
  const struct {
    Language language;
    const char* suffix;
  } languages[] = {{Language::English, ""}, {Language::Spanish, "-es"}, {Language::Portuguese, "-pt@1.5x"}};
  for (const auto& r : rows) {
    for (const auto& l : languages) {
      const std::string stem = std::string(r.stem) + l.suffix;
      const FailureText words = failure_text(r.kind, l.language);
      EXPECT_TRUE(shows(stem, utf8_of(words.headline))) << stem;
      EXPECT_TRUE(shows(stem, utf8_of(words.advice))) << stem;
      if (r.detail) EXPECT_TRUE(shows(stem, r.detail)) << stem;
      const std::string network = utf8_of(failure_text(update::FailureKind::Network, l.language).headline);
      EXPECT_EQ(shows(stem, network), r.kind == update::FailureKind::Network) << stem;
    }
  }
  // A damaged file's detail no longer claims it was fetched again.
  for (const auto& [stem, items] : pages())
    for (const LayoutItem& i : items) EXPECT_EQ(i.text.find("fetched again"), std::string::npos) << stem;
}

// WCAG contrast of two opaque colours.
double contrast(std::uint32_t a, std::uint32_t b) {
  auto lum = [](std::uint32_t c) {
    auto lin = [](int v) {
      const double s = v / 255.0;
      return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin((c >> 16) & 0xFF) + 0.7152 * lin((c >> 8) & 0xFF) + 0.0722 * lin(c & 0xFF);
  };
  const double la = lum(a), lb = lum(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The quietest texts read at 4.5:1 at least: the brightest pixel of the text
// (a glyph's stem at full colour) against the darkest around it, measured
// on the pictures.
TEST_F(Screenshots, QuietTextsReadAtFourAndAHalfToOne) {
  const struct {
    const char* stem;
    const char* text;
  } cases[] = {
      {"19-failed-long-error", nullptr},  // the 12 px engine detail, first line
      {"10-maintain", "Repair checks every file and downloads the missing or changed ones."},
      {"3-progress", "Downloading the game"},
      {"1-welcome", nullptr},  // the terms lead: "By installing you accept the "
  };
  for (const char* size : {"", "@1.5x"}) {
    for (const auto& c : cases) {
      const std::string stem = std::string(c.stem) + size;
      const auto* items = page(stem);
      ASSERT_NE(items, nullptr) << stem;
      const Image img = load(stem + ".png");
      const double s = img.width == 880 ? 1.0 : 1.5;
      RectF r{};
      bool found = false;
      for (const LayoutItem& i : *items) {
        if (i.kind != LayoutKind::Text) continue;
        const bool match = c.text ? i.text == c.text
                           : std::string(c.stem) == "1-welcome" ? i.text.rfind("By installing you accept the ", 0) == 0
                                                                : i.text.rfind("the download of data/", 0) == 0;
        if (match) {
          r = i.extent;
          found = true;
        }
      }
      ASSERT_TRUE(found) << stem;
      // The terms lead alone: its first 120 DIPs are only the lead's words.
      const float w = std::string(c.stem) == "1-welcome" ? 120 : std::min(r.w, 300.0f);
      // Most of a line's box is ground: its median pixel is the ground.
      std::vector<std::pair<int, std::uint32_t>> pixels;
      for (int y = static_cast<int>(r.y * s); y < static_cast<int>((r.y + r.h) * s); ++y)
        for (int x = static_cast<int>(r.x * s); x < static_cast<int>((r.x + w) * s); ++x) {
          const std::uint32_t p = img.at(x, y);
          pixels.push_back({static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)), p});
        }
      ASSERT_FALSE(pixels.empty()) << stem;
      std::sort(pixels.begin(), pixels.end());
      const std::uint32_t bright = pixels.back().second, ground = pixels[pixels.size() / 2].second;
      EXPECT_GE(contrast(bright, ground), 4.5) << stem << std::hex << " text " << bright << " ground " << ground;
    }
  }
}

TEST_F(Screenshots, BackgroundEqualsThePixelFunctionWhereNothingCoversIt) {
  // Strips of the welcome page (logical pixels) that only the background fills.
  struct Strip {
    int x0, y0, x1, y1;
  } strips[] = {{4, 48, 136, 536}, {744, 48, 876, 466}};
  for (const char* name : {"1-welcome.png", "1-welcome@1.5x.png", "1-welcome-pt@1.5x.png", "2-welcome-probing-es.png"}) {
    const Image img = load(name);
    ASSERT_GT(img.width, 0);
    const double s = img.width == 880 ? 1.0 : 1.5;
    int mismatches = 0, checked = 0;
    for (const Strip& st : strips) {
      for (int y = static_cast<int>(st.y0 * s) + 1; y < static_cast<int>(st.y1 * s) - 1; ++y)
        for (int x = static_cast<int>(st.x0 * s) + 1; x < static_cast<int>(st.x1 * s) - 1; ++x) {
          ++checked;
          if (img.at(x, y) != ground(img, x, y)) ++mismatches;
        }
    }
    EXPECT_GT(checked, 30000) << name;
    EXPECT_EQ(mismatches, 0) << name;
  }
  // Values worked out independently of the program (see the native test).
  EXPECT_EQ(load("1-welcome.png").at(120, 230), 0xFF060408u);
  EXPECT_EQ(load("1-welcome.png").at(65, 300), 0xFF0B0A11u);
  EXPECT_EQ(load("1-welcome@1.5x.png").at(180, 345), 0xFF060408u);
}

TEST_F(Screenshots, TitleBarIsTheTranslucentStripOverTheBackground) {
  for (const char* name : {"1-welcome.png", "3-progress@1.5x.png"}) {
    const Image img = load(name);
    const double s = img.width == 880 ? 1.0 : 1.5;
    for (int lx : {300, 500, 600}) {
      const int x = static_cast<int>(lx * s), y = static_cast<int>(30 * s);
      EXPECT_LE(colour_distance(img.at(x, y), blend(0xD1050608, ground(img, x, y))), 2) << name << " x " << lx;
    }
  }
}

TEST_F(Screenshots, PrimaryButtonGradientAndDisabledInstall) {
  const Image ready = load("1-welcome.png");
  // INSTALL (560, 470, 180, 48): accent at the top edge, accent dark at the bottom.
  EXPECT_LE(colour_distance(ready.at(575, 471), kAccent), 14);
  EXPECT_LE(colour_distance(ready.at(575, 516), kAccentDark), 14);
  int previous_red = 256;
  for (int y = 472; y <= 515; y += 6) {
    const int red = (ready.at(575, y) >> 16) & 0xFF;
    EXPECT_LE(red, previous_red) << "y " << y;
    previous_red = red;
  }
  const Image probing = load("2-welcome-probing.png");
  const std::uint32_t disabled = blend(0x14FFFFFF, ground(probing, 575, 480));
  EXPECT_LE(colour_distance(probing.at(575, 480), disabled), 3);
  EXPECT_GT(colour_distance(ready.at(575, 480), disabled), 60);
}

TEST_F(Screenshots, LanguageMenuMarksTheCurrentLanguage) {
  // Marker (622, y + 10, 3, 14) beside the current row: English row 0, Spanish row 1.
  const Image en = load("9-languages.png");
  EXPECT_TRUE(colour_near(en, 623, 69, 1, kAccent, 12));
  EXPECT_FALSE(colour_near(en, 623, 103, 1, kAccent, 60));
  const Image es = load("9-languages-es.png");
  EXPECT_TRUE(colour_near(es, 623, 103, 1, kAccent, 12));
  EXPECT_FALSE(colour_near(es, 623, 69, 1, kAccent, 60));
  const Image es15 = load("9-languages-es@1.5x.png");
  EXPECT_TRUE(colour_near(es15, 935, 155, 2, kAccent, 12));
}

TEST_F(Screenshots, FailureBadgeIsAmber) {
  // Ring of the circle (410, centre - 30, 60, 60): the failed page centres it at 252.
  const Image failed = load("6-failed.png");
  EXPECT_TRUE(colour_near(failed, 440, 222, 2, kAmber, 30));
  EXPECT_TRUE(colour_near(failed, 410, 252, 2, kAmber, 30));
  const Image confirm = load("11-confirm-clean-pt@1.5x.png");
  EXPECT_TRUE(colour_near(confirm, 660, 315, 3, kAmber, 30));
  const Image incomplete = load("23-removed-incomplete.png");
  EXPECT_TRUE(colour_near(incomplete, 440, 222, 2, kAmber, 30));
  EXPECT_FALSE(colour_near(load("8-removed.png"), 440, 222, 2, kAmber, 30));
  // The success badge of the done page is magenta, not amber.
  const Image done = load("5-done.png");
  EXPECT_FALSE(colour_near(done, 440, 222, 2, kAmber, 30));
  EXPECT_TRUE(colour_near(done, 440, 222, 2, kAccent, 30));
}

TEST_F(Screenshots, OtherLanguagesDifferOnlyWhereTextIs) {
  auto differing = [](const Image& a, const Image& b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += a.at(x, y) != b.at(x, y);
    return n;
  };
  const Image en = load("1-welcome.png");
  for (const char* other : {"1-welcome-es.png", "1-welcome-pt.png"}) {
    const Image img = load(other);
    EXPECT_GT(differing(en, img, 250, 172, 630, 196), 200) << other;  // tagline
    EXPECT_GT(differing(en, img, 40, 8, 200, 36), 50) << other;       // window title
    EXPECT_EQ(differing(en, img, 4, 48, 136, 536), 0) << other;       // bare background
  }
  // The maintenance page in Portuguese at 1.5x differs from English at 1.5x in its title.
  EXPECT_GT(differing(load("10-maintain@1.5x.png"), load("10-maintain-pt@1.5x.png"), 330, 330, 990, 380), 200);
}

}  // namespace
}  // namespace qx::setup
