// Site layout, the answer's JSON, the nginx snippet and atomic writes.
#include "tools/release/site.h"

#include <fstream>
#include <sstream>

#include "net/json.h"
#include "platform/utf8.h"
#include "tools/release/release_limits.h"
#include "update/file_io.h"

namespace qx::release {
namespace {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

// Accepts "1.0-beta" and "win64"; refuses "", "-x" and ".." because the first character must be a
// letter or digit, while later characters may also be '-' or '.'. No '/' or '\\' can appear, so a
// name is one path component.
bool is_release_name(std::string_view text) {
  if (text.empty() || text.size() > kNameMaxBytes) return false;
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(text.front())) return false;
  for (char c : text) {
    if (!alnum(c) && c != '-' && c != '.') return false;
  }
  return true;
}

// The hash is used as given; nothing here checks that it is 64 hex digits.
std::string blob_relative(std::string_view sha256) { return "blobs/" + std::string(sha256); }

std::string manifest_relative(std::string_view target, std::string_view version) {
  return "releases/" + std::string(target) + "/" + std::string(version) + "/manifest.toml";
}

std::string answer_relative(std::string_view target, std::string_view channel) {
  return "updates/" + std::string(target) + "/" + std::string(channel) + ".json";
}

// The relative name is converted from UTF-8 into a native path before joining, and make_preferred
// turns its '/' separators into the platform's own. A name that cannot be converted fails with the
// conversion's error, and path is left untouched.
bool site_path(const std::filesystem::path& site, std::string_view relative,
               std::filesystem::path& path, std::string& error) {
  std::filesystem::path tail;
  if (!path_from_utf8(relative, tail, error)) return false;
  path = site / tail;
  path.make_preferred();
  return true;
}

// Meant for messages: a path that cannot be given as UTF-8 becomes "?", so an error text can still
// be built.
std::string utf8_name(const std::filesystem::path& path) {
  std::string text, error;
  if (!path_to_utf8(path, text, error)) return "?";
  return text;
}

namespace {

// Writes one release object without a trailing comma or newline, leaving the separator to the
// caller. The opening brace follows the caller's key on the same line, and indent prefixes every
// inner line and the closing brace. key and key_signature are written only as a pair, and only
// when key is set.
void release_json(std::ostringstream& out, const AnnouncedRelease& r, const char* indent) {
  const std::string in = indent;
  out << "{\n"
      << in << "  \"version\": " << json_string(r.version) << ",\n"
      << in << "  \"compat\": " << r.compat << ",\n"
      << in << "  \"manifest\": " << json_string(r.manifest) << ",\n"
      << in << "  \"signature\": " << json_string(r.signature);
  if (!r.key.empty()) {
    out << ",\n"
        << in << "  \"key\": " << json_string(r.key) << ",\n"
        << in << "  \"key_signature\": " << json_string(r.key_signature);
  }
  out << "\n" << in << "}";
}

// The fields of one release inside the answer; false when any is missing.
bool read_release(const TomlTable& root, const std::string& at, AnnouncedRelease& r) {
  // Every field falls back to an empty or zero default, so whether a field is missing is decided
  // only by the checks below.
  r.version = toml_get_string(root, at + ".version", "");
  r.compat = toml_get_integer(root, at + ".compat", 0);
  r.manifest = toml_get_string(root, at + ".manifest", "");
  r.signature = toml_get_string(root, at + ".signature", "");
  r.key = toml_get_string(root, at + ".key", "");
  r.key_signature = toml_get_string(root, at + ".key_signature", "");
  // Either both key fields are empty, or a key comes with a signature of exactly twice
  // kSignatureBytes characters; a key_signature without a key fails.
  const bool key_ok = r.key.empty() ? r.key_signature.empty() : r.key_signature.size() == 2 * kSignatureBytes;
  // Only the length of the signature is checked here, not that it is hexadecimal; verify_release
  // decodes it later.
  return !r.version.empty() && !r.manifest.empty() && r.signature.size() == 2 * kSignatureBytes && key_ok;
}

}  // namespace

// For target "win64", version "1.2.0" and key id "k1" this gives
// releases/win64/1.2.0/manifest.k1.sig, beside manifest.toml.
std::string key_signature_relative(std::string_view target, std::string_view version, std::string_view key_id) {
  return "releases/" + std::string(target) + "/" + std::string(version) + "/manifest." + std::string(key_id) + ".sig";
}

// Programs that know no rollouts read only "required", "base" and "latest":
// mid-rollout that is the release before the rollout's.
std::string answer_json(const Announcement& a) {
  std::ostringstream out;
  out << "{\n"
      << "  \"update\": true,\n"
      << "  \"required\": " << json_string(a.required) << ",\n"
      << "  \"base\": " << json_string(a.base) << ",\n"
      << "  \"latest\": ";
  // The Announcement is passed as its AnnouncedRelease base, so "latest" takes its fields from
  // that part. The top-level "required" is written outside the object instead of inside it.
  release_json(out, a, "  ");
  if (a.has_rollout) {
    out << ",\n"
        << "  \"rollout\": {\n"
        << "    \"percent\": " << a.rollout_percent << ",\n"
        << "    \"required\": " << json_string(a.rollout.required) << ",\n"
        << "    \"release\": ";
    // The rollout's own "required" sits in the rollout object, beside its percent and not inside
    // its release.
    release_json(out, a.rollout, "    ");
    out << "\n  }";
  }
  out << "\n}\n";
  return out.str();
}

// read_announcement reads this answer as no release: "update" is false, so found comes back false.
std::string no_release_json() { return "{\n  \"update\": false\n}\n"; }

// The query route's regex allows 1 to 32 characters with the same first-character rule as
// is_release_name. Because '/' is refused, the rewritten name stays one folder and one file below
// /updates/, and try_files falls back to none.json when that file is absent.
std::string nginx_snippet() {
  const std::string immutable =
      "public, max-age=" + std::to_string(kImmutableMaxAgeSeconds) + ", immutable";
  // The answer and the key list share the short life, while blobs and releases get the long
  // immutable one.
  const std::string answer = "public, max-age=" + std::to_string(kAnswerMaxAgeSeconds);
  std::ostringstream out;
  out << "# Written by quorvex-release. Include it in a server block whose root is\n"
         "# the site folder. GET /v1/updates?target=T&channel=C answers with\n"
         "# updates/T/C.json (or updates/none.json when nothing is published).\n"
         "location = /v1/updates {\n"
         "    if ($arg_target !~ \"^[A-Za-z0-9][A-Za-z0-9.-]{0,31}$\") { return 400; }\n"
         "    if ($arg_channel !~ \"^[A-Za-z0-9][A-Za-z0-9.-]{0,31}$\") { return 400; }\n"
         "    rewrite ^ /updates/$arg_target/$arg_channel.json last;\n"
         "}\n"
         "# The answer changes with every release: a short cache life.\n"
         "location ^~ /updates/ {\n"
         "    types { }\n"
         "    default_type application/json;\n"
         "    add_header Cache-Control \"" << answer << "\";\n"
         "    try_files $uri /updates/none.json;\n"
         "}\n"
         "# The key list changes with each key rotation: the same short life.\n"
         "location ^~ /keys/ {\n"
         "    types { }\n"
         "    default_type text/plain;\n"
         "    add_header Cache-Control \"" << answer << "\";\n"
         "}\n"
         "# Blobs are named by their content and manifests by their version: they\n"
         "# never change once published.\n"
         "location ^~ /blobs/ {\n"
         "    types { }\n"
         "    default_type application/zstd;\n"
         "    add_header Cache-Control \"" << immutable << "\";\n"
         "}\n"
         "location ^~ /releases/ {\n"
         "    types { }\n"
         "    default_type text/plain;\n"
         "    add_header Cache-Control \"" << immutable << "\";\n"
         "}\n"
         "location = /" << kSnippetName << " {\n"
         "    return 404;\n"
         "}\n";
  return out.str();
}

bool read_announcement(const std::filesystem::path& site, std::string_view target,
                       std::string_view channel, bool& found, Announcement& announcement,
                       std::string& error) {
  // Both outputs are reset first, so every return leaves them in a defined state.
  found = false;
  announcement = Announcement{};
  std::filesystem::path path;
  if (!site_path(site, answer_relative(target, channel), path, error)) return false;
  std::error_code ec;
  // An error from exists() is ignored and treated the same as a missing file: found stays false
  // and the call succeeds.
  if (!std::filesystem::exists(path, ec)) return true;
  found = true;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  TomlValue value;
  bool is_null = false;
  // A single message covers every malformed case: a failed read, an oversized file, bad JSON,
  // null, or a value that is not an object.
  const std::string bad = "the site's answer " + answer_relative(target, channel) + " is not right";
  // The JSON is parsed into the TOML value types, so the same getters serve both formats. The size
  // cap is checked after the whole file has been read.
  if (!in || text.size() > kAnswerMaxBytes || !json_read(text, value, is_null) || is_null ||
      value.kind != TomlKind::Table) {
    error = bad;
    return false;
  }
  const TomlTable& root = *value.table;
  // A missing "update" field also counts as false, so it gives found false rather than an error.
  if (!toml_get_boolean(root, "update", false)) {
    found = false;  // an answer that offers nothing announces no version
    return true;
  }
  // base may be empty here; verify_site is the caller that refuses an empty base.
  announcement.required = toml_get_string(root, "required", "none");
  announcement.base = toml_get_string(root, "base", "");
  if (!read_release(root, "latest", announcement)) {
    error = bad;
    return false;
  }
  if (toml_lookup(root, "rollout")) {
    // The default of -1 makes a missing percent fail the range check, the same as 101 would, while
    // 0 and 100 are accepted.
    const std::int64_t percent = toml_get_integer(root, "rollout.percent", -1);
    announcement.rollout.required = toml_get_string(root, "rollout.required", "none");
    if (percent < 0 || percent > 100 || !read_release(root, "rollout.release", announcement.rollout)) {
      error = bad;
      return false;
    }
    announcement.has_rollout = true;
    announcement.rollout_percent = static_cast<int>(percent);
  }
  return true;
}

bool write_atomically(const std::filesystem::path& path, std::string_view bytes,
                      std::string& error) {
  // On failure only the path is reported; the write's own cause is not passed on.
  if (update::write_file_atomically(path, bytes)) return true;
  error = "cannot write " + utf8_name(path);
  return false;
}

}  // namespace qx::release
