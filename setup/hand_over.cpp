// Handing the job to a newer setup program: the pure decisions and the
// folder program's replacement through the platform's file seam.
#include "setup/hand_over.h"

#include <algorithm>

#include "platform/file_ops.h"
#include "setup/command_line.h"
#include "setup/state.h"
#include "update/layout.h"

namespace qx::setup {

namespace fs = std::filesystem;

bool may_hand_over(const update::CarriedSetup& setup, std::int64_t release_compat, std::int64_t readable,
                   bool handed_over) {
  if (handed_over || setup.sha256.empty()) return false;
  return setup.compat > readable && setup.compat >= release_compat;
}

fs::path carried_setup_path(const fs::path& folder, bool installed, const fs::path& temp, const std::string& sha256) {
  if (installed && !folder.empty()) return update::UpdateFolder{folder}.carried_setup(sha256);
  if (temp.empty()) return {};
  return temp / L"quorvex-setup" / (sha256 + ".exe");
}

std::vector<std::wstring> wizard_request(const fs::path& folder, int action, bool clean, bool desktop_shortcut,
                                         bool start_menu_shortcut, const std::string& channel) {
  std::vector<std::wstring> args = {L"--dir", folder.wstring()};
  // A channel given on this program's command line: the newer one installs
  // from the same channel (an installation's stored one it reads itself).
  if (!channel.empty()) {
    args.push_back(L"--channel");
    args.push_back(std::wstring(channel.begin(), channel.end()));  // letters, digits, '-' and '.'
  }
  if (clean) args.push_back(L"--clean");
  else if (action == static_cast<int>(MaintenanceAction::Reinstall)) args.push_back(L"--reinstall");
  else if (action == static_cast<int>(MaintenanceAction::Repair)) args.push_back(L"--repair");
  if (!desktop_shortcut) args.push_back(L"--no-desktop");
  if (!start_menu_shortcut) args.push_back(L"--no-start-menu");
  return args;
}

std::vector<std::wstring> hand_over_arguments(const std::vector<std::wstring>& args, unsigned long pid) {
  // The new program's options go before --relaunch: what follows it is the
  // game's own. The wait is over by now, so a process id that the system
  // may give to another program is not passed on.
  std::vector<std::wstring> out;
  std::size_t i = 0;
  for (; i < args.size() && args[i] != L"--relaunch"; ++i) {
    if (args[i] == L"--handed-over" || args[i] == L"--wait-pid" || args[i] == L"--wait-seconds") {
      ++i;  // and its value
      continue;
    }
    out.push_back(args[i]);
  }
  out.push_back(L"--handed-over");
  out.push_back(std::to_wstring(pid));
  out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return out;
}

std::wstring hand_over_command_line(const std::wstring& program, const std::vector<std::wstring>& args,
                                    unsigned long pid) {
  std::wstring line = quote_argument(program);
  for (const std::wstring& a : hand_over_arguments(args, pid)) line += L" " + quote_argument(a);
  return line;
}

namespace {

fs::path part_of(const fs::path& p) {
  fs::path part = p;
  part += L".part";
  return part;
}

}  // namespace

bool replace_folder_program(const fs::path& folder, const std::wstring& name, std::string_view program,
                            std::string& error) {
  const update::UpdateFolder u{folder};
  const fs::path target = folder / name, next = u.program_next(), old = u.program_old();
  recover_folder_program(folder, name);  // an earlier attempt's leftovers first
  // Whole on disk before anything is renamed: a torn write stays a ".part".
  if (!platform::make_folders(u.root()) || !platform::write_file(part_of(next), program, platform::Flush::Yes) ||
      !platform::rename_path(part_of(next), next, true, platform::Flush::Yes)) {
    platform::remove_file(part_of(next));
    error = "the setup program could not be written into the game's folder";
    return false;
  }
  if (platform::entry_kind(target) != platform::EntryKind::Missing &&
      !platform::rename_path(target, old, true, platform::Flush::Yes)) {
    platform::remove_file(next);
    error = "the game folder's setup program could not be moved aside";
    return false;
  }
  if (!platform::rename_path(next, target, false, platform::Flush::Yes)) {
    recover_folder_program(folder, name);  // puts the old one back
    error = "the new setup program could not be put in the game's folder";
    return false;
  }
  platform::remove_file(old);  // the running old program stays until the next start
  return true;
}

void recover_folder_program(const fs::path& folder, const std::wstring& name) {
  if (folder.empty()) return;
  const update::UpdateFolder u{folder};
  const fs::path target = folder / name, next = u.program_next(), old = u.program_old();
  platform::remove_file(part_of(next));
  if (platform::entry_kind(target) == platform::EntryKind::Missing) {
    // program.next exists only once it is whole; else the old one goes back.
    if (platform::entry_kind(next) == platform::EntryKind::File) {
      platform::rename_path(next, target, false, platform::Flush::Yes);
    } else if (platform::entry_kind(old) == platform::EntryKind::File) {
      platform::rename_path(old, target, false, platform::Flush::Yes);
    }
  }
  if (platform::entry_kind(target) != platform::EntryKind::Missing) {
    platform::remove_file(next);
    platform::remove_file(old);
  }
}

}  // namespace qx::setup
