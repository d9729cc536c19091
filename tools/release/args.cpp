// Command-line parsing; no side effects.
#include "tools/release/args.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "platform/utf8.h"

namespace qx::release {
namespace {

template <typename T>
bool parse_number(const std::string& text, T& value) {
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && at == end && !text.empty();
}

// Splits "--name value" and "--name=value" pairs; flags take no value.
bool split_options(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                   const std::vector<std::string>& flags, std::map<std::string, std::string>& out,
                   std::string& error) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    const bool is_valued = std::find(valued.begin(), valued.end(), name) != valued.end();
    const bool is_flag = std::find(flags.begin(), flags.end(), name) != flags.end();
    if (!is_valued && !is_flag) {
      error = "unknown option for " + args[0] + ": " + name;
      return false;
    }
    if (is_flag) {
      if (has_value) {
        error = name + " takes no value";
        return false;
      }
      out[name] = "1";
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (out.count(name)) {
      error = name + " is given twice";
      return false;
    }
    out[name] = value;
  }
  return true;
}

bool to_path(const std::string& text, std::filesystem::path& path, std::string& error) {
  if (text.empty()) {
    error = "an empty path";
    return false;
  }
  return path_from_utf8(text, path, error);
}

}  // namespace

bool parse_command(const std::vector<std::string>& args, Command& command, std::string& error) {
  command = Command{};
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    command.kind = CommandKind::Help;
    return true;
  }
  std::map<std::string, std::string> o;
  auto need = [&](std::initializer_list<const char*> names, const std::string& text) {
    for (const char* n : names) {
      if (!o.count(n)) {
        error = args[0] + " needs " + text;
        return false;
      }
    }
    return true;
  };
  if (args[0] == "keygen") {
    command.kind = CommandKind::Keygen;
    return split_options(args, {"--out"}, {}, o, error) && need({"--out"}, "--out FILE") &&
           to_path(o["--out"], command.key_out, error);
  }
  if (args[0] == "publish") {
    command.kind = CommandKind::Publish;
    PublishOptions& p = command.publish;
    if (!split_options(args,
                       {"--key", "--from", "--site", "--version", "--base-url", "--target",
                        "--channel", "--kind", "--compat", "--level", "--jobs", "--chunk-above"},
                       {"--force"}, o, error) ||
        !need({"--key", "--from", "--site", "--version", "--base-url"},
              "--key, --from, --site, --version and --base-url") ||
        !to_path(o["--key"], p.key_file, error) || !to_path(o["--from"], p.game_dir, error) ||
        !to_path(o["--site"], p.site_dir, error))
      return false;
    p.version = o["--version"];
    p.base_url = o["--base-url"];
    if (o.count("--target")) p.target = o["--target"];
    if (o.count("--channel")) p.channel = o["--channel"];
    if (o.count("--kind")) p.kind = o["--kind"];
    p.force = o.count("--force") > 0;
    if (o.count("--compat") && !parse_number(o["--compat"], p.compat)) {
      error = "bad number for --compat: " + o["--compat"];
      return false;
    }
    if (o.count("--level") && !parse_number(o["--level"], p.level)) {
      error = "bad number for --level: " + o["--level"];
      return false;
    }
    std::uint64_t mib = 0;
    if (o.count("--chunk-above")) {
      if (!parse_number(o["--chunk-above"], mib) || mib > (update::kFileMaxBytes >> 20)) {
        error = "bad number for --chunk-above: " + o["--chunk-above"] + " (MiB, 0 to 1024)";
        return false;
      }
      p.chunk_above = mib << 20;
    }
    if (o.count("--jobs") && (!parse_number(o["--jobs"], p.jobs) || p.jobs == 0)) {
      error = "bad number for --jobs: " + o["--jobs"];
      return false;
    }
    return true;
  }
  if (args[0] == "verify") {
    command.kind = CommandKind::Verify;
    VerifyOptions& v = command.verify;
    if (!split_options(args, {"--site", "--key-hex", "--target", "--channel", "--jobs"}, {}, o, error) ||
        !need({"--site", "--key-hex"}, "--site and --key-hex") ||
        !to_path(o["--site"], v.site_dir, error))
      return false;
    v.key_hex = o["--key-hex"];
    if (o.count("--target")) v.target = o["--target"];
    if (o.count("--channel")) v.channel = o["--channel"];
    if (o.count("--jobs") && (!parse_number(o["--jobs"], v.jobs) || v.jobs == 0)) {
      error = "bad number for --jobs: " + o["--jobs"];
      return false;
    }
    return true;
  }
  error = "unknown command: " + args[0];
  return false;
}

std::string usage_text() {
  return "usage:\n"
         "  quorvex-release keygen --out FILE\n"
         "      new Ed25519 key pair: the secret key into FILE (private, never overwritten),\n"
         "      the public key printed as 64 hex digits (QX_UPDATE_KEY, QX_BUILTIN_UPDATE_KEY)\n"
         "  quorvex-release publish --key FILE --from GAME_DIR --site SITE_DIR --version V\n"
         "      --base-url URL [--target windows] [--channel stable] [--kind optional]\n"
         "      [--compat 1] [--level 19] [--chunk-above 16] [--jobs N] [--force]\n"
         "      compress GAME_DIR into SITE_DIR's blobs, write and sign the manifest, then\n"
         "      announce it; --level 0 stores without compression; files over\n"
         "      --chunk-above MiB (and any over 1 GiB) go as content-defined chunks\n"
         "  quorvex-release verify --site SITE_DIR --key-hex HEX [--target windows]\n"
         "      [--channel stable] [--jobs N]\n"
         "      check the answer, the manifest's signature and every blob\n";
}

}  // namespace qx::release
