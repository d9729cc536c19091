// Handing the job over on Windows: the readable-compat mark in this
// program's bytes, and the start of the newer program with the same
// request, waited for so that its exit code becomes this run's.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/handles_win.h"
#include "setup/hand_over.h"
#include "setup/install_plan.h"
#include "setup/modes.h"
#include "setup/operations.h"
#include "update/compat.h"

#define QX_MARK_TEXT2(x) #x
#define QX_MARK_TEXT(x) QX_MARK_TEXT2(x)

// Read by quorvex-release publish --setup from the program's file; kept
// even though nothing here reads it.
extern "C" __attribute__((used)) const char qx_readable_compat_mark[] =
    "QX-READABLE-COMPAT:" QX_MARK_TEXT(QX_READABLE_COMPAT_LEVEL) ";";

namespace qx::setup {
namespace {

constexpr int kRemoveAttempts = 50;  // the ended program's image may still be mapped a moment
constexpr DWORD kRemoveWaitMs = 100;

bool usable(HANDLE h) { return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN; }

void write_error(const std::string& line) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (usable(err)) WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// The fetched program once it has ended, and its folder when that is empty.
void remove_carried(const std::filesystem::path& exe) {
  for (int attempt = 0; attempt < kRemoveAttempts; ++attempt) {
    if (DeleteFileW(exe.c_str()) || GetFileAttributesW(exe.c_str()) == INVALID_FILE_ATTRIBUTES) break;
    Sleep(kRemoveWaitMs);
  }
  RemoveDirectoryW(exe.parent_path().c_str());  // only an empty folder goes
}

}  // namespace

int run_hand_over(const std::filesystem::path& exe, const std::vector<std::wstring>& request, bool* started) {
  if (started) *started = false;
  std::wstring command = hand_over_command_line(exe.wstring(), request, GetCurrentProcessId());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The console or the files the caller redirected to stay the new program's.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  const bool pass_streams = usable(out) || usable(err);
  if (pass_streams) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
  }
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, pass_streams, 0, nullptr, nullptr, &startup,
                      &info)) {
    write_error("the newer Quorvex Setup could not be started (error " + std::to_string(GetLastError()) + ")\n");
    remove_carried(exe);
    return kExitFailed;
  }
  const platform::KernelHandle thread(info.hThread), process(info.hProcess);
  if (started) *started = true;
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = kExitFailed;
  if (!GetExitCodeProcess(process.get(), &code)) code = kExitFailed;
  remove_carried(exe);
  return static_cast<int>(code);
}

int run_silent_hand_over(const std::filesystem::path& folder, const std::string& base_url,
                         const update::CarriedSetup& setup, const std::vector<std::wstring>& request,
                         update::Failure& error, bool* started) {
  if (started) *started = false;
  std::filesystem::path exe;
  if (!fetch_newer_setup_program(folder, base_url, setup, {}, exe, error)) return kExitFailed;
  return run_hand_over(exe, request, started);
}

}  // namespace qx::setup
