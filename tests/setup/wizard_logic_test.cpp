// The wizard's pure decisions: size and time texts, speed, status lines,
// button states, the reaction to worker messages, hit testing, placement,
// font slots and the screenshot plan.
#include <gtest/gtest.h>

#include <set>

#include "setup/format.h"
#include "setup/page_logic.h"
#include "setup/screenshot_plan.h"

namespace qx::setup {
namespace {

TEST(SizeText, DecimalUnitsByFirstMatchingRule) {
  struct Case {
    std::uint64_t bytes;
    const wchar_t* expected;
  } cases[] = {
      {0, L"0 KB"},
      {999, L"1 KB"},
      {499, L"0 KB"},
      {999'999, L"1000 KB"},
      {1'000'000, L"1 MB"},
      {999'999'999, L"1000 MB"},
      {1'000'000'000, L"1.00 GB"},
      {2'610'000'000, L"2.61 GB"},
      {99'999'999'999, L"100.00 GB"},
      {100'000'000'000, L"100 GB"},
      {118'000'000'000, L"118 GB"},
      {18'400'000, L"18 MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(size_text(c.bytes), c.expected) << c.bytes;
}

TEST(TimeLeft, MinutesFromNinetySecondsRoundedHalfAway) {
  struct Case {
    double seconds_left;
    bool minutes;
    int value;
  } cases[] = {
      {89, false, 89}, {90, true, 2}, {0.3, false, 1}, {149, true, 2}, {150, true, 3}, {89.5, false, 90},
  };
  const double speed = 1'000'000;
  for (const Case& c : cases) {
    const std::uint64_t total = 10'000'000'000ull;
    const auto t = time_left(speed, total - static_cast<std::uint64_t>(c.seconds_left * speed), total);
    ASSERT_TRUE(t.has_value()) << c.seconds_left;
    EXPECT_EQ(t->minutes, c.minutes) << c.seconds_left;
    EXPECT_EQ(t->value, c.value) << c.seconds_left;
  }
  EXPECT_FALSE(time_left(1000, 0, 100).has_value());        // too slow to say
  EXPECT_FALSE(time_left(50'000, 100, 100).has_value());    // nothing left
  EXPECT_FALSE(time_left(-5'000, 10, 100).has_value());
}

TEST(SpeedSamples, TrimmedToFourSecondsButNeverBelowTwo) {
  SpeedSamples s;
  add_speed_sample(s, 0.0, 0);
  add_speed_sample(s, 10.0, 1000);
  EXPECT_EQ(s.size(), 2u);  // old, but two are always kept
  add_speed_sample(s, 11.0, 3000);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s.front().first, 10.0);
  EXPECT_DOUBLE_EQ(speed_from_samples(s), 2000.0);
  add_speed_sample(s, 14.0, 9000);
  EXPECT_EQ(s.size(), 3u);  // 10.0 is exactly 4 s old: kept
  SpeedSamples close = {{1.0, 0}, {1.4, 1'000'000}};
  EXPECT_EQ(speed_from_samples(close), 0.0);
  EXPECT_EQ(speed_from_samples(SpeedSamples{{1.0, 5}}), 0.0);
}

class WelcomeStatusTest : public ::testing::Test {
 protected:
  SetupState s;
  void SetUp() override {
    s.shown.release_ready = true;
    s.shown.install_bytes = 1'000'000'000;
    s.free_bytes = 50'000'000'000;
  }
};

TEST_F(WelcomeStatusTest, Precedence) {
  EXPECT_EQ(welcome_status(s).line.id, TextId::ReleaseSummary);
  EXPECT_TRUE(welcome_status(s).summary);

  s.shown.release_ready = false;
  EXPECT_EQ(welcome_status(s).line.id, TextId::LookingForVersion);
  EXPECT_EQ(welcome_status(s).line.tone, Tone::Dim);
  EXPECT_FALSE(welcome_status(s).summary);
  s.shown.probe_error = "cannot reach updates.example";
  EXPECT_EQ(welcome_status(s).line.id, TextId::ServerUnreachable);
  EXPECT_EQ(welcome_status(s).line.tone, Tone::Amber);
  s.shown.no_release = true;
  EXPECT_EQ(welcome_status(s).line.id, TextId::NoWindowsRelease);
  s.folder_not_writable = true;
  EXPECT_EQ(welcome_status(s).line.id, TextId::FolderNotWritable);
  s.game_running = true;
  EXPECT_EQ(welcome_status(s).line.id, TextId::CloseGameFirst);
  EXPECT_FALSE(welcome_status(s).summary);
}

TEST_F(WelcomeStatusTest, FreeSpaceBoundary) {
  const std::uint64_t need = s.shown.install_bytes + 64ull * 1024 * 1024;
  s.free_bytes = need;
  EXPECT_EQ(welcome_status(s).line.id, TextId::ReleaseSummary);
  s.free_bytes = need - 1;
  EXPECT_EQ(welcome_status(s).line.id, TextId::NotEnoughSpace);
  EXPECT_FALSE(welcome_status(s).summary);
  s.installed_here = true;
  EXPECT_EQ(welcome_status(s).line.id, TextId::ReleaseSummary);
  s.installed_here = false;
  s.free_bytes = 0;  // unknown
  EXPECT_EQ(welcome_status(s).line.id, TextId::ReleaseSummary);
  s.free_bytes = 1;
  s.shown.install_bytes = UINT64_MAX - 10;  // no wrap-around into "enough"
  EXPECT_EQ(welcome_status(s).line.id, TextId::NotEnoughSpace);
}

TEST(MaintainPage, StatusAndButtons) {
  SetupState s;
  s.shown.probing = true;
  EXPECT_FALSE(maintain_status(s).has_value());
  EXPECT_FALSE(maintain_buttons(s).repair_reinstall);
  EXPECT_TRUE(maintain_buttons(s).play);
  s.shown.probing = false;
  s.shown.probe_error = "x";
  EXPECT_EQ(maintain_status(s), TextId::ServerUnreachable);
  s.shown.release_ready = true;
  EXPECT_FALSE(maintain_status(s).has_value());
  EXPECT_TRUE(maintain_buttons(s).repair_reinstall);
  s.game_running = true;
  EXPECT_EQ(maintain_status(s), TextId::CloseGameFirst);
  EXPECT_FALSE(maintain_buttons(s).repair_reinstall);
  EXPECT_FALSE(maintain_buttons(s).play);
}

TEST(CloseControl, DisabledOnlyWhileRemovingAndAfterDownloading) {
  struct Case {
    Page page;
    InstallPhase phase;
    bool enabled;
  } cases[] = {
      {Page::Welcome, InstallPhase::Shortcuts, true},     {Page::Progress, InstallPhase::Downloading, true},
      {Page::Progress, InstallPhase::Placing, false},     {Page::Progress, InstallPhase::Shortcuts, false},
      {Page::Removing, InstallPhase::Downloading, false}, {Page::Failed, InstallPhase::Placing, true},
  };
  for (const Case& c : cases) {
    SetupState s;
    s.page = c.page;
    s.shown.phase = c.phase;
    EXPECT_EQ(close_enabled(s), c.enabled) << static_cast<int>(c.page) << "/" << static_cast<int>(c.phase);
  }
}

TEST(ProgressPage, FractionBarAndStatus) {
  WorkerStatus w;
  EXPECT_EQ(progress_fraction(w), 0.0);  // no total yet
  EXPECT_EQ(bar_width(progress_fraction(w)), kMinBarWidth);
  w.total_bytes = 1000;
  w.done_bytes = 999;
  EXPECT_EQ(percent_of(progress_fraction(w)), 99);
  w.phase = InstallPhase::Placing;
  w.done_bytes = 3;
  EXPECT_EQ(percent_of(progress_fraction(w)), 100);
  EXPECT_EQ(bar_width(progress_fraction(w)), kBarWidth);
  EXPECT_EQ(progress_status(w).id, TextId::PhasePlacing);
  w.phase = static_cast<InstallPhase>(7);
  EXPECT_EQ(progress_status(w).id, TextId::PhaseShortcuts);
  w.retry_seconds = 5;
  EXPECT_EQ(progress_status(w).id, TextId::ConnectionLostRetry);
  EXPECT_EQ(progress_status(w).tone, Tone::Amber);
  WorkerStatus removal;
  EXPECT_EQ(removal_fraction(removal), 0.0);
  removal.total_bytes = 4;
  removal.done_bytes = 6;  // never more than full
  EXPECT_EQ(removal_fraction(removal), 1.0);
}

TEST(StateMessages, PageReactions) {
  WorkerStatus w;
  // Install finished.
  w.succeeded = true;
  auto r = react_to_state(Page::Progress, w, true);
  EXPECT_TRUE(r.join);
  EXPECT_EQ(r.next_page, Page::Done);
  w.succeeded = false;
  EXPECT_EQ(react_to_state(Page::Progress, w, true).next_page, Page::Failed);
  // Still running, or already joined: nothing.
  w.busy = true;
  EXPECT_FALSE(react_to_state(Page::Progress, w, true).join);
  w.busy = false;
  EXPECT_FALSE(react_to_state(Page::Progress, w, false).next_page.has_value());
  EXPECT_EQ(react_to_state(Page::Removing, w, true).next_page, Page::Removed);

  // Probe outcomes on the welcome and maintenance pages.
  WorkerStatus p;
  p.probing = true;
  EXPECT_FALSE(react_to_state(Page::Welcome, p, true).join);
  p.probing = false;
  EXPECT_FALSE(react_to_state(Page::Welcome, p, true).join);  // failed without a message: left alone
  p.probe_error = "cannot reach host";
  r = react_to_state(Page::Maintain, p, true);
  EXPECT_TRUE(r.join);
  EXPECT_TRUE(r.retry_probe_later);
  EXPECT_FALSE(r.next_page.has_value());
  p.probe_error.clear();
  p.no_release = true;
  r = react_to_state(Page::Welcome, p, true);
  EXPECT_TRUE(r.join);
  EXPECT_FALSE(r.retry_probe_later);
  EXPECT_FALSE(react_to_state(Page::Done, p, true).join);
}

TEST(HitTesting, LastRegionWinsEvenWhenDisabled) {
  const std::vector<HitRegion> regions = {
      {100, 0, 100, 44, ToggleLanguages, true},
      {150, 10, 20, 20, Primary, false},
      {788, 0, 46, 44, Minimize, true},
  };
  EXPECT_EQ(region_at(regions, 160, 20), 1);
  EXPECT_EQ(enabled_command_at(regions, 160, 20), 0);
  EXPECT_EQ(enabled_command_at(regions, 120, 20), ToggleLanguages);
  EXPECT_EQ(enabled_command_at(regions, 200, 20), 0);  // right edge is outside
  EXPECT_EQ(region_at(regions, 500, 500), -1);
  // Dragging: title strip left of the window buttons, except on enabled controls.
  EXPECT_TRUE(is_caption_point(regions, 50, 20));
  EXPECT_TRUE(is_caption_point(regions, 160, 20));  // a disabled control drags
  EXPECT_FALSE(is_caption_point(regions, 120, 20));
  EXPECT_FALSE(is_caption_point(regions, 50, 44));
  EXPECT_FALSE(is_caption_point(regions, 800, 20));
}

TEST(Placement, WindowAndEditControlPerDpi) {
  const WindowPlacement w96 = window_placement(96, 0, 0, 1920, 1040);
  EXPECT_EQ(w96.width, 880);
  EXPECT_EQ(w96.height, 540);
  EXPECT_EQ(w96.x, 520);
  EXPECT_EQ(w96.y, 250);
  const WindowPlacement w144 = window_placement(144, -1920, 0, 1000, 700);
  EXPECT_EQ(w144.width, 1320);
  EXPECT_EQ(w144.height, 810);
  EXPECT_EQ(w144.x, -1920 + (1000 - 1320) / 2);  // rounds toward zero
  EXPECT_EQ(w144.y, (700 - 810) / 2);
  const WindowPlacement e = edit_placement(1.5f);
  EXPECT_EQ(e.x, 264);
  EXPECT_EQ(e.y, 435);
  EXPECT_EQ(e.width, 606);
  EXPECT_EQ(e.height, 26);
  const WindowPlacement e1 = edit_placement(1.0f);
  EXPECT_EQ(e1.x, 176);
  EXPECT_EQ(e1.y, 290);
  EXPECT_EQ(e1.width, 404);
  EXPECT_EQ(e1.height, 17);
  EXPECT_EQ(edit_font_height(1.0f), -15);
  EXPECT_EQ(edit_font_height(1.5f), -23);
}

TEST(FolderField, TrimAndBrowseChoice) {
  EXPECT_EQ(trim_folder_text(L"D:\\Games\\ \\\\  "), L"D:\\Games");
  EXPECT_EQ(trim_folder_text(L"C:\\"), L"C:");
  EXPECT_EQ(trim_folder_text(L"  "), L"");
  EXPECT_TRUE(browse_appends_game_folder(L"Games", false));
  EXPECT_FALSE(browse_appends_game_folder(L"QUORVEX", false));
  EXPECT_FALSE(browse_appends_game_folder(L"quorvex", false));
  EXPECT_FALSE(browse_appends_game_folder(L"MyGame", true));
  EXPECT_TRUE(browse_appends_game_folder(L"Quorvex2", false));
}

TEST(ClosingCleanUp, RemovesOnlyAnUpdateFolderOfTheEngine) {
  EXPECT_TRUE(holds_only_engine_files({}));
  EXPECT_TRUE(holds_only_engine_files({L"staged", L"index.toml", L"index.toml.part", L"rollback"}));
  EXPECT_TRUE(holds_only_engine_files({L"Installed.toml.part", L"STAGED"}));
  EXPECT_FALSE(holds_only_engine_files({L"staged", L"notes.txt"}));
  EXPECT_FALSE(holds_only_engine_files({L"Windows10.0-KB5034441-x64.msu"}));
  EXPECT_FALSE(holds_only_engine_files({L".part"}));
}

TEST(FontSlots, BoldOnlyFamilyNeverTakesTheRegularSlot) {
  const FontFamilyInfo regular{L"Saira SemiCondensed", true};
  const FontFamilyInfo medium{L"Saira SemiCondensed Medium", true};
  const FontFamilyInfo semibold{L"Saira SemiCondensed SemiBold", true};
  const FontFamilyInfo bold{L"Saira SemiCondensed SemiCond", false};
  // Both enumeration orders of the two families of the third kind.
  for (const auto& families : {std::vector<FontFamilyInfo>{regular, medium, semibold, bold},
                               std::vector<FontFamilyInfo>{bold, semibold, medium, regular},
                               std::vector<FontFamilyInfo>{medium, regular, bold, semibold}}) {
    const auto slot = assign_font_slots(families);
    ASSERT_GE(slot[0], 0);
    EXPECT_EQ(families[slot[0]].name, regular.name);
    EXPECT_EQ(families[slot[1]].name, medium.name);
    EXPECT_EQ(families[slot[2]].name, semibold.name);
    EXPECT_EQ(families[slot[3]].name, bold.name);
  }
  // Only a bold-only family: it serves slot 0 too rather than leaving it empty.
  auto only_bold = assign_font_slots({bold});
  EXPECT_EQ(only_bold[0], 0);
  EXPECT_EQ(only_bold[1], -1);
  // No bold face: slot 3 shares slot 0.
  auto no_bold = assign_font_slots({regular, medium});
  EXPECT_EQ(no_bold[3], no_bold[0]);
  EXPECT_EQ(assign_font_slots({})[0], -1);
}

TEST(ScreenshotPlan, SixtySixDistinctFilesAndCumulativeSetup) {
  std::set<std::string> names;
  for (const auto& pass : screenshot_passes())
    for (const auto& row : screenshot_rows()) names.insert(screenshot_file_name(row, pass));
  EXPECT_EQ(names.size(), 66u);
  EXPECT_TRUE(names.count("4-progress-retry-pt@1.5x.png"));
  EXPECT_TRUE(names.count("1-welcome.png"));
  EXPECT_TRUE(names.count("11-confirm-clean-es.png"));
  EXPECT_EQ(screenshot_width(1.5f), 1320);
  EXPECT_EQ(screenshot_height(1.5f), 810);

  // Every pass ends with release_ready true and no countdown, so each pass's
  // first picture equals the first pass's.
  SetupState s;
  set_screenshot_sample_data(s);
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& row : screenshot_rows()) {
      prepare_screenshot_row(s, row);
      if (std::string(row.stem) == "2-welcome-probing") {
        EXPECT_FALSE(s.shown.release_ready);
      }
      if (std::string(row.stem) == "4-progress-retry") {
        EXPECT_EQ(s.shown.retry_seconds, 5);
      }
      if (std::string(row.stem) == "6-failed") {
        EXPECT_FALSE(s.shown.error.empty());
      }
      if (std::string(row.stem) == "7-uninstall") {
        EXPECT_TRUE(s.shown.error.empty());
      }
      if (std::string(row.stem) == "9-languages") {
        EXPECT_TRUE(s.language_menu_open);
      }
      if (std::string(row.stem) == "10-maintain") {
        EXPECT_FALSE(s.language_menu_open);
      }
      EXPECT_EQ(s.page, row.page);
    }
    EXPECT_TRUE(s.shown.release_ready);
    EXPECT_EQ(s.shown.retry_seconds, 0);
  }
}

}  // namespace
}  // namespace qx::setup
