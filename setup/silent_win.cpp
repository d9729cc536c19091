// Silent mode: the operation the command line asks for runs without a
// window; the outcome goes to the parent's console (or to wherever the
// caller redirected the standard streams) and into the exit code.
#include <windows.h>

#include <string>

#include "platform/handles_win.h"
#include "platform/utf8.h"
#include "setup/install_plan.h"
#include "setup/modes.h"
#include "setup/operations.h"
#include "setup/state.h"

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

}  // namespace

int run_silent() {
  const ConsoleStreams console;
  SetupState& s = state();
  const std::string folder = folder_text(s.install_dir);

  if (s.uninstall_mode) {
    if (is_game_running()) {
      console.write(game_running_line());
      return 1;
    }
    run_and_wait(uninstall);
    const WorkerStatus removed = published_copy();
    console.write(uninstall_result_line(removed, folder));
    return removed.succeeded ? 0 : 1;
  }

  run_and_wait(probe);
  const WorkerStatus probed = published_copy();
  if (!probed.release_ready) {
    console.write(probe_failure_line(probed));
    return 1;
  }
  console.write(installing_line(probed.answer.latest_version, folder));
  run_and_wait(install);
  const WorkerStatus installed = published_copy();
  console.write(install_result_line(installed));
  return installed.succeeded ? 0 : 1;
}

}  // namespace qx::setup
