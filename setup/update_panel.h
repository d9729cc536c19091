// The small window of `--apply --window`: what it says and how full its bar
// is at each step, in the wizard's look. Pure, so the steps are tested
// natively; update_panel_win.cpp draws it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "setup/texts.h"

namespace qx::setup {

// The panel's size in device-independent pixels.
inline constexpr float kPanelWidth = 440;
inline constexpr float kPanelHeight = 170;

enum class PanelStep { Waiting, Downloading, Placing, Starting, Failed };

struct PanelStatus {
  PanelStep step = PanelStep::Waiting;
  std::uint64_t done = 0;  // bytes downloaded so far
  std::uint64_t total = 0;
};

struct PanelView {
  TextId line = TextId::UpdateWaitingForGame;
  double fraction = 0;  // of the bar, 0 to 1
  bool moving = false;  // no measure of progress: a moving sheen instead
  bool failed = false;  // the line in amber
};

PanelView panel_view(const PanelStatus& status);

// The states screenshot mode renders, each under its own stem.
struct PanelShot {
  const char* stem;
  PanelStatus status;
};
const std::vector<PanelShot>& panel_shots();

}  // namespace qx::setup
