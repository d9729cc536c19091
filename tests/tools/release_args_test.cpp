// The tool's command line and the numbers its progress bar and summary show.
#include <gtest/gtest.h>

#include "tools/release/args.h"
#include "tools/release/progress.h"

namespace qx::release {
namespace {

// Options may be written as "--from=g" or as "--from g". Options that are left out take the
// defaults checked below.
TEST(ReleaseArgs, PublishTakesDefaultsAndBothOptionForms) {
  Command c;
  std::string error;
  ASSERT_TRUE(parse_command({"publish", "--key", "k", "--from=g", "--site", "s", "--version", "1.2.3",
                             "--base-url", "https://h/", "--jobs", "3", "--force"},
                            c, error))
      << error;
  EXPECT_EQ(c.kind, CommandKind::Publish);
  EXPECT_EQ(c.publish.game_dir, "g");
  EXPECT_EQ(c.publish.version, "1.2.3");
  EXPECT_EQ(c.publish.target, "windows");
  EXPECT_EQ(c.publish.channel, "stable");
  EXPECT_EQ(c.publish.kind, "optional");
  // When --compat is not given it holds kComputedCompat, which stands for the level the published
  // files need rather than a fixed number.
  EXPECT_EQ(c.publish.compat, kComputedCompat);  // the level the files need
  EXPECT_EQ(c.publish.level, 19);
  EXPECT_EQ(c.publish.jobs, 3u);
  // chunk_above is kept in bytes: 16 << 20 is 16777216, or 16 MiB.
  EXPECT_EQ(c.publish.chunk_above, std::uint64_t{16} << 20);
  EXPECT_TRUE(c.publish.force);
  // An explicit "--chunk-above 16" is read in MiB, so it gives the same byte count as the default.
  ASSERT_TRUE(parse_command({"publish", "--key", "k", "--from=g", "--site", "s", "--version", "1", "--base-url",
                             "u", "--chunk-above", "16"},
                            c, error))
      << error;
  EXPECT_EQ(c.publish.chunk_above, std::uint64_t{16} << 20);

  ASSERT_TRUE(parse_command({"verify", "--site", "s", "--key-hex", "ab", "--channel", "beta"}, c, error));
  EXPECT_EQ(c.kind, CommandKind::Verify);
  EXPECT_EQ(c.verify.channel, "beta");
  // An empty argument list parses successfully as Help rather than failing.
  ASSERT_TRUE(parse_command({}, c, error));
  EXPECT_EQ(c.kind, CommandKind::Help);
}

TEST(ReleaseArgs, TheStudiosOtherCommands) {
  Command c;
  std::string error;
  // For keygen, --root is a flag that sets root_key, while for keylist it takes a value, so the
  // meaning of an option depends on the command.
  ASSERT_TRUE(parse_command({"keygen", "--out", "root.key", "--root"}, c, error)) << error;
  EXPECT_TRUE(c.root_key);
  ASSERT_TRUE(parse_command({"keylist", "--root", "r", "--site", "s", "--add", "k2", "--public", "ab", "--expires",
                             "2028-01-01", "--revoke=k1"},
                            c, error))
      << error;
  EXPECT_EQ(c.kind, CommandKind::KeyList);
  EXPECT_EQ(c.key_list.change.add_id, "k2");
  EXPECT_EQ(c.key_list.change.add_expires, "2028-01-01");
  EXPECT_EQ(c.key_list.change.revoke_id, "k1");
  // Options that are not given stay empty strings.
  EXPECT_EQ(c.key_list.change.drop_id, "");
  ASSERT_TRUE(parse_command({"publish", "--key", "k", "--from", "g", "--site", "s", "--version", "1", "--base-url",
                             "u", "--rollout", "0", "--legacy-key", "old.key"},
                            c, error))
      << error;
  EXPECT_EQ(c.publish.rollout, 0);
  EXPECT_EQ(c.publish.legacy_key_file, "old.key");
  ASSERT_TRUE(parse_command({"publish", "--key", "k", "--from", "g", "--site", "s", "--version", "1", "--base-url",
                             "u"},
                            c, error));
  // Leaving out --rollout gives kNoRollout, a value separate from every percentage from 0 to 100.
  EXPECT_EQ(c.publish.rollout, kNoRollout);
  ASSERT_TRUE(parse_command({"promote", "--site", "s", "--from", "beta", "--to", "stable", "--version", "1.2",
                             "--rollout", "100"},
                            c, error))
      << error;
  EXPECT_EQ(c.kind, CommandKind::Promote);
  EXPECT_EQ(c.promote.rollout, 100);
  // promote's target defaults to "windows", as publish's does.
  EXPECT_EQ(c.promote.target, "windows");
  ASSERT_TRUE(parse_command({"rollout", "--site", "s", "--channel", "beta", "--complete"}, c, error)) << error;
  EXPECT_EQ(c.rollout.action, RolloutAction::Complete);
  EXPECT_EQ(c.rollout.channel, "beta");
  ASSERT_TRUE(parse_command({"rollout", "--site", "s", "--percent", "25"}, c, error)) << error;
  // --percent selects RolloutAction::Set and stores the number, while --complete and --halt choose
  // the other actions.
  EXPECT_EQ(c.rollout.action, RolloutAction::Set);
  EXPECT_EQ(c.rollout.percent, 25);
  ASSERT_TRUE(parse_command({"prune", "--site", "s", "--keep", "3", "--dry-run"}, c, error)) << error;
  EXPECT_EQ(c.prune.keep, 3u);
  EXPECT_TRUE(c.prune.dry_run);
  ASSERT_TRUE(parse_command({"verify", "--site", "s", "--root-hex", "ab", "--version", "1.0.2"}, c, error)) << error;
  EXPECT_EQ(c.verify.version, "1.0.2");
  // A verify call with only --root-hex leaves key_hex empty; at least one of the two is required,
  // as the error cases show.
  EXPECT_EQ(c.verify.key_hex, "");
}

// Each argument list must fail, and the error must match the text exactly; SCOPED_TRACE labels a
// failure with the expected message.
TEST(ReleaseArgs, MistakesAreNamed) {
  // "--force=yes" fails on the option itself although required options are also missing, so option
  // errors come before the required-option check. --chunk-above takes 0 to 1024 MiB, --jobs,
  // --compat and --keep need 1 or more, and --rollout and --percent accept only whole numbers from
  // 0 to 100. rollout needs exactly one action, and verify refuses --channel together with
  // --version.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"keygen"}, "keygen needs --out FILE"},
      {{"keygen", "--out"}, "--out needs a value"},
      {{"keygen", "--out", "a", "--out", "b"}, "--out is given twice"},
      {{"publish", "--key", "k"}, "publish needs --key, --from, --site, --version and --base-url"},
      {{"publish", "--key", "k", "--from", "g", "--site", "s", "--version", "1", "--base-url", "u", "--level", "x"},
       "bad number for --level: x"},
      {{"publish", "--key", "k", "--from", "g", "--site", "s", "--version", "1", "--base-url", "u", "--jobs", "0"},
       "bad number for --jobs: 0"},
      {{"publish", "--key", "k", "--from", "g", "--site", "s", "--version", "1", "--base-url", "u", "--chunk-above",
        "1025"},
       "bad number for --chunk-above: 1025 (MiB, 0 to 1024)"},
      {{"publish", "--key", "k", "--from", "g", "--site", "s", "--version", "1", "--base-url", "u", "--compat", "0"},
       "bad number for --compat: 0 (1 or more)"},
      {{"publish", "--key", "k", "--from", "g", "--site", "s", "--version", "1", "--base-url", "u", "--setup"},
       "--setup needs a value"},
      {{"publish", "--force=yes"}, "--force takes no value"},
      {{"verify", "--site", "s", "--key", "k"}, "unknown option for verify: --key"},
      {{"sign"}, "unknown command: sign"},
      {{"keylist", "--root", "r"}, "keylist needs --root and --site"},
      {{"keylist", "--root", "r", "--site", "s", "--add", "k2"}, "--add needs --public HEX and --expires YYYY-MM-DD"},
      {{"keylist", "--root", "r", "--site", "s", "--public", "ab"}, "--public and --expires go with --add"},
      {{"publish", "--key", "k", "--from", "g", "--site", "s", "--version", "1", "--base-url", "u", "--rollout",
        "101"},
       "bad --rollout: 101 (0 to 100 percent)"},
      {{"publish", "--key", "k", "--from", "g", "--site", "s", "--version", "1", "--base-url", "u", "--rollout",
        "-5"},
       "bad --rollout: -5 (0 to 100 percent)"},
      {{"promote", "--site", "s", "--from", "beta", "--to", "stable"}, "promote needs --site, --from, --to and --version"},
      {{"promote", "--site", "s", "--from", "beta", "--to", "stable", "--version", "1", "--rollout", "ten"},
       "bad --rollout: ten (0 to 100 percent)"},
      {{"rollout", "--site", "s"}, "rollout needs one of --percent P, --halt or --complete"},
      {{"rollout", "--site", "s", "--halt", "--complete"}, "rollout needs one of --percent P, --halt or --complete"},
      {{"rollout", "--site", "s", "--percent", "100.5"}, "bad --percent: 100.5 (0 to 100 percent)"},
      {{"prune", "--site", "s", "--keep", "0"}, "bad number for --keep: 0 (1 or more)"},
      {{"prune", "--site", "s"}, "prune needs --site and --keep N"},
      {{"verify", "--site", "s"}, "verify needs --key-hex, --root-hex or both"},
      {{"verify", "--site", "s", "--root-hex", "ab", "--channel", "beta", "--version", "1"},
       "verify checks a --channel's answer or one --version, not both"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    Command c;
    std::string error;
    EXPECT_FALSE(parse_command(args, c, error));
    EXPECT_EQ(error, message);
  }
}

// format_bytes uses decimal units with three significant digits. 9996 is 9.996 KB and rounds to
// "10.0 KB", and 999500 would round to 1000 KB, so it moves up to "1.00 MB".
TEST(ReleaseProgress, NumbersReadAsPeopleExpect) {
  const std::pair<std::uint64_t, const char*> bytes[] = {
      {0, "0 B"}, {999, "999 B"}, {1000, "1.00 KB"}, {1500, "1.50 KB"}, {9996, "10.0 KB"},
      {999499, "999 KB"}, {999500, "1.00 MB"}, {12345678, "12.3 MB"}, {4000000000ull, "4.00 GB"},
  };
  for (const auto& [value, text] : bytes) EXPECT_EQ(format_bytes(value), text);
  // Durations below ten seconds keep one decimal, while 12.7 shows as "12 s", so whole seconds are
  // truncated. Longer durations use two-digit minutes or hours, and a negative value shows as "?".
  const std::pair<double, const char*> durations[] = {
      {0.42, "0.4 s"}, {12.7, "12 s"}, {185, "3 min 05 s"}, {7260, "2 h 01 min"}, {-1, "?"},
  };
  for (const auto& [value, text] : durations) EXPECT_EQ(format_duration(value), text);

  // Half done in 10 s: 5 MB/s, 10 s to go.
  EXPECT_EQ(progress_line("x", 50000000, 100000000, 10.0),
            "x [##############..............] 50.0 MB / 100 MB  5.00 MB/s  10 s left");
  // A total of zero counts as done: the bar is full, and no rate or time-left part is printed.
  EXPECT_EQ(progress_line("x", 0, 0, 0.0), "x [############################] 0 B / 0 B");
}

}  // namespace
}  // namespace qx::release
