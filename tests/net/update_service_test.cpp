// The update-service query: the request URL, the checks of its texts, and
// how every kind of answer is read; one case through the real HTTP client.
#include <gtest/gtest.h>

#include "net/http.h"
#include "net/update_service.h"
#include "tests/support/scripted_server.h"

namespace {

// A fetch that records its calls and answers with a fixed body.
struct FakeFetch {
  // Decides what the fetch returns; when false, `error` is copied into the caller's message.
  bool ok = true;
  std::string body;
  // Copied out only when `ok` is false, so a successful fetch leaves the caller's error text
  // alone.
  std::string error;
  // Each call appends its URL and byte limit, so a test can count the requests made and check what
  // each one asked for.
  std::vector<std::string> urls;
  std::vector<std::uint64_t> limits;

  // The returned function captures `this`, so the FakeFetch must outlive every call made through
  // it.
  qx::FetchFn fn() {
    return [this](const std::string& url, std::uint64_t limit, std::string& out, std::string& err,
                  const qx::ProgressFn& progress) {
      urls.push_back(url);
      limits.push_back(limit);
      // The update query never passes a progress callback; a non-empty one fails the test.
      EXPECT_FALSE(progress);
      // The body is handed over even when the fetch reports failure, so the query must not read it
      // in that case.
      out = body;
      if (!ok) err = error;
      return ok;
    };
  }
};

// Offers with 127 or 129 characters are refused, so only a signature of exactly 128 characters is
// accepted.
const std::string kSig(128, 'a');

// Fixes target "windows", channel "stable" and version "0.0.0"; only the base URL and compat value
// vary between callers.
bool query(FakeFetch& f, qx::UpdateAnswer& a, std::string& error,
           const std::string& base = "https://updates.example", std::int64_t compat = 0) {
  return qx::query_update_service(base, "windows", "stable", "0.0.0", compat, f.fn(), a, error);
}

TEST(UpdateQuery, BuildsOneRequestUrl) {
  // Any run of trailing slashes on the base is dropped before "/v1/updates" is appended, a path on
  // the base is kept, and compat is printed with its sign.
  const std::pair<std::string, std::int64_t> cases[] = {
      {"https://u.example", 0}, {"https://u.example/", 0}, {"https://u.example///", 0},
      {"https://u.example", -5}, {"https://u.example/svc/", 12}};
  const std::string expected[] = {
      "https://u.example/v1/updates?target=windows&channel=stable&version=0.0.0&compat=0",
      "https://u.example/v1/updates?target=windows&channel=stable&version=0.0.0&compat=0",
      "https://u.example/v1/updates?target=windows&channel=stable&version=0.0.0&compat=0",
      "https://u.example/v1/updates?target=windows&channel=stable&version=0.0.0&compat=-5",
      "https://u.example/svc/v1/updates?target=windows&channel=stable&version=0.0.0&compat=12"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    FakeFetch f;
    f.body = R"({"update": false})";
    qx::UpdateAnswer a;
    std::string error;
    EXPECT_TRUE(query(f, a, error, cases[i].first, cases[i].second)) << error;
    ASSERT_EQ(f.urls.size(), 1u);
    EXPECT_EQ(f.urls[0], expected[i]);
    // Every query caps the answer at 1048576 bytes, which is 1 MiB.
    EXPECT_EQ(f.limits[0], 1048576u);
  }
}

TEST(UpdateQuery, BadTextsFailWithoutTraffic) {
  struct Case {
    std::string target, channel, version;
    bool ok;
  };
  // The 32 and 33 character channels mark the length limit. Empty texts, a space, '&' and '/' are
  // refused. Capitals, dashes and dots are accepted.
  const Case cases[] = {
      {"windows", std::string(33, 'c'), "1.0", false},
      {"windows", std::string(32, 'c'), "1.0", true},
      {"windows", "stable", "", false},
      {"win dows", "stable", "1.0", false},
      {"windows", "stable&x=1", "1.0", false},
      {"windows", "stable", "1.0/..", false},
      {"", "stable", "1.0", false},
      {"Win-64.x", "beta-2", "1.2.3-rc.1", true},
  };
  for (const Case& c : cases) {
    FakeFetch f;
    f.body = R"({"update": false})";
    qx::UpdateAnswer a;
    std::string error;
    bool ok = qx::query_update_service("https://u.example", c.target, c.channel, c.version, 0,
                                       f.fn(), a, error);
    EXPECT_EQ(ok, c.ok) << c.target << " " << c.channel << " " << c.version;
    if (!c.ok) {
      EXPECT_EQ(error, "bad update query");
      // A refused text is caught before any fetch is made: no URL was recorded.
      EXPECT_TRUE(f.urls.empty());
    }
  }
}

TEST(UpdateQuery, FetchFailurePassesItsMessage) {
  FakeFetch f;
  f.ok = false;
  f.error = "cannot reach updates.example";
  qx::UpdateAnswer a;
  std::string error;
  // The fetch's own message reaches the caller unchanged, with no prefix added.
  EXPECT_FALSE(query(f, a, error));
  EXPECT_EQ(error, "cannot reach updates.example");
}

struct AnswerCase {
  const char* name;
  std::string body;
  bool ok;
};

TEST(UpdateQuery, AcceptsOnlyCompleteOffers) {
  // Each case breaks one rule; a broken rule fails with the single message checked below. A
  // non-boolean "update" counts as no offer, so the malformed "latest" of that case is never
  // checked. A base of only slashes is empty once trimmed. "key" and "key_signature" must come
  // together. A rollout needs a percent of at most 100 and a release.
  const AnswerCase cases[] = {
      {"array", "[1, 2]", false},
      {"null", "null", false},
      {"not json", "<html>", false},
      {"empty", "", false},
      {"no offer", R"({"update": false})", true},
      {"offer", R"({"update": true, "base": "b", "latest": {"version": "1", "manifest": "m",
                    "signature": ")" + kSig + R"("}})", true},
      {"signature of 127", R"({"update": true, "base": "b", "latest": {"version": "1",
                    "manifest": "m", "signature": ")" + kSig.substr(1) + R"("}})", false},
      {"signature of 129", R"({"update": true, "base": "b", "latest": {"version": "1",
                    "manifest": "m", "signature": ")" + kSig + R"(a"}})", false},
      {"no base", R"({"update": true, "latest": {"version": "1", "manifest": "m",
                    "signature": ")" + kSig + R"("}})", false},
      {"base of slashes", R"({"update": true, "base": "///", "latest": {"version": "1",
                    "manifest": "m", "signature": ")" + kSig + R"("}})", false},
      {"no version", R"({"update": true, "base": "b", "latest": {"manifest": "m",
                    "signature": ")" + kSig + R"("}})", false},
      {"no manifest", R"({"update": true, "base": "b", "latest": {"version": "1",
                    "signature": ")" + kSig + R"("}})", false},
      {"latest not an object", R"({"update": true, "base": "b", "latest": "1.0"})", false},
      {"update as a string", R"({"update": "true", "latest": 5})", true},
      {"key without its signature", R"({"update": true, "base": "b", "latest": {"version": "1",
                    "manifest": "m", "signature": ")" + kSig + R"(", "key": "k2"}})", false},
      {"key signature without its key", R"({"update": true, "base": "b", "latest": {"version": "1",
                    "manifest": "m", "signature": ")" + kSig + R"(", "key_signature": ")" + kSig + R"("}})", false},
      {"rollout over 100", R"({"update": true, "base": "b", "latest": {"version": "1", "manifest": "m",
                    "signature": ")" + kSig + R"("}, "rollout": {"percent": 101, "release": {"version": "2",
                    "manifest": "n", "signature": ")" + kSig + R"("}}})", false},
      {"rollout without a percentage", R"({"update": true, "base": "b", "latest": {"version": "1",
                    "manifest": "m", "signature": ")" + kSig + R"("}, "rollout": {"release": {"version": "2",
                    "manifest": "n", "signature": ")" + kSig + R"("}}})", false},
      {"rollout without its release", R"({"update": true, "base": "b", "latest": {"version": "1",
                    "manifest": "m", "signature": ")" + kSig + R"("}, "rollout": {"percent": 5}})", false},
  };
  for (const AnswerCase& c : cases) {
    FakeFetch f;
    f.body = c.body;
    qx::UpdateAnswer a;
    std::string error;
    // The name and any error are printed so a failing row can be told apart from the others.
    EXPECT_EQ(query(f, a, error), c.ok) << c.name << ": " << error;
    if (!c.ok) {
      EXPECT_EQ(error, "the account service's answer is not right") << c.name;
    }
  }
}

TEST(UpdateQuery, ReadsEveryMember) {
  FakeFetch f;
  // The unknown "extra" member is ignored, the trailing slash of "base" is trimmed, and compat 3.9
  // is read as 3.
  f.body = R"({"update": true, "required": "soon", "base": "https://cdn.example/releases/",
               "latest": {"version": "1.4.2", "compat": 3.9, "manifest": "windows/1.4.2.toml",
               "signature": ")" + kSig + R"("}, "extra": [null, {}]})";
  qx::UpdateAnswer a;
  // This is preset so the test can show that every field is overwritten rather than merged.
  a.latest_version = "stale";
  std::string error;
  ASSERT_TRUE(query(f, a, error)) << error;
  EXPECT_TRUE(a.update_available);
  EXPECT_EQ(a.required, "soon");
  EXPECT_EQ(a.base, "https://cdn.example/releases");
  EXPECT_EQ(a.latest_version, "1.4.2");
  EXPECT_EQ(a.latest_compat, 3);
  EXPECT_EQ(a.latest_manifest, "windows/1.4.2.toml");
  EXPECT_EQ(a.latest_signature, kSig);

  // The same answer object is reused. A reply with no offer clears the earlier offer's fields and
  // sets `required` back to "none".
  f.body = R"({"update": false})";
  ASSERT_TRUE(query(f, a, error));
  EXPECT_FALSE(a.update_available);
  EXPECT_EQ(a.required, "none");
  EXPECT_EQ(a.latest_version, "");  // the answer starts afresh
}

TEST(UpdateQuery, ReadsTheSigningKeyAndARollout) {
  FakeFetch f;
  // The second signature differs from the first, and the two are swapped between latest and
  // rollout, so each field is shown to come from its own member.
  const std::string kSig2(128, 'b');
  f.body = R"({"update": true, "base": "https://cdn.example", "latest": {"version": "1.0.0", "compat": 1,
               "manifest": "releases/windows/1.0.0/manifest.toml", "signature": ")" + kSig + R"(",
               "key": "k1", "key_signature": ")" + kSig2 + R"("},
               "rollout": {"percent": 10, "required": "critical", "release": {"version": "1.0.1", "compat": 2,
               "manifest": "releases/windows/1.0.1/manifest.toml", "signature": ")" + kSig2 + R"(",
               "key": "k2", "key_signature": ")" + kSig + R"("}}})";
  qx::UpdateAnswer a;
  std::string error;
  ASSERT_TRUE(query(f, a, error)) << error;
  EXPECT_EQ(a.latest_version, "1.0.0");
  EXPECT_EQ(a.latest_key, "k1");
  EXPECT_EQ(a.latest_key_signature, kSig2);
  ASSERT_TRUE(a.has_rollout);
  EXPECT_EQ(a.rollout.percent, 10);
  EXPECT_EQ(a.rollout.required, "critical");
  EXPECT_EQ(a.rollout.version, "1.0.1");
  EXPECT_EQ(a.rollout.compat, 2);
  EXPECT_EQ(a.rollout.manifest, "releases/windows/1.0.1/manifest.toml");
  EXPECT_EQ(a.rollout.signature, kSig2);
  EXPECT_EQ(a.rollout.key, "k2");
  EXPECT_EQ(a.rollout.key_signature, kSig);
}

TEST(UpdateQuery, AnswerOverOneMebibyteIsRefused) {
  // Through the real client: the service sends 1 MiB + 1 byte.
  const std::string body = "{\"update\": false, \"pad\": \"" + std::string(1048576 - 27, 'x') + "\"}";
  ASSERT_EQ(body.size(), 1048577u);
  qx::test::ScriptedServer server([&](qx::test::ServerConnection& c) {
    std::string request;
    // The reply has no Content-Length, so the client can only refuse the body while reading it,
    // not from a header.
    while (c.read_request(request))
      c.send("HTTP/1.1 200 OK\r\n\r\n" + body);  // no length: the limit applies as it arrives
  });
  qx::UpdateAnswer a;
  std::string error;
  // The real HTTP client runs on its own thread while the scripted server answers; the join waits
  // for the query to finish before its result is checked.
  std::thread t([&] {
    EXPECT_FALSE(qx::query_update_service(server.url(""), "windows", "stable", "0.0.0", 0,
                                          qx::net::http_get, a, error));
  });
  t.join();
  // The limit error comes from the HTTP client and is passed through unchanged by the query.
  EXPECT_EQ(error, "the download is bigger than expected");
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string line =
      "GET /v1/updates?target=windows&channel=stable&version=0.0.0&compat=0 HTTP/1.1\r\n";
  // Only the start of the recorded request is compared, down to the request line, so the headers
  // that follow are not checked.
  EXPECT_EQ(server.requests()[0].substr(0, line.size()), line);
}

}  // namespace
