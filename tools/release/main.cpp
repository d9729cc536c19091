// quorvex-release: the studio's release publisher. keygen makes the release
// and root keys, keylist signs the list of release keys, publish turns a game
// folder into a release on a static site, promote and rollout change what a
// channel announces, prune removes old releases, verify checks a site as an
// installer would meet it.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tools/release/args.h"
#include "tools/release/blob.h"
#include "tools/release/keys.h"
#include "tools/release/progress.h"

#ifdef _WIN32
#include "platform/utf8.h"
#endif

namespace {

using namespace qx::release;

// Prints the message to stderr with the tool's name as prefix and returns the exit code, 1 unless
// one is given.
int fail(const std::string& message, int code = 1) {
  std::fprintf(stderr, "quorvex-release: %s\n", message.c_str());
  return code;
}

// count_text(1, "blob") gives "1 blob"; 0 or 3 give "0 blobs" and "3 blobs".
std::string count_text(std::size_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// A command line that does not parse prints the usage to stderr and exits 2; a failing command
// exits 1 through fail; each successful command prints one line (help prints the usage) to stdout
// and exits 0.
int run(const std::vector<std::string>& args) {
  Command command;
  std::string error;
  if (!parse_command(args, command, error)) {
    std::fputs(usage_text().c_str(), stderr);
    return fail(error, 2);
  }
  switch (command.kind) {
    case CommandKind::Help:
      std::fputs(usage_text().c_str(), stdout);
      return 0;
    case CommandKind::Keygen: {
      std::string public_hex;
      // The role comes from the root-key flag; only the public half is printed, the secret stays
      // in the new file.
      if (!generate_key_file(command.key_out, public_hex, error, command.root_key ? KeyRole::Root : KeyRole::Release))
        return fail(error);
      std::printf("%s\n", public_hex.c_str());
      return 0;
    }
    case CommandKind::KeyList: {
      qx::update::KeyList list;
      // std::time gives the current time in seconds since 1970, the `now` the expiry checks use.
      if (!update_key_list(command.key_list, std::time(nullptr), list, error)) return fail(error);
      std::printf("%s\n", key_list_line(list).c_str());
      return 0;
    }
    case CommandKind::Promote: {
      Announcement written;
      if (!promote(command.promote, std::time(nullptr), written, error)) return fail(error);
      std::printf("%s/%s now announces %s\n", command.promote.target.c_str(), command.promote.to.c_str(),
                  announcement_text(written).c_str());
      return 0;
    }
    case CommandKind::Rollout: {
      Announcement written;
      if (!change_site_rollout(command.rollout, written, error)) return fail(error);
      std::printf("%s/%s now announces %s\n", command.rollout.target.c_str(), command.rollout.channel.c_str(),
                  announcement_text(written).c_str());
      return 0;
    }
    case CommandKind::Prune: {
      PruneSummary summary;
      if (!prune(command.prune, summary, error)) return fail(error);
      // With a dry run nothing is removed, so each line and the total say "would".
      const char* verb = command.prune.dry_run ? "would remove" : "removed";
      for (const std::string& r : summary.releases) std::printf("%s %s\n", verb, r.c_str());
      for (const std::string& b : summary.blobs) std::printf("%s %s\n", verb, b.c_str());
      // For example: "pruned 2 releases and 5 blobs, 1.20 GB freed (kept 3 releases, 40 blobs)".
      std::printf("%s %s and %s, %s freed (kept %s, %s)\n", command.prune.dry_run ? "would prune" : "pruned",
                  count_text(summary.releases.size(), "release").c_str(), count_text(summary.blobs.size(), "blob").c_str(),
                  format_bytes(summary.bytes).c_str(), count_text(summary.kept_releases, "release").c_str(),
                  count_text(summary.kept_blobs, "blob").c_str());
      return 0;
    }
    case CommandKind::Publish: {
      // When zstd cannot compress, the level is forced to storing with a warning; if storing was
      // asked for already, no warning is printed.
      if (!compression_available() && command.publish.level != kStoreLevel) {
        std::fprintf(stderr, "quorvex-release: this build's zstd cannot compress; storing blobs\n");
        command.publish.level = kStoreLevel;
      }
      PublishSummary summary;
      // Progress goes to stderr, so stdout carries only the summary line.
      if (!publish(command.publish, summary, error, stderr)) return fail(error);
      std::printf("%s\n", summary_line(command.publish, summary).c_str());
      return 0;
    }
    case CommandKind::Verify: {
      VerifySummary summary;
      if (!verify_site(command.verify, std::time(nullptr), summary, error)) return fail(error);
      const VerifyOptions& v = command.verify;
      std::string extra;
      // Each extra clause is appended only when verification reported it.
      if (!summary.signed_by.empty())
        extra += ", signed by " + summary.signed_by + " (key list version " + std::to_string(summary.key_list_version) + ")";
      if (!summary.rollout.empty()) extra += ", rolling out " + summary.rollout;
      // Without an explicit version the channel that was checked is named; with one, the text says
      // "on the site".
      std::printf("verified %s %s %s: %zu files, %s in %s of blobs%s\n", v.target.c_str(), summary.version.c_str(),
                  v.version.empty() ? ("on " + v.channel).c_str() : "on the site", summary.files,
                  format_bytes(summary.bytes).c_str(), format_bytes(summary.zbytes).c_str(), extra.c_str());
      return 0;
    }
  }
  // Reached only when command.kind holds a value none of the cases handle.
  return 2;
}

}  // namespace

#ifdef _WIN32
// Each wide argument is converted to UTF-8 so run sees UTF-8 on every platform; a failed
// conversion exits 2, like a parse error.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string arg, error;
    if (!qx::wide_to_utf8(argv[i], arg, error)) return fail(error, 2);
    args.push_back(std::move(arg));
  }
  return run(args);
}
#else
// argv[0], the program's own name, is skipped.
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
