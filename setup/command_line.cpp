// Command-line grammar: exact, case-sensitive option names; the later option
// wins field by field; "/D=" is matched only at the start and in upper case.
#include "setup/command_line.h"

#include <cwctype>

namespace qx::setup {

CommandLine parse_command_line(const std::vector<std::wstring>& args, SetupState& s) {
  CommandLine cl;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    if (a == L"--silent" || a == L"/S") {
      s.silent = true;
    } else if (a == L"--dir") {
      if (i + 1 < args.size()) s.install_dir = std::filesystem::path(args[++i]);
    } else if (a.starts_with(L"/D=")) {
      s.install_dir = std::filesystem::path(a.substr(3));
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
      s.action = MaintenanceAction::Reinstall;
      s.clean_install = true;
    } else if (a == L"--from-temp") {
      cl.from_temp = true;
    } else if (a == L"--screenshots") {
      if (i + 1 < args.size()) cl.screenshot_dir = args[++i];
    }
  }
  return cl;
}

bool is_uninstaller_name(const std::filesystem::path& program_path) {
  std::wstring name = program_path.filename().wstring();
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name == L"uninstall.exe";
}

Mode choose_mode(bool named_uninstaller, const CommandLine& cl, const SetupState& s) {
  if (named_uninstaller && !cl.from_temp) return Mode::Relaunch;
  if (!cl.screenshot_dir.empty()) return Mode::Screenshots;
  if (s.silent) return Mode::Silent;
  return Mode::Wizard;
}

std::wstring quote_argument(std::wstring_view argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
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
  for (const std::wstring& a : args)
    if (a == L"--remove-data" || a == L"--silent") cmd += L" " + a;
  return cmd;
}

std::wstring relaunch_copy_name(unsigned long process_id) {
  return L"qx-uninstall-" + std::to_wstring(process_id) + L".exe";
}

SelfDeletion self_deletion(const std::filesystem::path& own_path) {
  const std::wstring name = own_path.filename().wstring();
  const std::wstring folder = own_path.parent_path().wstring();
  if (name.empty() || folder.empty() || name.find_first_of(L"%!\"") != std::wstring::npos) return {};
  return {L"cmd.exe /d /c ping -n 3 127.0.0.1 >nul & del /f /q \"" + name + L"\"", folder};
}

}  // namespace qx::setup
