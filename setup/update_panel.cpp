/*
 * Turns a PanelStatus into what the panel shows: the line of text, how full the bar is, whether a
 * sheen runs and whether the line is amber. panel_shots gives the fixed statuses that screenshot
 * mode paints, one per step.
 */
#include "setup/update_panel.h"

#include <algorithm>

namespace qx::setup {

PanelView panel_view(const PanelStatus& s) {
  switch (s.step) {
    case PanelStep::Waiting:
      return {TextId::UpdateWaitingForGame, 0, true, false};
    case PanelStep::Downloading: {
      // done is clamped to total, so the bar never passes nine tenths while downloading. A total
      // of zero gives an empty bar with the sheen. The screenshot's 6,200,000 of 10,000,000 gives
      // 0.62, so 0.558 of the bar.
      const double f = s.total == 0 ? 0 : static_cast<double>(std::min(s.done, s.total)) / static_cast<double>(s.total);
      // The download is the first nine tenths; placing the files the rest.
      return {TextId::UpdateDownloading, 0.9 * f, s.total == 0, false};
    }
    case PanelStep::Placing:
      return {TextId::PhasePlacing, 0.9, true, false};
    case PanelStep::Starting:
      return {TextId::UpdateStartingGame, 1.0, false, false};
    case PanelStep::Failed:
      return {TextId::UpdateFailedKeepsGame, 1.0, false, true};
  }
  return {};
}

const std::vector<PanelShot>& panel_shots() {
  static const std::vector<PanelShot> shots = {
      {"panel-waiting", {PanelStep::Waiting, 0, 0}},
      {"panel-downloading", {PanelStep::Downloading, 6'200'000, 10'000'000}},
      {"panel-placing", {PanelStep::Placing, 0, 0}},
      {"panel-starting", {PanelStep::Starting, 0, 0}},
      {"panel-failed", {PanelStep::Failed, 0, 0}},
  };
  return shots;
}

}  // namespace qx::setup
