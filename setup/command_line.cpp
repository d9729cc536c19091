// Command-line grammar: exact, case-sensitive option names; the later option
// wins field by field; "/D=" is matched only at the start and in upper case.
#include "setup/command_line.h"

#include <cwctype>

#include "platform/utf8.h"
#include "update/install_settings.h"
#include "setup/game_updater.h"

namespace qx::setup {
namespace {

// Converts through path_to_utf8 and drops its error text; on failure the result is "?", so an
// error message can always be built, even from an argument that does not convert.
std::string utf8_of(const std::wstring& text) {
  std::string out, error;
  if (!path_to_utf8(std::filesystem::path(text), out, error)) out = "?";
  return out;
}

// The argument after option `i`, when there is one that is not itself an
// option: "--dir --silent" lacks its folder rather than naming one.
const std::wstring* value_after(const std::vector<std::wstring>& args, size_t i) {
  // Option `i` is the last argument, so there is nothing after it.
  if (i + 1 >= args.size()) return nullptr;
  const std::wstring& next = args[i + 1];
  // An empty argument, any "--" word, "/S" and "/?" all count as a missing value. Any other text
  // is taken as the value, including a word starting with "/D=" or a single dash.
  if (next.empty() || next.starts_with(L"--") || next == L"/S" || next == L"/?") return nullptr;
  return &next;
}

}  // namespace

// Writes each recognised option straight into `s`, even on a line that is refused. The scan also
// goes on past the first error, so later options still write `s`; choose_mode turns any error into
// Mode::Usage, so those writes are never acted on.
CommandLine parse_command_line(const std::vector<std::wstring>& args, SetupState& s) {
  CommandLine cl;
  // Keeps only the first reason: a later problem never replaces the one the user sees.
  const auto refuse = [&cl](std::string why) {
    if (cl.error.empty()) cl.error = std::move(why);
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    if (a == L"--silent" || a == L"/S") {
      s.silent = true;
    } else if (a == L"--dir") {
      if (const std::wstring* folder = value_after(args, i)) {
        s.install_dir = std::filesystem::path(*folder);
        cl.folder_given = true;
        // Steps past the consumed folder, so it is not scanned again as an option.
        ++i;
      } else {
        refuse("--dir needs a folder after it");
      }
    } else if (a.starts_with(L"/D=")) {
      // More than the three characters of "/D=" means at least one character of folder.
      if (a.size() > 3) {
        s.install_dir = std::filesystem::path(a.substr(3));
        cl.folder_given = true;
      } else {
        refuse("/D= needs a folder right after the equals sign");
      }
    } else if (a == L"--no-desktop") {
      s.desktop_shortcut = false;
    } else if (a == L"--no-start-menu") {
      s.start_menu_shortcut = false;
    } else if (a == L"--uninstall") {
      s.uninstall_mode = true;
    } else if (a == L"--remove-data") {
      s.remove_data = true;
    } else if (a == L"--repair") {
      s.action = MaintenanceAction::Repair;
    } else if (a == L"--reinstall") {
      s.action = MaintenanceAction::Reinstall;
    } else if (a == L"--clean") {
      // Sets the action and the flag, so a later "--repair" changes the action to Repair but
      // leaves clean_install true; this is the "later wins field by field" rule.
      s.action = MaintenanceAction::Reinstall;
      s.clean_install = true;
    } else if (a == L"--channel") {
      // Checked here, so that a mistyped name stops the run before anything.
      const std::wstring* name = value_after(args, i);
      if (!name) {
        refuse("--channel needs a channel's name after it, such as beta");
        // The next argument, if any, is not consumed, so it is scanned as an option of its own.
        // Because only the first reason is kept, this one stays the message.
        continue;
      }
      // Consumed before validation, so a refused name is not reported a second time as an unknown
      // option.
      ++i;
      // A name that does not convert reaches the channel check as "?".
      const std::string channel = utf8_of(*name);
      if (!update::is_channel_name(channel)) {
        refuse("bad channel: \"" + channel + "\" (letters, digits, '-' and '.', at most 32)");
      } else {
        s.channel = channel;
      }
    } else if (a == L"--handed-over") {
      const std::wstring* pid = value_after(args, i);
      unsigned long long value = 0;
      // At most ten digits keeps `value` below 10^10, so the accumulation below cannot overflow
      // unsigned long long. An absent or empty value fails here.
      bool digits = pid && !pid->empty() && pid->size() <= 10;
      // When the value is not usable, the loop runs over an empty string, so a null `pid` is never
      // dereferenced.
      for (wchar_t c : digits ? *pid : std::wstring()) {
        if (c < L'0' || c > L'9') digits = false;
        else value = value * 10 + static_cast<unsigned long long>(c - L'0');
      }
      // A process id of zero is refused, and so is one that does not fit in 32 bits: "4294967296"
      // has ten digits but fails the upper bound.
      if (digits && value != 0 && value <= 0xFFFFFFFFul) {
        s.handed_over_by = static_cast<unsigned long>(value);
        ++i;
      } else {
        // As with --channel, the rejected value is not consumed. It is scanned next and may add
        // nothing, since the first error is kept.
        refuse("--handed-over needs the process id of the setup program that started this one");
      }
    } else if (a == L"--from-temp") {
      cl.from_temp = true;
    } else if (a == L"--screenshots") {
      if (const std::wstring* folder = value_after(args, i)) {
        // Stored as given, with no check that it is absolute or exists; a non-empty value selects
        // Mode::Screenshots.
        cl.screenshot_dir = *folder;
        ++i;
      } else {
        refuse("--screenshots needs a folder after it");
      }
    } else if (a == L"--help" || a == L"/?") {
      cl.help = true;
    } else {
      // Also catches stray values, such as a second folder after "--dir X Y".
      refuse("unknown option: " + utf8_of(a));
    }
  }
  return cl;
}

std::string silent_folder_error(const std::filesystem::path& folder) {
  // Checked before absoluteness, so an empty folder gets its own message telling the user which
  // option to use.
  if (folder.empty()) return "no install folder: give one with --dir";
  // On Windows a path needs both a drive and a root to be absolute: "C:Games" and "\Games" are
  // both refused.
  if (!folder.is_absolute())
    return "the install folder must be a full path, such as C:\\Games\\Quorvex: " + utf8_of(folder.wstring());
  return {};
}

std::string usage_text() {
  // The adjacent literals form one string, which is then joined to the updater's usage text with a
  // blank line between them.
  return "Usage: quorvex-setup.exe [options]\n"
         "  --silent, /S          run without a window; the outcome goes to the console and the exit code\n"
         "  --dir FOLDER, /D=FOLDER  the install folder (a full path)\n"
         "  --no-desktop          no desktop shortcut\n"
         "  --no-start-menu       no Start-menu shortcut\n"
         "  --repair              check every file and fetch the missing or changed ones\n"
         "  --reinstall           put the game's files in again from nothing; the player's data is kept\n"
         "  --clean               reinstall and delete the player's data\n"
         "  --uninstall           remove the game\n"
         "  --remove-data         with --uninstall: also delete the player's data\n"
         "  --channel NAME        follow the release channel NAME (such as beta); the installation\n"
         "                        remembers it for later updates (stable when never given)\n"
         "  --screenshots FOLDER  render every page into FOLDER as PNG files\n"
         "  --help, /?            show this text\n"
         "Exit codes: 0 done, 1 failed, 2 the command line was refused (nothing was done).\n"
         "\n" +
         updater_usage_text();
}

bool is_uninstaller_name(const std::filesystem::path& program_path) {
  std::wstring name = program_path.filename().wstring();
  // Lower-cases each character, so "Uninstall.EXE" matches. Only the file name is compared; the
  // folder is ignored.
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name == L"uninstall.exe";
}

Mode choose_mode(bool named_uninstaller, const CommandLine& cl, const SetupState& s) {
  // The checks run in priority order. For example, "--silent --bogus" gives Usage, and a program
  // named uninstall.exe started with "--screenshots X" but without "--from-temp" gives Relaunch.
  if (!cl.error.empty() || cl.help) return Mode::Usage;
  if (named_uninstaller && !cl.from_temp) return Mode::Relaunch;
  if (!cl.screenshot_dir.empty()) return Mode::Screenshots;
  if (s.silent) return Mode::Silent;
  return Mode::Wizard;
}

std::wstring quote_argument(std::wstring_view argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  // Worked examples: `a\b` becomes `"a\b"` (the backslash is not before a quote, so it is kept
  // singly); `a\"b` becomes `"a\\\"b"` (one backslash before a quote becomes 2×1+1 = 3); `Q:\`
  // becomes `"Q:\\"`.
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each one is doubled and
    // the quote itself escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    out += c;
    backslashes = 0;
  }
  out.append(backslashes * 2, L'\\');  // they precede the closing quote
  out += L'"';
  return out;
}

std::wstring relaunch_command_line(const std::wstring& copy_path, const std::wstring& uninstaller_folder,
                                   const std::vector<std::wstring>& args) {
  // The program name is split by other rules (up to the next quote, no
  // escapes); a path never holds a quote.
  std::wstring cmd = L"\"" + copy_path + L"\" --uninstall --from-temp --dir " + quote_argument(uninstaller_folder);
  // Forwarded in their original order and as often as they appear.
  for (const std::wstring& a : args)
    if (a == L"--remove-data" || a == L"--silent") cmd += L" " + a;
  return cmd;
}

std::wstring relaunch_copy_name(unsigned long process_id) {
  // Each process id gives a distinct file name, e.g. 4321 gives "qx-uninstall-4321.exe".
  return L"qx-uninstall-" + std::to_wstring(process_id) + L".exe";
}

SelfDeletion self_deletion(const std::filesystem::path& own_path) {
  const std::wstring name = own_path.filename().wstring();
  const std::wstring folder = own_path.parent_path().wstring();
  // An empty name or folder, or a name holding '%', '!' or '"', yields an empty command and
  // folder.
  if (name.empty() || folder.empty() || name.find_first_of(L"%!\"") != std::wstring::npos) return {};
  // "/d" skips cmd's AutoRun commands. The three pings to the local host make a short wait. "&"
  // runs the delete whatever ping returns, and "/f /q" deletes a read-only file without a prompt.
  return {L"cmd.exe /d /c ping -n 3 127.0.0.1 >nul & del /f /q \"" + name + L"\"", folder};
}

}  // namespace qx::setup
