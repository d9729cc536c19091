// The update-service query: one GET of base + "/v1/updates?..." through the
// given fetch, a JSON object back, read into an UpdateAnswer.
#include "net/update_service.h"

#include "net/json.h"
#include "net/limits.h"
#include "toml/value.h"

namespace qx {

namespace {

// Used for every malformed, unparsable or inconsistent answer, so the caller sees one message
// whatever field was wrong.
constexpr char kBadAnswer[] = "the account service's answer is not right";

// 1 to kMaxQueryText bytes of ASCII letters, digits, '-' and '.': never
// needs percent-encoding.
bool query_text_ok(const std::string& text) {
  // The text goes into the query unescaped: "1.2.3-beta" passes, while "1.2+3", a space or an
  // empty string fails.
  if (text.empty() || text.size() > net::kMaxQueryText) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// A listed key's id and signature come together, or not at all.
bool key_fields_ok(const std::string& key, const std::string& signature) {
  // No key means no key signature either; a key needs a signature of exactly 128 characters beside
  // it, whose contents are not checked here.
  if (key.empty()) return signature.empty();
  return query_text_ok(key) && signature.size() == 128;
}

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

bool query_update_service(const std::string& base_url, const std::string& target,
                          const std::string& channel, const std::string& version,
                          std::int64_t compat, const FetchFn& fetch, UpdateAnswer& answer,
                          std::string& error) {
  // Reset first, so any failure leaves the defaults, has_rollout false included, and never half an
  // answer.
  answer = UpdateAnswer{};
  if (!query_text_ok(target) || !query_text_ok(channel) || !query_text_ok(version)) {
    error = "bad update query";
    return false;
  }
  // Trailing slashes go first, so "x/" and "x" both give "x/v1/updates?..."; compat is written as
  // a signed decimal.
  const std::string url = without_trailing_slashes(base_url) + "/v1/updates?target=" + target +
                          "&channel=" + channel + "&version=" + version +
                          "&compat=" + std::to_string(compat);
  std::string body, fetch_error;
  // The body is capped at kUpdateAnswerLimit bytes, with no progress reported; the fetch's own
  // message is passed on as it is.
  if (!fetch(url, net::kUpdateAnswerLimit, body, fetch_error, ProgressFn{})) {
    error = fetch_error;
    return false;
  }
  TomlValue value;
  bool is_null = false;
  bool stopped = false;
  // Only a JSON object passes; null or any other value is a bad answer, and a parse stopped from
  // outside reports "stopped" instead.
  if (!json_read(body, value, is_null, &stopped) || is_null || value.kind != TomlKind::Table || !value.table) {
    error = stopped ? "stopped" : kBadAnswer;
    return false;
  }
  const TomlTable& t = *value.table;
  // A missing "update" reads as false, and then none of the fields below is checked, so an answer
  // of {} means no update.
  answer.update_available = toml_get_boolean(t, "update", false);
  answer.required = toml_get_string(t, "required", "none");
  answer.base = without_trailing_slashes(toml_get_string(t, "base", ""));
  answer.latest_version = toml_get_string(t, "latest.version", "");
  answer.latest_compat = toml_get_integer(t, "latest.compat", 0);
  answer.latest_manifest = toml_get_string(t, "latest.manifest", "");
  answer.latest_signature = toml_get_string(t, "latest.signature", "");
  answer.latest_key = toml_get_string(t, "latest.key", "");
  answer.latest_key_signature = toml_get_string(t, "latest.key_signature", "");
  // An offered update must name base, version and manifest, carry a 128-character signature and
  // pass the key rule.
  if (answer.update_available &&
      (answer.base.empty() || answer.latest_version.empty() || answer.latest_manifest.empty() ||
       answer.latest_signature.size() != 128 || !key_fields_ok(answer.latest_key, answer.latest_key_signature))) {
    error = kBadAnswer;
    return false;
  }
  // The rollout is read only beside an offered update; without a "rollout" entry has_rollout stays
  // false.
  if (answer.update_available && toml_lookup(t, "rollout")) {
    UpdateRollout& r = answer.rollout;
    // Defaults to -1, so a rollout without a percent fails the range check below; 0 and 100 pass,
    // 101 does not.
    const std::int64_t percent = toml_get_integer(t, "rollout.percent", -1);
    r.required = toml_get_string(t, "rollout.required", "none");
    r.version = toml_get_string(t, "rollout.release.version", "");
    r.compat = toml_get_integer(t, "rollout.release.compat", 0);
    r.manifest = toml_get_string(t, "rollout.release.manifest", "");
    r.signature = toml_get_string(t, "rollout.release.signature", "");
    r.key = toml_get_string(t, "rollout.release.key", "");
    r.key_signature = toml_get_string(t, "rollout.release.key_signature", "");
    if (percent < 0 || percent > 100 || r.version.empty() || r.manifest.empty() || r.signature.size() != 128 ||
        !key_fields_ok(r.key, r.key_signature)) {
      error = kBadAnswer;
      return false;
    }
    r.percent = static_cast<int>(percent);
    answer.has_rollout = true;
  }
  return true;
}

}  // namespace qx
