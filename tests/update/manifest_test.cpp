// The manifest: schema rules and their messages, chunked files, safe paths,
// the size cap, signature files, the signed message and the update key's
// sources.
#include <gtest/gtest.h>

#include "build_settings.h"
#include "platform/utf8.h"
#include "tests/update/test_support.h"
#include "update/limits.h"
#include "update/manifest.h"
#include "update/sha256.h"

namespace qx::update {
namespace {

// A well-formed sha256 value: 64 lowercase hex digits. The capital, 63-digit and 'g' variants
// below are refused.
const std::string kSha(64, 'a');

// Returns its argument unchanged. The default holds all four required header keys and no files,
// which parses on its own.
std::string header(const std::string& body = "version = \"1.2\"\ncompat = 1\nkind = \"optional\"\ntarget = \"windows\"\n") {
  return body;
}

// Builds one [[files]] table. An empty size or zsize leaves that line out, so missing fields can
// be tested; the default size is 10 and the default zsize is 5.
std::string entry(const std::string& path, const std::string& size = "10", const std::string& sha = kSha,
                  const std::string& zsize = "5") {
  std::string e = "\n[[files]]\npath = \"" + path + "\"\n";
  if (!size.empty()) e += "size = " + size + "\n";
  e += "sha256 = \"" + sha + "\"\n";
  if (!zsize.empty()) e += "zsize = " + zsize + "\n";
  return e;
}

// The refusal message for a file entry. The chunk tests add " (reason)" after it.
std::string bad_file(const std::string& path) { return "the manifest has a bad file: " + path; }

TEST(Manifest, SchemaRulesAndMessages) {
  // One message for any missing or mistyped header key: an absent or empty version, compat 0 or a
  // string, a kind outside the lowercase words, or a missing target.
  const std::string lacks = "the manifest lacks its version, compat, kind or target";
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // kind is case-sensitive and target may be any text. Paths must differ case-insensitively,
  // counting Unicode case, and the second of a pair is named. A top-level "update" in any case is
  // refused as a file or a folder, but elsewhere it is fine. A name cannot be both a file and a
  // folder. Paths may be up to 240 bytes. size and zsize may each be up to 1073741824 inclusive,
  // and both must be present.
  const Case cases[] = {
      {header(), ""},
      {header() + "files = \"x\"\n", ""},
      {header() + "files = [1]\n", "the manifest's files are not valid"},
      {header("compat = 1\nkind = \"optional\"\ntarget = \"w\"\n"), lacks},
      {header("version = \"\"\ncompat = 1\nkind = \"optional\"\ntarget = \"w\"\n"), lacks},
      {header("version = \"1\"\ncompat = 0\nkind = \"optional\"\ntarget = \"w\"\n"), lacks},
      {header("version = \"1\"\nkind = \"optional\"\ntarget = \"w\"\n"), lacks},
      {header("version = \"1\"\ncompat = 1\nkind = \"Critical\"\ntarget = \"w\"\n"), lacks},
      {header("version = \"1\"\ncompat = 1\nkind = \"critical\"\n"), lacks},
      {header("version = \"1\"\ncompat = \"2\"\nkind = \"server\"\ntarget = \"w\"\n"), lacks},
      {header("version = \"1\"\ncompat = 2.9\nkind = \"server\"\ntarget = \"w\"\n"), ""},
      {header() + entry("Bin/Game.dll") + entry("bin/game.dll"), bad_file("bin/game.dll")},
      {header() + entry("Update/x.bin"), bad_file("Update/x.bin")},
      {header() + entry("update/x.bin"), bad_file("update/x.bin")},
      {header() + entry("update"), bad_file("update")},
      {header() + entry("Update"), bad_file("Update")},
      {header() + entry("update.bin") + entry("sub/update/x"), ""},
      {header() + entry("a//b"), bad_file("a//b")},
      {header() + entry("a/.cfg"), bad_file("a/.cfg")},
      {header() + entry("a/b."), bad_file("a/b.")},
      {header() + entry("a\\\\b"), bad_file("a\\b")},
      {header() + entry("c:x"), bad_file("c:x")},
      {header() + entry("/abs"), bad_file("/abs")},
      {header() + entry(std::string(241, 'x')), bad_file(std::string(241, 'x'))},
      {header() + entry(std::string(240, 'x')), ""},
      {header() + entry("m\xC3\xBAsica/can\xC3\xA7\xC3\xA3o.ogg"), ""},
      // One file on Windows: Unicode case counts too (an accented capital and its small letter).
      {header() + entry("M\xC3\x9ASICA/a.ogg") + entry("m\xC3\xBAsica/A.ogg"), bad_file("m\xC3\xBAsica/A.ogg")},
      {header() + entry("\xC3\x84.bin") + entry("\xC3\xA4.bin"), bad_file("\xC3\xA4.bin")},
      // A name that is a file and a folder at once, in either order and case.
      {header() + entry("data") + entry("data/x.pak"), bad_file("data/x.pak")},
      {header() + entry("Data/sub/x.pak") + entry("data/SUB"), bad_file("data/SUB")},
      {header() + entry("data/x.pak") + entry("data.pak") + entry("datax/y"), ""},
      {header() + entry("a", ""), bad_file("a")},
      {header() + entry("a", "-1"), bad_file("a")},
      {header() + entry("a", "1073741825"), bad_file("a")},
      {header() + entry("a", "1073741824", kSha, "0"), ""},
      {header() + entry("a", "0", kSha, "1073741824"), ""},
      {header() + entry("a", "1", kSha, ""), bad_file("a")},
      {header() + entry("a", "1", kSha, "-5"), bad_file("a")},
      {header() + entry("a", "1", kSha, "1073741825"), bad_file("a")},
      {header() + entry("a", "1", std::string(64, 'A')), bad_file("a")},
      {header() + entry("a", "1", std::string(63, 'a')), bad_file("a")},
      {header() + entry("a", "1", std::string(63, 'a') + "g"), bad_file("a")},
  };
  // The result must match whether a message is expected. On refusal the whole message is compared,
  // not just its start.
  for (const Case& c : cases) {
    Manifest m;
    std::string error;
    const bool ok = parse_manifest(c.text, m, error);
    EXPECT_EQ(ok, c.error.empty()) << c.text << "\n-> " << error;
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error) << c.text;
    }
  }
}

TEST(Manifest, ParsedFieldsAndSyntaxErrors) {
  Manifest m;
  std::string error;
  // exec = true after an entry belongs to that [[files]] table. A file without it reads as false.
  ASSERT_TRUE(parse_manifest(header() + entry("a/b.bin", "7", kSha, "3") + "exec = true\n" + entry("c"), m, error))
      << error;
  EXPECT_EQ(m.version, "1.2");
  EXPECT_EQ(m.compat, 1);
  EXPECT_EQ(m.kind, "optional");
  EXPECT_EQ(m.target, "windows");
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_EQ(m.files[0].path, "a/b.bin");
  EXPECT_EQ(m.files[0].size, 7u);
  EXPECT_EQ(m.files[0].zsize, 3u);
  EXPECT_TRUE(m.files[0].exec);
  EXPECT_FALSE(m.files[1].exec);

  // A reused record is reset first.
  ASSERT_TRUE(parse_manifest(header(), m, error));
  EXPECT_TRUE(m.files.empty());

  // A syntax error carries the prefix and the line number of the fault; only that leading part is
  // checked.
  EXPECT_FALSE(parse_manifest("version = \"1\"\ncompat = \n", m, error));
  EXPECT_EQ(error.rfind("the manifest is not valid: line 2: ", 0), 0u) << error;
}

TEST(Manifest, SizeCapIsInclusive) {
  std::string text = header() + entry("a");
  const std::size_t cap = kManifestMaxBytes;
  text += "#";
  // Padding goes in a TOML comment so it has no effect on parsing. Subtracting one more leaves
  // room for the closing newline, making the text exactly the cap.
  text.append(cap - text.size() - 1, 'x');
  text += "\n";
  ASSERT_EQ(text.size(), cap);
  Manifest m;
  std::string error;
  EXPECT_TRUE(parse_manifest(text, m, error)) << error;
  // One more byte before the final newline makes the text cap + 1, which is refused with the size
  // message instead of a parse error.
  text.insert(text.begin() + static_cast<std::ptrdiff_t>(text.size() - 1), 'x');
  EXPECT_FALSE(parse_manifest(text, m, error));
  EXPECT_EQ(error, "the manifest is too big");
}

// A chunk as the writer prints it.
std::string chunk(std::uint64_t size, const std::string& sha = kSha, const std::string& zsize = "7") {
  // Prints sha256, then size, then an optional zsize, in the order the writer uses, which the
  // exact-text check in the chunked round trip relies on.
  std::string c = "\n[[files.chunks]]\nsha256 = \"" + sha + "\"\n";
  c += "size = " + std::to_string(size) + "\n";
  if (!zsize.empty()) c += "zsize = " + zsize + "\n";
  return c;
}

// A file table with no zsize of its own. extra adds raw lines such as a stray zsize or an inline
// chunks value.
std::string chunked_entry(const std::string& path, std::uint64_t size, const std::string& extra = "") {
  return "\n[[files]]\npath = \"" + path + "\"\nsize = " + std::to_string(size) + "\nsha256 = \"" + kSha +
         "\"\n" + extra;
}

TEST(Manifest, ChunkedFileRules) {
  // Listed chunks may be as long as any chunker here ever cut, not just today's.
  constexpr std::uint64_t lo = kChunkMinBytes, hi = kChunkListedMaxBytes;
  const std::string big = std::to_string(kChunkBlobMaxBytes);
  // A refusal names the file, then what is wrong with it (empty: nothing more).
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    std::string why;
  };
  const std::string bounds = " bytes; every chunk but the last is 128 KiB to 4 MiB";
  const std::string last_bounds = " bytes; the last chunk is 1 byte to 4 MiB";
  // Both sum cases report the chunks' total of 2 * lo, not the file's size.
  const std::string adds_up = "its chunks add up to " + std::to_string(2 * lo) + " bytes, not its size";
  const Case cases[] = {
      {"one chunk smaller than the minimum", chunked_entry("a", 5) + chunk(5), true, ""},
      {"min, max, then a short last one", chunked_entry("a", lo + hi + 1) + chunk(lo) + chunk(hi) + chunk(1), true,
       ""},
      {"a chunk as long as today's cuts", chunked_entry("a", kChunkMaxBytes + 1) + chunk(kChunkMaxBytes) + chunk(1),
       true, ""},
      {"over 1 GiB", chunked_entry("a", (std::uint64_t{1} << 30) + 2 * lo) + [&] {
         // Fills exactly 1 GiB with hi-sized chunks, for example 256 of them if hi is 4 MiB, then
         // adds a 2 * lo tail. This shows a chunked file may pass the 1 GiB limit that applies to
         // unchunked files.
         std::string c;
         for (std::uint64_t i = 0; i < (std::uint64_t{1} << 30) / hi; ++i) c += chunk(hi);
         return c + chunk(2 * lo);
       }(), true, ""},
      {"largest chunk blob", chunked_entry("a", 10) + chunk(10, kSha, big), true, ""},
      {"sizes add up to less", chunked_entry("a", 2 * lo + 1) + chunk(lo) + chunk(lo), false, adds_up},
      {"sizes add up to more", chunked_entry("a", 2 * lo - 1) + chunk(lo) + chunk(lo), false, adds_up},
      // Another producer's small fixed cuts: the message says which chunk and the bounds.
      {"a chunk below the minimum", chunked_entry("a", lo + 1) + chunk(lo - 1) + chunk(2), false,
       "chunk 1 of 2 is " + std::to_string(lo - 1) + bounds},
      {"a chunk above the maximum", chunked_entry("a", hi + 1) + chunk(hi + 1), false,
       "chunk 1 of 1 is " + std::to_string(hi + 1) + last_bounds},
      {"an empty last chunk", chunked_entry("a", lo) + chunk(lo) + chunk(0), false, "chunk 2 of 2 is 0" + last_bounds},
      {"more chunks than the size allows", chunked_entry("a", 3) + chunk(1) + chunk(1) + chunk(1), false,
       "it lists more chunks than its size allows"},
      {"a chunk blob too big", chunked_entry("a", 10) + chunk(10, kSha, std::to_string(kChunkBlobMaxBytes + 1)), false,
       "chunk 1 of 1 has a bad zsize"},
      {"a chunk without zsize", chunked_entry("a", 10) + chunk(10, kSha, ""), false, "chunk 1 of 1 has a bad zsize"},
      {"a negative chunk zsize", chunked_entry("a", 10) + chunk(10, kSha, "-1"), false, "chunk 1 of 1 has a bad zsize"},
      {"a chunk hash in capitals", chunked_entry("a", 10) + chunk(10, std::string(64, 'A')), false,
       "chunk 1 of 1 has a bad sha256"},
      {"a chunk hash too short", chunked_entry("a", 10) + chunk(10, std::string(63, 'a')), false,
       "chunk 1 of 1 has a bad sha256"},
      {"a zsize beside the chunks", chunked_entry("a", 10, "zsize = 7\n") + chunk(10), false, ""},
      {"an empty chunk list", chunked_entry("a", 0, "chunks = []\n"), false, "its chunk list is not a list of chunks"},
      {"chunks not tables", chunked_entry("a", 10, "chunks = [10]\n"), false, "chunk 1 of 1 is not a table"},
      {"chunks a string", chunked_entry("a", 10, "chunks = \"x\"\n"), false, "its chunk list is not a list of chunks"},
      {"a file over 256 GiB", chunked_entry("a", kChunkedFileMaxBytes + 1) + chunk(10), false,
       "its size is missing or over 256 GiB"},
      {"no size", "\n[[files]]\npath = \"a\"\nsha256 = \"" + kSha + "\"\n" + chunk(10), false,
       "its size is missing or over 256 GiB"},
  };
  // Every refusal names file "a". The reason in parentheses is appended only when the case gives
  // one, so a zsize beside chunks is refused with the bare message.
  for (const Case& c : cases) {
    Manifest m;
    std::string error;
    const bool ok = parse_manifest(header() + c.text, m, error);
    EXPECT_EQ(ok, c.ok) << c.what << " -> " << error;
    if (!c.ok) {
      EXPECT_EQ(error, bad_file("a") + (c.why.empty() ? "" : " (" + c.why + ")")) << c.what;
    }
  }
}

TEST(Manifest, ChunkedFileFieldsAndCap) {
  Manifest m;
  std::string error;
  // The first file has two chunks with zsizes 100 and 12; the second is a plain entry.
  const std::string text = header() + chunked_entry("big.pck", kChunkMinBytes + 3) +
                           chunk(kChunkMinBytes, std::string(64, '1'), "100") + chunk(3, std::string(64, '2'), "12") +
                           entry("small.bin");
  ASSERT_TRUE(parse_manifest(text, m, error)) << error;
  ASSERT_EQ(m.files.size(), 2u);
  const ManifestFile& f = m.files[0];
  ASSERT_EQ(f.chunks.size(), 2u);
  EXPECT_EQ(f.chunks[0].sha256, std::string(64, '1'));
  EXPECT_EQ(f.chunks[0].size, kChunkMinBytes);
  EXPECT_EQ(f.chunks[1].zsize, 12u);
  // A chunked file's zsize is the sum of its chunks' zsizes, 100 + 12 = 112: the bytes to fetch.
  EXPECT_EQ(f.zsize, 112u);  // what there is to fetch for the file
  EXPECT_TRUE(m.files[1].chunks.empty());
  // Returns a pointer to the first file that has chunks, here the first entry.
  EXPECT_EQ(first_chunked_file(m), &m.files[0]);

  // The cap holds a 50 GB game at the average chunk size, each chunk entry
  // as long as it can be.
  const std::string longest = chunk(kChunkListedMaxBytes, kSha, std::to_string(kChunkBlobMaxBytes));
  EXPECT_LE(longest.size(), kManifestChunkEntryBytes);
  // After setting aside 4 MiB for everything else, the cap must hold 50e9 / kChunkAvgBytes entries
  // of that longest length.
  EXPECT_GE(kManifestMaxBytes - (std::size_t{4} << 20), 50'000'000'000 / kChunkAvgBytes * longest.size());
}

// Segments are joined by single '/', with no empty, "." or ".." segments, no leading dot, and no
// trailing space or dot. Backslash, colon, <>"|?*, tabs and NUL are refused, and paths may be up
// to 240 bytes. Non-ASCII UTF-8 is allowed.
TEST(Manifest, SafeRelativePaths) {
  struct Case {
    std::string path;
    bool safe;
  };
  // Device names are matched on the part before the first dot, in any case and at any depth, with
  // trailing spaces ignored ("com1 .log"). Longer stems such as "console", "com10" or "connect"
  // pass.
  const Case cases[] = {
      {"game.exe", true},        {"data/pack.pck", true}, {"a b/c d.txt", true}, {"", false},
      {"/abs", false},           {"a/", false},           {"a//b", false},       {".", false},
      {"..", false},             {"a/../b", false},       {".hidden", false},    {"a /b", false},
      {"a/b ", false},           {"a.", false},           {"a\\b", false},       {"c:x", false},
      {"a<b", false},            {"a>b", false},          {"a\"b", false},       {"a|b", false},
      {"a?b", false},            {"a*b", false},          {"a\tb", false},       {std::string("a\0b", 3), false},
      {"\xC3\xA9t\xC3\xA9", true}, {std::string(240, 'x'), true}, {std::string(241, 'x'), false},
      // Windows device names, alone, with an extension, in any case, at any depth.
      {"con", false},            {"NUL", false},          {"nul.txt", false},    {"data/com1.txt", false},
      {"lpt9", false},           {"Aux.tar.gz", false},   {"prn/x", false},      {"com1 .log", false},
      {"conout$", false},        {"com0", false},         {"lpt\xC2\xB9.bin", false},
      {"console", true},         {"con_x.txt", true},     {"com10", true},       {"lpt", true},
      {"nul_/a", true},          {"x.con", true},         {"comx", true},        {"data/connect.txt", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_safe_relative_path(c.path), c.safe) << "'" << c.path << "'";
}

TEST(Manifest, SignedMessageAndSignatureText) {
  const std::string text = "version = \"1\"\r\n";
  const std::string msg = signed_message(text);
  // The prefix is 18 bytes: "QXUPDATE-MANIFEST" plus a NUL. The text follows byte for byte, with
  // its CR LF kept.
  EXPECT_EQ(msg.size(), text.size() + 18);
  EXPECT_EQ(msg, std::string("QXUPDATE-MANIFEST\0", 18) + text);

  std::uint8_t sig[kSignatureBytes];
  // Any distinct byte pattern will do; i * 5 wraps past 255 and is only there to give varied
  // bytes.
  for (std::size_t i = 0; i < kSignatureBytes; ++i) sig[i] = static_cast<std::uint8_t>(i * 5);
  const std::string file = signature_file_text(sig);
  // A signature file is lowercase hex of the signature plus one LF. hex is the first 128
  // characters, the bare hex.
  EXPECT_EQ(file, to_hex(sig, kSignatureBytes) + "\n");
  struct Case {
    std::string text;
    bool ok;
  };
  std::string upper = file;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string hex = file.substr(0, 128);
  // After the hex, only a mix of spaces, CRs and LFs is allowed, and capitals parse too. A tab, a
  // leading space, a missing or an extra digit, or an empty file fails.
  const Case cases[] = {
      {file, true},        {hex, true},          {hex + "\r\n", true},  {hex + " \n\r \n", true}, {upper, true},
      {hex + "\t", false}, {" " + hex, false},   {hex.substr(1), false}, {hex + "0\n", false},     {"", false},
  };
  for (const Case& c : cases) {
    std::uint8_t out[kSignatureBytes] = {};
    EXPECT_EQ(parse_signature_text(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(to_hex(out, kSignatureBytes), hex);
    }
  }
}

TEST(Manifest, TomlFormRoundTrips) {
  Manifest m;
  m.version = "2.0.1";
  m.compat = 4;
  m.kind = "critical";
  m.target = "windows";
  // The entries give path, size, sha256, zsize and exec in that order, one with a non-ASCII path.
  m.files = {{"Quorvex.exe", 123, std::string(64, 'b'), 45, true}, {"data/\xC3\xA9.pck", 0, kSha, 9, false}};
  const std::string text = manifest_text(m);
  EXPECT_NE(text.find("[[files]]"), std::string::npos) << text;
  Manifest back;
  std::string error;
  ASSERT_TRUE(parse_manifest(text, back, error)) << error << "\n" << text;
  EXPECT_EQ(back.version, m.version);
  EXPECT_EQ(back.compat, m.compat);
  EXPECT_EQ(back.kind, m.kind);
  EXPECT_EQ(back.target, m.target);
  ASSERT_EQ(back.files.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.files[i].path, m.files[i].path);
    EXPECT_EQ(back.files[i].size, m.files[i].size);
    EXPECT_EQ(back.files[i].sha256, m.files[i].sha256);
    EXPECT_EQ(back.files[i].zsize, m.files[i].zsize);
    EXPECT_EQ(back.files[i].exec, m.files[i].exec);
  }
}

TEST(Manifest, UnchunkedTextIsUnchanged) {
  Manifest m;
  m.version = "1.0.3";
  m.compat = 1;
  m.kind = "optional";
  m.target = "windows";
  m.files = {{"Quorvex.exe", 12, kSha, 9, true}, {"data/a.pck", 0, kSha, 13, false}};
  // Header keys come first, then a blank line before each file. Keys are written as path, size,
  // sha256, zsize, exec, and exec is written even when false.
  EXPECT_EQ(manifest_text(m),
            "version = \"1.0.3\"\ncompat = 1\nkind = \"optional\"\ntarget = \"windows\"\n"
            "\n[[files]]\npath = \"Quorvex.exe\"\nsize = 12\nsha256 = \"" + kSha + "\"\nzsize = 9\nexec = true\n"
            "\n[[files]]\npath = \"data/a.pck\"\nsize = 0\nsha256 = \"" + kSha + "\"\nzsize = 13\nexec = false\n");
}

TEST(Manifest, ChunkedTomlFormRoundTrips) {
  Manifest m;
  m.version = "3";
  m.compat = 1;
  m.kind = "optional";
  m.target = "windows";
  // A chunked file leaves zsize at 0 here. The reader rebuilds it from the chunks, 4000 + 14 =
  // 4014.
  ManifestFile f{"game.pck", kChunkMaxBytes + 5, kSha, 0, false};
  f.chunks = {{std::string(64, 'c'), kChunkMaxBytes, 4000}, {std::string(64, 'd'), 5, 14}};
  m.files = {f, {"Quorvex.exe", 3, kSha, 9, true}};
  const std::string text = manifest_text(m);
  // An installer that knows no chunks reads a zsize of -1 for this file and
  // refuses the manifest before it fetches anything.
  const std::string head = text.substr(0, text.find("[[files.chunks]]"));
  EXPECT_EQ(head.find("zsize"), std::string::npos) << text;
  // The literal sizes are kChunkMaxBytes + 5 and kChunkMaxBytes as printed. The file's exec line
  // comes before its first chunk table.
  EXPECT_NE(text.find("\n[[files]]\npath = \"game.pck\"\nsize = 2097157\nsha256 = \"" + kSha +
                      "\"\nexec = false\n\n[[files.chunks]]\nsha256 = \"" + std::string(64, 'c') +
                      "\"\nsize = 2097152\nzsize = 4000\n\n[[files.chunks]]\n"),
            std::string::npos)
      << text;
  Manifest back;
  std::string error;
  ASSERT_TRUE(parse_manifest(text, back, error)) << error << "\n" << text;
  ASSERT_EQ(back.files.size(), 2u);
  ASSERT_EQ(back.files[0].chunks.size(), 2u);
  EXPECT_EQ(back.files[0].zsize, 4014u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.files[0].chunks[i].sha256, f.chunks[i].sha256);
    EXPECT_EQ(back.files[0].chunks[i].size, f.chunks[i].size);
    EXPECT_EQ(back.files[0].chunks[i].zsize, f.chunks[i].zsize);
  }
  EXPECT_TRUE(back.files[1].chunks.empty());
  EXPECT_EQ(back.files[1].zsize, 9u);
  // Printing the parsed record gives the same text, so nothing is lost or reordered for chunked
  // files either.
  EXPECT_EQ(manifest_text(back), text);
}

// QX_UPDATE_KEY takes effect only as exactly 64 hex digits in either case, and the key it gives
// prints back in lowercase. When unset, empty, 63 or 65 digits, holding a non-hex digit or
// followed by a space, the built-in key is used.
TEST(UpdateKey, EnvironmentOverridesOnlyWhenWellFormed) {
  test::TestKey key;  // restores QX_UPDATE_KEY afterwards
  const std::string builtin = QX_BUILTIN_UPDATE_KEY;
  const std::string k = key.public_hex();
  std::string upper = k;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* env;  // null: unset
    std::string want;
  };
  const std::string bad_char = k.substr(0, 63) + "g";
  const std::string short_key = k.substr(0, 63);
  const std::string long_key = k + "0";
  const std::string spaced = k + " ";
  const Case cases[] = {
      {k.c_str(), k},           {upper.c_str(), k},         {nullptr, builtin},      {"", builtin},
      {short_key.c_str(), builtin}, {bad_char.c_str(), builtin}, {long_key.c_str(), builtin}, {spaced.c_str(), builtin},
  };
  for (const Case& c : cases) {
    test::set_env("QX_UPDATE_KEY", c.env);
    std::uint8_t out[kKeyBytes];
    update_key(out);
    EXPECT_EQ(to_hex(out, kKeyBytes), c.want) << (c.env ? c.env : "(unset)");
  }
}

// Writes the manifest and its signature file into a temporary folder. read returns "ok" or the
// error, and on success also checks that the returned text is what was written and that one file
// parsed.
class SignedManifestFiles : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::TestKey key;
  std::filesystem::path toml = dir.path() / "m.toml";
  std::filesystem::path sig = dir.path() / "m.sig";
  std::string text = header() + entry("game.exe");

  std::string read(std::string& error) {
    Manifest m;
    std::string got;
    const bool ok = read_signed_manifest(toml, sig, m, got, error);
    if (ok) {
      EXPECT_EQ(got, text);
      EXPECT_EQ(m.files.size(), 1u);
    }
    return ok ? "ok" : error;
  }
  // The expected message uses the platform's preferred separators, converted to UTF-8.
  std::string no_manifest() {
    std::string where, e;
    std::filesystem::path p = toml;
    EXPECT_TRUE(path_to_utf8(p.make_preferred(), where, e));
    return "no manifest at " + where;
  }
};

// A badly formed signature file, or a missing manifest or signature file, gives the same "no
// manifest at" message, not a signature error.
TEST_F(SignedManifestFiles, SignatureFileForms) {
  const std::string good = key.sign_manifest_hex(text);
  test::write_file(toml, text);
  struct Case {
    std::string sig_file;
    bool ok;
  };
  const Case cases[] = {{good + "\n", true}, {good + "\r\n", true}, {good, true}, {good + "\t", false},
                        {good.substr(2) + "\n", false}, {"", false}};
  for (const Case& c : cases) {
    test::write_file(sig, c.sig_file);
    std::string error;
    EXPECT_EQ(read(error), c.ok ? "ok" : no_manifest()) << c.sig_file;
  }
  std::filesystem::remove(sig);
  std::string error;
  EXPECT_EQ(read(error), no_manifest());
  test::write_file(sig, good + "\n");
  std::filesystem::remove(toml);
  EXPECT_EQ(read(error), no_manifest());
}

TEST_F(SignedManifestFiles, WrongSignaturesAndBadContent) {
  test::write_file(toml, text);
  std::string error;
  // Over the text without the zero byte after the prefix.
  test::write_file(sig, key.sign_hex("QXUPDATE-MANIFEST" + text) + "\n");
  EXPECT_EQ(read(error), "the manifest's signature is wrong");
  // Over the text with other line ends.
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  test::write_file(sig, key.sign_manifest_hex(crlf) + "\n");
  EXPECT_EQ(read(error), "the manifest's signature is wrong");
  // By another key.
  {
    // other is scoped so that, by TestKey's restore on destruction, the key in force when read
    // runs is the fixture's.
    test::TestKey other;
    test::write_file(sig, other.sign_manifest_hex(text) + "\n");
  }
  EXPECT_EQ(read(error), "the manifest's signature is wrong");
  // Correctly signed, but not a valid manifest: the parser's message.
  text = "version = \"1\"\n";
  test::write_file(toml, text);
  test::write_file(sig, key.sign_manifest_hex(text) + "\n");
  EXPECT_EQ(read(error), "the manifest lacks its version, compat, kind or target");
}

TEST(ManifestSignature, ChecksExactBytes) {
  test::TestKey key;
  const std::string text = header();
  std::uint8_t pk[kKeyBytes], sig[kSignatureBytes];
  // With a TestKey alive, update_key yields that test key's public key.
  update_key(pk);
  ASSERT_TRUE(from_hex(key.sign_manifest_hex(text), sig, kSignatureBytes));
  EXPECT_TRUE(check_manifest_signature(pk, text, sig));
  // One extra byte, one missing byte or one flipped signature bit each fail, so the check covers
  // the exact text.
  EXPECT_FALSE(check_manifest_signature(pk, text + " ", sig));
  EXPECT_FALSE(check_manifest_signature(pk, text.substr(0, text.size() - 1), sig));
  sig[10] ^= 1;
  EXPECT_FALSE(check_manifest_signature(pk, text, sig));
}

}  // namespace
}  // namespace qx::update
