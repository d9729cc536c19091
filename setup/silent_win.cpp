// Silent mode: the operation the command line asks for runs without a
// window; the outcome goes to the parent's console (or to wherever the
// caller redirected the standard streams) and into the exit code.
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/file_ops.h"
#include "platform/handles_win.h"
#include "platform/utf8.h"
#include "setup/command_line.h"
#include "setup/install_plan.h"
#include "setup/modes.h"
#include "setup/operations.h"
#include "setup/state.h"
#include "update/layout.h"

namespace qx::setup {
namespace {

// The two standard streams as this GUI program can use them. A stream the
// caller redirected to a file or pipe is kept as it is; only a stream without
// a usable handle is opened on the parent's console, when there is one.
class ConsoleStreams {
 public:
  ConsoleStreams() {
    out_ = GetStdHandle(STD_OUTPUT_HANDLE);
    err_ = GetStdHandle(STD_ERROR_HANDLE);
    const bool out_usable = usable(out_);
    const bool err_usable = usable(err_);
    if (!AttachConsole(ATTACH_PARENT_PROCESS) || (out_usable && err_usable)) return;
    console_.reset(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr));
    if (!console_) return;
    if (!out_usable) out_ = console_.get();
    if (!err_usable) err_ = console_.get();
  }

  void write(const ConsoleLine& line) const { write_to(line.to_error ? err_ : out_, line.text); }

 private:
  static bool usable(HANDLE h) {
    return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
  }

  // A console gets UTF-16 so that any folder name shows; files and pipes get
  // the UTF-8 bytes.
  static void write_to(HANDLE h, const std::string& text) {
    if (!usable(h)) return;  // no console and no redirection: the output is lost
    DWORD mode = 0, written = 0;
    std::wstring wide;
    std::string error;
    if (GetConsoleMode(h, &mode) && utf8_to_wide(text, wide, error)) {
      WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
      return;
    }
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

  HANDLE out_ = nullptr;
  HANDLE err_ = nullptr;
  platform::KernelHandle console_;
};

std::string folder_text(const std::filesystem::path& folder) {
  std::string text, error;
  if (!path_to_utf8(folder, text, error)) text.clear();
  return text;
}

WorkerStatus published_copy() {
  SetupState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.published;
}

void run_and_wait(void (*worker)()) {
  start(worker, false);
  if (state().worker.joinable()) state().worker.join();
}

// Runs the install, printing a line each time it starts waiting before
// another attempt; the install itself counts the waits.
WorkerStatus install_and_report_waits(const ConsoleStreams& console) {
  constexpr auto kPoll = std::chrono::milliseconds(100);
  start(install, true);
  int printed = 0;
  for (;;) {
    const WorkerStatus w = published_copy();
    if (w.retry_waits > printed) {
      console.write(retry_line(w.retry_wait, w.retry_reason));
      printed = w.retry_waits;
    }
    if (!w.busy) break;
    std::this_thread::sleep_for(kPoll);
  }
  if (state().worker.joinable()) state().worker.join();
  return published_copy();
}

}  // namespace

void console_write(bool to_error, const std::string& text) {
  static const ConsoleStreams console;  // attached once for the whole run
  console.write({to_error, text});
}

int run_usage(const std::string& error, bool in_a_box) {
  const ConsoleStreams console;
  const std::string text = (error.empty() ? std::string() : error + "\n\n") + usage_text();
  console.write({!error.empty(), text});
  if (in_a_box) {
    std::wstring wide;
    std::string ignored;
    if (utf8_to_wide(text, wide, ignored))
      MessageBoxW(nullptr, wide.c_str(), kGameNameW, MB_OK | (error.empty() ? MB_ICONINFORMATION : MB_ICONERROR));
  }
  return error.empty() ? kExitDone : kExitRefused;
}

int run_silent() {
  const ConsoleStreams console;
  SetupState& s = state();
  const std::string folder = folder_text(s.install_dir);
  const SilentJob job = silent_job(s.uninstall_mode, s.action, s.clean_install);

  // Nothing is asked or changed before the folder is known to suit the job.
  FolderFacts facts;
  facts.installed = is_installed_at(s.install_dir);
  facts.kept_download =
      !facts.installed && !s.install_dir.empty() &&
      platform::entry_kind(update::UpdateFolder{s.install_dir}.staging()) != platform::EntryKind::Missing;
  const RunningProgram running = program_running_in_folder();
  facts.running_image = folder_text(std::filesystem::path(running.image));
  facts.running_is_game = running.is_game;
  const SilentCheck check = silent_precheck(job, facts, folder);
  if (!check.go) {
    console.write(check.line);
    return check.exit_code;
  }

  if (job == SilentJob::Uninstall) {
    run_and_wait(uninstall);
    const WorkerStatus removed = published_copy();
    const std::string data_left = s.remove_data ? folder_text(player_data_left()) : std::string();
    SilentResult result = job_result(job, removed, {}, folder, s.remove_data, data_left);
    if (facts.kept_download && removed.succeeded) result.line.text = kept_download_removed_line(folder);
    console.write(result.line);
    return result.exit_code;
  }

  run_and_wait(probe);
  const WorkerStatus probed = published_copy();
  if (!probed.release_ready) {
    console.write(probe_failure_line(probed));
    return kExitFailed;
  }
  const std::string& version = probed.answer.latest_version;
  if (!probed.newer_setup.sha256.empty()) {
    console.write(hand_over_line(version));
    run_and_wait(install);  // fetches and checks the newer program; changes nothing else
    const WorkerStatus fetched = published_copy();
    if (fetched.hand_over_to.empty()) {
      console.write(job_result(job, fetched, version, folder, false, {}).line);
      return kExitFailed;
    }
    return kExitDone;  // the entry point starts it and returns its exit code
  }
  console.write(start_line(job, version, folder));
  const WorkerStatus installed = install_and_report_waits(console);
  const std::string data_left =
      job == SilentJob::CleanReinstall && installed.succeeded ? folder_text(player_data_left()) : std::string();
  const SilentResult result = job_result(job, installed, version, folder, false, data_left);
  console.write(result.line);
  return result.exit_code;
}

}  // namespace qx::setup
