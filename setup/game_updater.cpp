/*
 * Turns the updater's arguments into an UpdaterRequest and builds the texts and codes the Win32
 * layer reports. is_updater_command_line decides whether the line goes to this parser at all;
 * parse_updater_command_line walks the arguments once, keeping only the first refusal while still
 * reading on, then checks the rules that depend on the job chosen. check_json and check_exit_code
 * both read the same CheckReport, and relaunch_command quotes each argument with quote_argument.
 */
#include "setup/game_updater.h"

#include <filesystem>

#include "platform/utf8.h"
#include "setup/command_line.h"
#include "update/apply.h"
#include "update/rate_limit.h"

namespace qx::setup {
namespace {

std::string utf8_of(const std::wstring& text) {
  std::string out, error;
  // A path that cannot be converted still yields a printable "?" so the refusal message can be
  // built.
  if (!path_to_utf8(std::filesystem::path(text), out, error)) out = "?";
  return out;
}

bool is_job_option(const std::wstring& a) { return a == L"--check" || a == L"--stage" || a == L"--apply"; }

// A whole decimal number in [low, high].
bool read_number(const std::wstring& text, std::uint64_t low, std::uint64_t high, std::uint64_t& value) {
  // At most ten digits keeps the value within uint64 during the loop and still admits 0xFFFFFFFF
  // (4,294,967,295); leading zeros pass, so "0042" reads 42.
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return value >= low && value <= high;
}

void json_string(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
}

}  // namespace

// Arguments after --relaunch belong to the game, so "--relaunch --check" is not an updater line.
bool is_updater_command_line(const std::vector<std::wstring>& args) {
  for (const std::wstring& a : args) {
    if (a == L"--relaunch") return false;
    if (is_job_option(a)) return true;
  }
  return false;
}

UpdaterRequest parse_updater_command_line(const std::vector<std::wstring>& args) {
  UpdaterRequest r;
  // Only the first reason is kept, so the message names the first problem even when later ones
  // follow.
  const auto refuse = [&r](std::string why) {
    if (r.error.empty()) r.error = std::move(why);
  };
  bool wait_seconds_given = false, rate_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    // A next argument starting with "--" is not taken as a value: in "--dir --check", --dir is
    // refused and --check is still read as the job.
    const bool has_value = i + 1 < args.size() && !args[i + 1].starts_with(L"--");
    if (is_job_option(a)) {
      const UpdaterJob job = a == L"--check" ? UpdaterJob::Check : a == L"--stage" ? UpdaterJob::Stage : UpdaterJob::Apply;
      // Repeating the same job is accepted; two different jobs are refused, and the later one
      // stays in r.job.
      if (r.job != UpdaterJob::None && r.job != job) refuse("--check, --stage and --apply go one at a time");
      r.job = job;
    } else if (a == L"--dir") {
      if (!has_value) {
        refuse("--dir needs a folder after it");
        continue;
      }
      r.folder = args[++i];
      if (!std::filesystem::path(r.folder).is_absolute())
        refuse("the game folder must be a full path: " + utf8_of(r.folder));
    } else if (a == L"--rate-limit") {
      if (!has_value) {
        refuse("--rate-limit needs a rate after it, such as 500K");
        continue;
      }
      std::string error;
      if (!update::parse_rate(utf8_of(args[++i]), r.rate_limit, error)) refuse(error);
      // Set even when the rate is refused, so a --check line also gets the "goes with" message,
      // which refuse drops when an error is already kept.
      rate_given = true;
    } else if (a == L"--wait-pid") {
      std::uint64_t pid = 0;
      if (!has_value || !read_number(args[i + 1], 1, 0xFFFFFFFFu, pid)) {
        refuse("--wait-pid needs the game's process id after it");
        // A bad value is consumed, so it is not reported again as an unknown option.
        if (has_value) ++i;
        continue;
      }
      ++i;
      r.wait = true;
      r.wait_pid = static_cast<std::uint32_t>(pid);
    } else if (a == L"--wait-seconds") {
      std::uint64_t seconds = 0;
      if (!has_value || !read_number(args[i + 1], 1, kMaxWaitSeconds, seconds)) {
        refuse("--wait-seconds needs a number of seconds from 1 to 3600 after it");
        if (has_value) ++i;
        continue;
      }
      ++i;
      r.wait_seconds = static_cast<int>(seconds);
      wait_seconds_given = true;
    } else if (a == L"--window") {
      r.window = true;
    } else if (a == L"--handed-over") {
      // Added by an older setup program that handed this job over.
      std::uint64_t pid = 0;
      if (!has_value || !read_number(args[i + 1], 1, 0xFFFFFFFFu, pid)) {
        refuse("--handed-over needs the process id of the setup program that started this one");
        if (has_value) ++i;
        continue;
      }
      ++i;
      r.handed_over_by = static_cast<std::uint32_t>(pid);
    } else if (a == L"--relaunch") {
      r.relaunch = true;
      // Everything after --relaunch is copied unread, options included, and parsing ends here.
      r.relaunch_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else {
      refuse("unknown option: " + utf8_of(a));
    }
  }
  // These rules run after the loop because they depend on the final job and on options that may
  // appear in any order.
  if (r.job == UpdaterJob::None) refuse("--check, --stage or --apply is missing");
  if (r.job != UpdaterJob::Apply) {
    if (r.wait) refuse("--wait-pid goes with --apply");
    if (wait_seconds_given) refuse("--wait-seconds goes with --apply");
    if (r.relaunch) refuse("--relaunch goes with --apply");
    if (r.window) refuse("--window goes with --apply");
  }
  if (r.job == UpdaterJob::Check && rate_given) refuse("--rate-limit goes with --stage or --apply");
  if (wait_seconds_given && !r.wait) refuse("--wait-seconds goes with --wait-pid");
  return r;
}

std::string updater_usage_text() {
  return "The game's updater (the copy in the game folder serves it; the exit codes differ):\n"
         "  --check [--dir FOLDER]  print one line of JSON about the offered release;\n"
         "                        exit 0 current, 10 offered, 11 required, 1 failed\n"
         "  --stage [--rate-limit RATE]  download the offered release in the background (RATE in bytes\n"
         "                        per second, K and M allowed); the game's files stay as they are\n"
         "  --apply [--wait-pid PID [--wait-seconds N]] [--window] [--relaunch ARGS...]\n"
         "                        wait for the game to end (60 s by default), place the release\n"
         "                        (staging it first when needed) and start the game again with ARGS;\n"
         "                        exit 12 when the game did not end in time\n";
}

bool offers_newer(const UpdateAnswer& answer, const std::string& installed) {
  // An answer without a version, or offering an equal or older one, is not newer.
  return answer.update_available && !answer.latest_version.empty() &&
         update::compare_versions(answer.latest_version, installed) > 0;
}

bool is_required(const std::string& required) { return !required.empty() && required != "none"; }

// For a current installation this yields
// {"installed":"1.2","offered":null,"kind":null,"required":false,"download_bytes":null,"needs_newer_setup":false}
// when the size is unknown.
std::string check_json(const CheckReport& r) {
  std::string out = "{\"installed\":";
  json_string(out, r.installed);
  out += ",\"offered\":";
  if (r.offered.empty()) {
    out += "null";
  } else {
    json_string(out, r.offered);
  }
  out += ",\"kind\":";
  if (r.kind.empty()) {
    out += "null";
  } else {
    json_string(out, r.kind);
  }
  out += ",\"required\":";
  out += r.required ? "true" : "false";
  out += ",\"download_bytes\":";
  out += r.bytes_known ? std::to_string(r.download_bytes) : "null";
  out += ",\"needs_newer_setup\":";
  out += r.needs_newer_setup ? "true" : "false";
  out += "}\n";
  return out;
}

int check_exit_code(const CheckReport& r) {
  // An empty offer gives 0 whatever required says; otherwise required picks 11 over 10.
  if (r.offered.empty()) return kUpdaterDone;
  return r.required ? kUpdaterRequired : kUpdaterOffered;
}

std::string wait_timeout_message(std::uint32_t pid, int seconds) {
  return "the game (process " + std::to_string(pid) + ") did not end within " + std::to_string(seconds) +
         " s; nothing was changed";
}

std::wstring relaunch_command(const std::wstring& game_exe, const std::vector<std::wstring>& args) {
  std::wstring cmd = quote_argument(game_exe);
  for (const std::wstring& a : args) cmd += L" " + quote_argument(a);
  return cmd;
}

}  // namespace qx::setup
