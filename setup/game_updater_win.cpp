// The game's updater on Windows: --check, --stage and --apply as the game
// runs them (game_updater.h has the grammar and the exit codes). Silent; the
// outcome goes to the standard streams and the exit code.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "net/http.h"
#include "net/update_service.h"
#include "platform/handles_win.h"
#include "platform/utf8.h"
#include "platform/whole_file.h"
#include "setup/game_updater.h"
#include "setup/hand_over.h"
#include "setup/install_plan.h"
#include "setup/modes.h"
#include "setup/operations.h"
#include "setup/state.h"
#include "setup/update_panel.h"
#include "update/apply.h"
#include "update/download_estimate.h"
#include "update/install_settings.h"
#include "update/rate_limit.h"
#include "update/record.h"
#include "update/release_key.h"
#include "update/sha256.h"
#include "update/staging.h"

namespace qx::setup {
namespace {

namespace fs = std::filesystem;

// A file another program still holds as the game ends (its last writes, a
// scanner): apply is tried again this often before the failure stands.
constexpr int kApplyAttempts = 20;
constexpr auto kApplyRetryWait = std::chrono::milliseconds(500);

std::string utf8(const fs::path& p) {
  std::string text, error;
  if (!path_to_utf8(p, text, error)) text = "?";
  return text;
}

bool fetch(const std::string& url, std::uint64_t limit, std::string& body, std::string& error,
           const ProgressFn& progress) {
  return net::http_get(url, limit, body, error, progress);
}

void say(const std::string& line) { console_write(false, line + "\n"); }
int fail(int code, const std::string& message) {
  console_write(true, message + "\n");
  return code;
}

// Asks the service which release is current for the installation's channel,
// and takes the rollout's release when its bucket falls in the share.
// `may_write`: a bucket is drawn and stored when there is none; --check
// writes nothing and counts such an installation as the last to join.
bool ask_service(const fs::path& folder, const std::string& installed, bool may_write, UpdateAnswer& answer,
                 std::string& error) {
  std::string service;
  if (!platform::environment_value("QX_UPDATE_SERVICE", service)) service.clear();
  const std::string base = service_base(service.c_str());
  if (!query_update_service(base, kTarget, update::stored_channel(folder), installed, readable_compat(), fetch,
                            answer, error))
    return false;
  std::uint32_t bucket = update::kRolloutBuckets - 1;
  if (!update::stored_rollout_bucket(folder, bucket) && may_write &&
      !update::keep_rollout_bucket(folder, update::draw_rollout_bucket(), bucket)) {
    error = "cannot store the installation's rollout bucket in " + utf8(folder);
    return false;
  }
  answer = update::answer_for_installation(answer, installed, bucket);
  return true;
}

// The offered release's manifest under a key the installation trusts.
bool offered_manifest(const fs::path& folder, const UpdateAnswer& offered, std::string& text,
                      update::ReleaseKey& key, update::Failure& error) {
  if (!update::trusted_release_key(folder, offered, fetch, key, error)) return false;
  if (!net::http_get(manifest_url(offered), kManifestLimit, text, error.message, {}))
    return error.fail(update::FailureKind::Network, error.message);
  return true;
}

// A release this program cannot read goes to the newer setup program it
// carries, with this same request. True when the job is settled here:
// `exit_code` is then the outcome and `started` whether the newer program
// ran (it then relaunched the game itself).
bool hand_over_to_newer_setup(const fs::path& folder, const UpdateAnswer& offered,
                              const std::vector<std::wstring>& args, int& exit_code, bool& started) {
  started = false;
  std::string text;
  update::ReleaseKey key;
  update::Failure error;
  update::CarriedSetup setup;
  if (!offered_manifest(folder, offered, text, key, error) || !newer_setup_for(text, key, setup, error)) {
    if (error.kind == update::FailureKind::None) return false;  // this program reads it
    exit_code = fail(kUpdaterFailed, error.message);
    return true;
  }
  std::vector<std::wstring> request = args;
  if (std::find(request.begin(), request.end(), L"--dir") == request.end()) {
    request.insert(request.begin(), folder.wstring());
    request.insert(request.begin(), L"--dir");
  }
  say("Quorvex " + offered.latest_version + " needs a newer Quorvex Setup: handing over to it");
  exit_code = run_silent_hand_over(folder, offered.base, setup, request, error, &started);
  if (!started) exit_code = fail(kUpdaterFailed, error.message.empty() ? "the newer Quorvex Setup could not be started"
                                                                       : error.message);
  return true;
}

// Staging runs beside the game: it yields the processor and the disk.
void run_in_background() {
  SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS);
  SetPriorityClass(GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN);
}

void panel_step(PanelStep step, std::uint64_t done = 0, std::uint64_t total = 0) { set_panel_status({step, done, total}); }

// Stages the offered release; false with the failure's message.
bool stage_offered(const fs::path& folder, const UpdateAnswer& answer, std::uint64_t rate, update::Failure& error,
                   const ProgressFn& progress = {}) {
  std::shared_ptr<update::RateLimiter> limiter;
  if (rate > 0) limiter = std::make_shared<update::RateLimiter>(rate);
  const StreamFetchFn blobs = update::limited(StreamFetchFn(net::http_get_stream), limiter);
  const RangeFetchFn rest = update::limited(RangeFetchFn(net::http_get_from), limiter);
  return update::stage_release(folder, answer, fetch, blobs, rest, progress, error, false);
}

// ---- --check ---------------------------------------------------------------

int run_check(const fs::path& folder) {
  update::Manifest record;
  if (!update::read_installed_record(folder, record))
    return fail(kUpdaterFailed, "Quorvex is not installed in " + utf8(folder));
  UpdateAnswer answer;
  std::string error;
  if (!ask_service(folder, record.version, false, answer, error)) return fail(kUpdaterFailed, error);
  CheckReport report;
  report.installed = record.version;
  if (offers_newer(answer, record.version)) {
    report.offered = answer.latest_version;
    report.required = is_required(answer.required);
    report.needs_newer_setup = above_readable_compat(answer.latest_compat);
    // A release this program cannot read is not fetched: its size is then
    // unknown, and the newer setup program tells it.
    if (!report.needs_newer_setup) {
      std::string text;
      update::ReleaseKey key;
      update::Manifest manifest;
      update::Failure refused;
      if (!offered_manifest(folder, answer, text, key, refused)) return fail(kUpdaterFailed, refused.message);
      if (update::read_release_manifest(text, key, readable_compat(), manifest, refused)) {
        report.kind = manifest.kind;
        report.bytes_known = true;
        report.download_bytes =
            update::download_estimate(manifest, &record, update::read_staged_share(folder, manifest));
      } else if (refused.kind == update::FailureKind::NeedsNewerSetup) {
        report.needs_newer_setup = true;  // the manifest says more than the answer did
      } else {
        return fail(kUpdaterFailed, refused.message);
      }
    }
  }
  console_write(false, check_json(report));
  return check_exit_code(report);
}

// ---- --stage ---------------------------------------------------------------

int run_stage(const fs::path& folder, const UpdaterRequest& request, const std::vector<std::wstring>& args) {
  run_in_background();
  const std::string installed = update::installed_version(folder);
  if (installed.empty()) return fail(kUpdaterFailed, "Quorvex is not installed in " + utf8(folder));
  UpdateAnswer answer;
  std::string error;
  if (!ask_service(folder, installed, true, answer, error)) return fail(kUpdaterFailed, error);
  if (!offers_newer(answer, installed)) {
    say("Quorvex " + installed + " is current: nothing to stage");
    return kUpdaterDone;
  }
  // Only a release the answer marks above this program's level is looked at
  // here: the manifest and key list are otherwise fetched once, by staging.
  int handed_over = kUpdaterDone;
  bool started = false;
  if (above_readable_compat(answer.latest_compat) &&
      hand_over_to_newer_setup(folder, answer, args, handed_over, started))
    return handed_over;
  update::Failure failure;
  if (!stage_offered(folder, answer, request.rate_limit, failure)) return fail(kUpdaterFailed, failure.message);
  say("Quorvex " + answer.latest_version + " is staged in " + utf8(folder));
  return kUpdaterDone;
}

// ---- --apply ---------------------------------------------------------------

// Waits for the process to end; false when it is still running at the end
// of the wait. A process that is already gone (or never was) has ended.
bool wait_for_process(std::uint32_t pid, int seconds) {
  const platform::KernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process) return true;
  return WaitForSingleObject(process.get(), static_cast<DWORD>(seconds) * 1000) != WAIT_TIMEOUT;
}

// Places the staged release, staging the offered one first when nothing
// newer is staged. The exit code; the outcome's line is printed.
// `handed_over`: the job went to a newer setup program, which also started
// the game again.
int place_update(const fs::path& folder, const UpdaterRequest& request, const std::vector<std::wstring>& args,
                 bool& handed_over) {
  handed_over = false;
  platform::NamedLock folder_lock;
  update::Failure error;
  if (!update::lock_folder(folder, folder_lock, error.message)) return fail(kUpdaterFailed, error.message);
  if (!update::recover(folder, error)) return fail(kUpdaterFailed, error.message);
  recover_folder_program(folder, kUninstallerExe);
  const std::string installed = update::installed_version(folder);
  if (installed.empty()) return fail(kUpdaterFailed, "Quorvex is not installed in " + utf8(folder));

  // A complete staging newer than the game is placed without the network:
  // the player is waiting.
  const std::string staged = update::staged_version(folder);
  if (staged.empty() || update::compare_versions(staged, installed) <= 0) {
    UpdateAnswer answer;
    std::string asked;
    if (!ask_service(folder, installed, true, answer, asked)) return fail(kUpdaterFailed, asked);
    if (!offers_newer(answer, installed)) {
      say("Quorvex " + installed + " is current: nothing to apply");
      return kUpdaterDone;
    }
    if (above_readable_compat(answer.latest_compat)) {
      // The newer program takes the folder's lock itself.
      folder_lock.release();
      int code = kUpdaterDone;
      if (hand_over_to_newer_setup(folder, answer, args, code, handed_over)) return code;
      if (!update::lock_folder(folder, folder_lock, error.message)) return fail(kUpdaterFailed, error.message);
    }
    panel_step(PanelStep::Downloading);
    const ProgressFn progress = [](std::uint64_t done, std::uint64_t total) {
      panel_step(PanelStep::Downloading, done, total);
    };
    if (!stage_offered(folder, answer, request.rate_limit, error, progress)) return fail(kUpdaterFailed, error.message);
  }
  panel_step(PanelStep::Placing);
  for (int attempt = 1;; ++attempt) {
    if (update::apply(folder, error)) break;
    if (error.kind != update::FailureKind::InUse || attempt == kApplyAttempts) return fail(kUpdaterFailed, error.message);
    std::this_thread::sleep_for(kApplyRetryWait);
  }
  // A program the folder's older one handed this job to replaces it.
  if (request.handed_over_by != 0 && !place_uninstaller(folder))
    console_write(true, "the newer setup program could not replace uninstall.exe; the update is in place\n");
  update::Manifest record;
  if (update::read_installed_record(folder, record)) {
    std::uint64_t bytes = 0;
    for (const update::ManifestFile& f : record.files) bytes += f.size;
    update_registered_version(folder, record.version, bytes);
  }
  say("Quorvex " + update::installed_version(folder) + " was placed in " + utf8(folder));
  return kUpdaterDone;
}

void relaunch_game(const fs::path& folder, const std::vector<std::wstring>& args) {
  const std::wstring exe = (folder / kGameExe).wstring();
  std::wstring command = relaunch_command(exe, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                      &process)) {
    console_write(true, "cannot start the game again: error " + std::to_string(GetLastError()) + "\n");
    return;
  }
  const platform::KernelHandle thread(process.hThread), started(process.hProcess);  // not waited for
}

int apply_steps(const fs::path& folder, const UpdaterRequest& request, const std::vector<std::wstring>& args) {
  panel_step(PanelStep::Waiting);
  if (request.wait && !wait_for_process(request.wait_pid, request.wait_seconds))
    return fail(kUpdaterWaitTimedOut, wait_timeout_message(request.wait_pid, request.wait_seconds));
  bool handed_over = false;
  const int code = place_update(folder, request, args, handed_over);
  panel_step(code == kUpdaterDone ? PanelStep::Starting : PanelStep::Failed);
  // Even after a failed apply (which rolled back): the player is never left
  // without the game. A newer program that took the job over did it already.
  if (request.relaunch && !handed_over) relaunch_game(folder, request.relaunch_args);
  return code;
}

int run_apply(const fs::path& folder, const UpdaterRequest& request, const std::vector<std::wstring>& args) {
  if (!request.window) return apply_steps(folder, request, args);
  return run_with_panel(GetModuleHandleW(nullptr), [&] { return apply_steps(folder, request, args); });
}

// The game folder: --dir, else the program's own folder when a game is
// installed there (the copy the install leaves), else the default one.
fs::path updater_folder(const UpdaterRequest& request, const fs::path& own_path) {
  if (!request.folder.empty()) return fs::path(request.folder);
  if (is_installed_at(own_path.parent_path())) return own_path.parent_path();
  return default_install_folder();
}

}  // namespace

int run_game_updater(const std::vector<std::wstring>& args, const std::filesystem::path& own_path) {
  const UpdaterRequest request = parse_updater_command_line(args);
  if (!request.error.empty()) return fail(kUpdaterRefused, request.error + "\n\n" + updater_usage_text());
  const fs::path folder = updater_folder(request, own_path);
  if (folder.empty()) return fail(kUpdaterFailed, "no game folder: give one with --dir");
  state().install_dir = folder;
  state().handed_over_by = request.handed_over_by;
  switch (request.job) {
    case UpdaterJob::Check:
      return run_check(folder);
    case UpdaterJob::Stage:
      return run_stage(folder, request, args);
    case UpdaterJob::Apply:
      return run_apply(folder, request, args);
    case UpdaterJob::None:
      break;
  }
  return kUpdaterRefused;
}

}  // namespace qx::setup
