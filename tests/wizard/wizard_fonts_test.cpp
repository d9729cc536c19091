// The embedded resources as the program loads them: every font slot draws
// visible text with the family it should have (the Bold face, which ships as
// a family of its own without a regular style, never takes the regular slot),
// and the wordmark and the icon keep their alpha.
#include <gtest/gtest.h>

#include "setup/canvas.h"
#include "setup/font_slots.h"
#include "setup/modes.h"
#include "wizard_images.h"

namespace qx::setup {
namespace {

namespace gp = Gdiplus;

class EmbeddedResources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::start_gdiplus();
    load_embedded_resources(GetModuleHandleW(nullptr));
  }
  static void TearDownTestSuite() { release_embedded_resources(); }

  // Lit pixels of "Quorvex" drawn in white on black with a slot's font.
  static int lit_pixels(int slot) {
    gp::Bitmap bmp(240, 60, PixelFormat32bppARGB);
    gp::Graphics g(&bmp);
    g.Clear(gp::Color(0xFF000000));
    g.SetTextRenderingHint(gp::TextRenderingHintAntiAliasGridFit);
    Canvas c{&g};
    draw_text(c, L"Quorvex \u00BF\u00E7\u00E3\u2026", font(slot, 28), palette::white, 10, 10, AlignLeft, 0);
    EXPECT_EQ(c.last_status, gp::Ok) << "slot " << slot;
    int lit = 0;
    for (UINT y = 0; y < bmp.GetHeight(); ++y)
      for (UINT x = 0; x < bmp.GetWidth(); ++x) {
        gp::Color px;
        bmp.GetPixel(x, y, &px);
        lit += px.GetG() > 128;
      }
    return lit;
  }
};

TEST_F(EmbeddedResources, EverySlotHasItsFamilyAndDrawsVisibleText) {
  EXPECT_EQ(slot_family_name(SlotRegular), L"Saira SemiCondensed");
  EXPECT_EQ(slot_family_name(SlotMedium), L"Saira SemiCondensed Medium");
  EXPECT_EQ(slot_family_name(SlotSemiBold), L"Saira SemiCondensed SemiBold");
  EXPECT_EQ(slot_family_name(SlotBold), L"Saira SemiCondensed SemiCond");
  int lit[kFontSlots];
  for (int slot = 0; slot < kFontSlots; ++slot) {
    lit[slot] = lit_pixels(slot);
    EXPECT_GT(lit[slot], 300) << "slot " << slot;
  }
  // Heavier weights cover more pixels.
  EXPECT_LT(lit[SlotRegular], lit[SlotBold]);
  EXPECT_LT(lit[SlotMedium], lit[SlotSemiBold]);
}

TEST_F(EmbeddedResources, WordmarkAndIconKeepTheirAlpha) {
  gp::Bitmap* mark = wordmark_image();
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->GetWidth(), 1400u);
  EXPECT_EQ(mark->GetHeight(), 156u);
  gp::Color px;
  mark->GetPixel(2, 2, &px);
  EXPECT_EQ(px.GetA(), 0);

  gp::Bitmap* icon = icon_image();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->GetWidth(), 64u);
  icon->GetPixel(0, 0, &px);
  EXPECT_EQ(px.GetA(), 0) << "rounded corner is transparent";
  icon->GetPixel(32, 5, &px);
  EXPECT_EQ(px.GetA(), 255);
  EXPECT_GT(px.GetR(), 150);  // the accent tile
}

}  // namespace
}  // namespace qx::setup
