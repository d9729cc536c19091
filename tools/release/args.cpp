// Command-line parsing; no side effects.
#include "tools/release/args.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "platform/utf8.h"

namespace qx::release {
namespace {

// Refuses text out of T's range, trailing characters ("12x"), a leading '+' and, for unsigned T, a
// minus sign; empty text is refused too.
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
  // args[0] is the command name, so options start at index 1; an argument without "--" is matched
  // as an option name and refused as unknown.
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    // Split at the first '=' only, so "--site=a=b" gives the value "a=b".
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
    // Flags may repeat; each occurrence just stores "1" again.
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
      // The next argument becomes the value whatever it looks like: "--site --force" sets the site
      // to "--force".
      value = args[++i];
    }
    // A valued option given twice, in either spelling, is refused instead of the last one winning.
    if (out.count(name)) {
      error = name + " is given twice";
      return false;
    }
    out[name] = value;
  }
  return true;
}

// --rollout's value: a whole percentage.
bool parse_percent(const std::string& option, const std::string& text, int& percent, std::string& error) {
  // Bounds are checked after parsing: "101" and "-1" fail, "50" gives 50.
  if (!parse_number(text, percent) || percent < 0 || percent > 100) {
    error = "bad " + option + ": " + text + " (0 to 100 percent)";
    return false;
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
  // Reset first, so nothing from an earlier parse remains and the option structs' defaults apply.
  command = Command{};
  // No arguments, or a help word as the command, means help; help words after the command are
  // unknown options.
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    command.kind = CommandKind::Help;
    return true;
  }
  std::map<std::string, std::string> o;
  // Every listed name must be present; the message names the whole group, not only the missing
  // one.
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
    command.root_key = false;
    if (!split_options(args, {"--out"}, {"--root"}, o, error) || !need({"--out"}, "--out FILE") ||
        !to_path(o["--out"], command.key_out, error))
      return false;
    command.root_key = o.count("--root") > 0;
    return true;
  }
  if (args[0] == "keylist") {
    command.kind = CommandKind::KeyList;
    KeyListOptions& k = command.key_list;
    if (!split_options(args, {"--root", "--site", "--add", "--public", "--expires", "--revoke", "--drop"}, {}, o,
                       error) ||
        !need({"--root", "--site"}, "--root and --site") || !to_path(o["--root"], k.root_file, error) ||
        !to_path(o["--site"], k.site_dir, error))
      return false;
    // --add needs both companions; --revoke and --drop may come alone or together.
    if (o.count("--add") && (!o.count("--public") || !o.count("--expires"))) {
      error = "--add needs --public HEX and --expires YYYY-MM-DD";
      return false;
    }
    if (!o.count("--add") && (o.count("--public") || o.count("--expires"))) {
      error = "--public and --expires go with --add";
      return false;
    }
    // Absent options read as empty strings, which is how the change sees "not given"; operator[]
    // inserts such keys, so these reads must follow every count check above.
    k.change.add_id = o["--add"];
    k.change.add_public = o["--public"];
    k.change.add_expires = o["--expires"];
    k.change.revoke_id = o["--revoke"];
    k.change.drop_id = o["--drop"];
    return true;
  }
  if (args[0] == "promote") {
    command.kind = CommandKind::Promote;
    PromoteOptions& p = command.promote;
    if (!split_options(args, {"--site", "--target", "--from", "--to", "--version", "--rollout"}, {"--force"}, o,
                       error) ||
        !need({"--site", "--from", "--to", "--version"}, "--site, --from, --to and --version") ||
        !to_path(o["--site"], p.site_dir, error))
      return false;
    // The target keeps its default unless given.
    if (o.count("--target")) p.target = o["--target"];
    p.from = o["--from"];
    p.to = o["--to"];
    p.version = o["--version"];
    p.force = o.count("--force") > 0;
    // Without --rollout, p.rollout keeps kNoRollout from the defaults.
    return !o.count("--rollout") || parse_percent("--rollout", o["--rollout"], p.rollout, error);
  }
  if (args[0] == "rollout") {
    command.kind = CommandKind::Rollout;
    RolloutOptions& r = command.rollout;
    if (!split_options(args, {"--site", "--target", "--channel", "--percent"}, {"--halt", "--complete"}, o, error) ||
        !need({"--site"}, "--site") || !to_path(o["--site"], r.site_dir, error))
      return false;
    // Exactly one action: none, or two such as "--percent 5 --halt", is refused.
    if (o.count("--percent") + o.count("--halt") + o.count("--complete") != 1) {
      error = "rollout needs one of --percent P, --halt or --complete";
      return false;
    }
    if (o.count("--target")) r.target = o["--target"];
    if (o.count("--channel")) r.channel = o["--channel"];
    // Halt and Complete skip percent parsing, leaving percent at 0.
    r.action = o.count("--halt") ? RolloutAction::Halt : o.count("--complete") ? RolloutAction::Complete : RolloutAction::Set;
    return r.action != RolloutAction::Set || parse_percent("--percent", o["--percent"], r.percent, error);
  }
  if (args[0] == "prune") {
    command.kind = CommandKind::Prune;
    PruneOptions& p = command.prune;
    if (!split_options(args, {"--site", "--keep"}, {"--dry-run"}, o, error) ||
        !need({"--site", "--keep"}, "--site and --keep N") || !to_path(o["--site"], p.site_dir, error))
      return false;
    // Anything that does not parse as a whole number, and 0, is refused.
    if (!parse_number(o["--keep"], p.keep) || p.keep < 1) {
      error = "bad number for --keep: " + o["--keep"] + " (1 or more)";
      return false;
    }
    p.dry_run = o.count("--dry-run") > 0;
    return true;
  }
  if (args[0] == "publish") {
    command.kind = CommandKind::Publish;
    PublishOptions& p = command.publish;
    if (!split_options(args,
                       {"--key", "--from", "--site", "--version", "--base-url", "--target",
                        "--channel", "--kind", "--compat", "--level", "--jobs", "--chunk-above",
                        "--legacy-key", "--rollout", "--setup"},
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
    // Converted only when given; otherwise the path stays empty.
    if (o.count("--legacy-key") && !to_path(o["--legacy-key"], p.legacy_key_file, error)) return false;
    if (o.count("--rollout") && !parse_percent("--rollout", o["--rollout"], p.rollout, error)) return false;
    if (o.count("--compat") && (!parse_number(o["--compat"], p.compat) || p.compat <= 0)) {
      error = "bad number for --compat: " + o["--compat"] + " (1 or more)";
      return false;
    }
    if (o.count("--setup") && !to_path(o["--setup"], p.setup_file, error)) return false;
    // Any number that fits the field passes, 0 included; its range is not checked here.
    if (o.count("--level") && !parse_number(o["--level"], p.level)) {
      error = "bad number for --level: " + o["--level"];
      return false;
    }
    std::uint64_t mib = 0;
    if (o.count("--chunk-above")) {
      // The bound is kFileMaxBytes in whole MiB, checked before the shift, so the shift stays
      // within it: 16 becomes 16 << 20 = 16777216 bytes.
      if (!parse_number(o["--chunk-above"], mib) || mib > (update::kFileMaxBytes >> 20)) {
        error = "bad number for --chunk-above: " + o["--chunk-above"] + " (MiB, 0 to 1024)";
        return false;
      }
      p.chunk_above = mib << 20;
    }
    // Zero jobs, or a non-number, is refused.
    if (o.count("--jobs") && (!parse_number(o["--jobs"], p.jobs) || p.jobs == 0)) {
      error = "bad number for --jobs: " + o["--jobs"];
      return false;
    }
    return true;
  }
  if (args[0] == "verify") {
    command.kind = CommandKind::Verify;
    VerifyOptions& v = command.verify;
    if (!split_options(args, {"--site", "--key-hex", "--root-hex", "--target", "--channel", "--version", "--jobs"},
                       {}, o, error) ||
        !need({"--site"}, "--site") || !to_path(o["--site"], v.site_dir, error))
      return false;
    // At least one of the two keys is needed; both may be given.
    if (!o.count("--key-hex") && !o.count("--root-hex")) {
      error = "verify needs --key-hex, --root-hex or both";
      return false;
    }
    if (o.count("--version") && o.count("--channel")) {
      error = "verify checks a --channel's answer or one --version, not both";
      return false;
    }
    // These reads follow every count check, since operator[] inserts absent keys with empty
    // values.
    v.key_hex = o["--key-hex"];
    v.root_hex = o["--root-hex"];
    v.version = o["--version"];
    if (o.count("--target")) v.target = o["--target"];
    if (o.count("--channel")) v.channel = o["--channel"];
    if (o.count("--jobs") && (!parse_number(o["--jobs"], v.jobs) || v.jobs == 0)) {
      error = "bad number for --jobs: " + o["--jobs"];
      return false;
    }
    return true;
  }
  // Any other first word, an option such as "--site" included, is an unknown command.
  error = "unknown command: " + args[0];
  return false;
}

std::string usage_text() {
  // One literal joined from adjacent strings; the options it lists match those parse_command
  // accepts above.
  return "usage:\n"
         "  quorvex-release keygen --out FILE [--root]\n"
         "      new Ed25519 key pair: the secret key into FILE (private, never overwritten),\n"
         "      the public key printed as 64 hex digits (a release key: QX_BUILTIN_UPDATE_KEY\n"
         "      or the key list; --root: the root key, QX_BUILTIN_ROOT_KEY, kept offline)\n"
         "  quorvex-release keylist --root FILE --site SITE_DIR [--add ID --public HEX\n"
         "      --expires YYYY-MM-DD] [--revoke ID] [--drop ID]\n"
         "      sign the next version of SITE_DIR/keys/keylist.toml with the root key\n"
         "  quorvex-release publish --key FILE --from GAME_DIR --site SITE_DIR --version V\n"
         "      --base-url URL [--target windows] [--channel stable] [--kind optional]\n"
         "      [--compat N] [--level 19] [--chunk-above 16] [--jobs N] [--force]\n"
         "      [--legacy-key FILE] [--rollout P] [--setup SETUP_EXE]\n"
         "      compress GAME_DIR into SITE_DIR's blobs, write and sign the manifest, then\n"
         "      announce it; --level 0 stores without compression; files over\n"
         "      --chunk-above MiB (and any over 1 GiB) go as content-defined chunks;\n"
         "      --rollout offers it to P percent of installations; --compat is the\n"
         "      level the release needs (2 with chunked files, else 1; never lower);\n"
         "      --setup carries the setup program that reads it, for older ones to\n"
         "      hand over to\n"
         "  quorvex-release promote --site SITE_DIR --from CHANNEL --to CHANNEL --version V\n"
         "      [--target windows] [--rollout P] [--force]\n"
         "      announce a release of one channel on another; nothing is uploaded\n"
         "  quorvex-release rollout --site SITE_DIR (--percent P | --halt | --complete)\n"
         "      [--target windows] [--channel stable]\n"
         "  quorvex-release prune --site SITE_DIR --keep N [--dry-run]\n"
         "      remove releases beyond the newest N per target and channel, and unused blobs\n"
         "  quorvex-release verify --site SITE_DIR (--key-hex HEX | --root-hex HEX | both)\n"
         "      [--target windows] [--channel stable | --version V] [--jobs N]\n"
         "      check the answer (or one release), the signatures and every blob\n";
}

}  // namespace qx::release
