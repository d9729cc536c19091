// quorvex-release: the studio's release publisher. keygen makes the release
// key, publish turns a game folder into a release on a static site, verify
// checks a site as an installer would meet it.
#include <cstdio>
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

int fail(const std::string& message, int code = 1) {
  std::fprintf(stderr, "quorvex-release: %s\n", message.c_str());
  return code;
}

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
      if (!generate_key_file(command.key_out, public_hex, error)) return fail(error);
      std::printf("%s\n", public_hex.c_str());
      return 0;
    }
    case CommandKind::Publish: {
      if (!compression_available() && command.publish.level != kStoreLevel) {
        std::fprintf(stderr, "quorvex-release: this build's zstd cannot compress; storing blobs\n");
        command.publish.level = kStoreLevel;
      }
      PublishSummary summary;
      if (!publish(command.publish, summary, error, stderr)) return fail(error);
      std::printf("%s\n", summary_line(command.publish, summary).c_str());
      return 0;
    }
    case CommandKind::Verify: {
      VerifySummary summary;
      if (!verify_site(command.verify, summary, error)) return fail(error);
      std::printf("verified %s %s on %s: %zu files, %s in %s of blobs\n",
                  command.verify.target.c_str(), summary.version.c_str(),
                  command.verify.channel.c_str(), summary.files, format_bytes(summary.bytes).c_str(),
                  format_bytes(summary.zbytes).c_str());
      return 0;
    }
  }
  return 2;
}

}  // namespace

#ifdef _WIN32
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
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
