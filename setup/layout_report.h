// The layout the painter reports while it draws (screenshot mode writes it
// beside the pictures), its text form, and the checks made on it.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "setup/window_placement.h"

namespace qx::setup {

enum class LayoutKind : int { Text = 0, Shape = 1 };
struct LayoutItem {
  LayoutKind kind = LayoutKind::Text;
  RectF box{};         // the room given: a paragraph's rectangle, a shape's own rectangle
  RectF extent{};      // what a text takes as measured: its lines' box
  int container = -1;  // index of the shape a text belongs in (a button's label), else -1
  bool popup = false;  // drawn over the page (the language menu): not compared with the page
  std::string text;    // UTF-8, for messages
};
// A text or shape keeps this far from every shape, in DIPs. Texts' line
// boxes hold the font's whole ascent and descent, so two of them may meet
// but not overlap.
constexpr float kShapeGap = 2;
// A label keeps this much of its shape free on the left and right.
constexpr float kLabelPadding = 4;
// Measuring noise allowed when a text fills its box exactly.
constexpr float kLayoutSlack = 0.05f;
// The checks' findings: a text that does not fit the room it was given, or
// anything touching anything else.
std::vector<std::string> layout_faults(const std::vector<LayoutItem>& items);

// One report line: "stem<TAB>kind<TAB>container<TAB>popup<TAB>box<TAB>extent<TAB>text",
// rectangles as four numbers separated by spaces.
std::string layout_report_line(const std::string& stem, const LayoutItem& item);
// Every item of a report by the stem it belongs to, in order; false on a
// malformed line.
bool parse_layout_report(const std::string& report,
                         std::vector<std::pair<std::string, std::vector<LayoutItem>>>& pages, std::string& error);

}  // namespace qx::setup
