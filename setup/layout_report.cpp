// The painter's layout report: its checks, and its one-line-per-item text.
#include "setup/layout_report.h"

#include <cstdio>

namespace qx::setup {
namespace {

// True when inner lies inside outer, each edge allowed to pass outer's by the slack; a negative
// slack demands that much margin inside instead.
bool within(const RectF& inner, const RectF& outer, float slack_x, float slack_y) {
  return inner.x >= outer.x - slack_x && inner.y >= outer.y - slack_y &&
         inner.x + inner.w <= outer.x + outer.w + slack_x && inner.y + inner.h <= outer.y + outer.h + slack_y;
}

// Closer than the gap on both axes (with gap 0: overlapping).
bool touching(const RectF& a, const RectF& b, float gap) {
  // With gap 0, g is -0.05, so rectangles that merely share an edge are not touching; with
  // kShapeGap, g is 1.95, so anything nearer than that on both axes is.
  const float g = gap - kLayoutSlack;
  return a.x < b.x + b.w + g && b.x < a.x + a.w + g && a.y < b.y + b.h + g && b.y < a.y + a.h + g;
}

// Texts are judged by what they measured, shapes by their own rectangle.
RectF area_of(const LayoutItem& item) { return item.kind == LayoutKind::Text ? item.extent : item.box; }

std::string quoted(const LayoutItem& item) {
  std::string t = item.text.size() > 40 ? item.text.substr(0, 40) + "..." : item.text;
  return (item.kind == LayoutKind::Text ? "text '" : "shape '") + t + "'";
}

std::string rect_text(const RectF& r) {
  char buf[96];
  // Two decimals, so a rectangle read back from the report differs from the painted one by up to
  // 0.005 per number.
  std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f %.2f", r.x, r.y, r.w, r.h);
  return buf;
}

bool parse_rect(const std::string& field, RectF& r) {
  return std::sscanf(field.c_str(), "%f %f %f %f", &r.x, &r.y, &r.w, &r.h) == 4;
}

}  // namespace

std::vector<std::string> layout_faults(const std::vector<LayoutItem>& items) {
  std::vector<std::string> faults;
  const RectF canvas = {0, 0, kCanvasWidth, kCanvasHeight};
  for (std::size_t i = 0; i < items.size(); ++i) {
    const LayoutItem& a = items[i];
    if (a.kind == LayoutKind::Text) {
      if (!within(a.extent, a.box, kLayoutSlack, kLayoutSlack)) faults.push_back(quoted(a) + " is cut by its box");
      // A label must fit its shape with kLabelPadding free on each side: slack_x is 0.05 - 4 =
      // -3.95; a container index outside the list skips this check.
      if (a.container >= 0 && static_cast<std::size_t>(a.container) < items.size() &&
          !within(a.extent, items[a.container].box, kLayoutSlack - kLabelPadding, kLayoutSlack))
        faults.push_back(quoted(a) + " does not fit in " + quoted(items[a.container]));
    }
    // The window allows no slack at all.
    if (!within(area_of(a), canvas, 0, 0)) faults.push_back(quoted(a) + " leaves the window");
    // Each unordered pair is compared once.
    for (std::size_t j = i + 1; j < items.size(); ++j) {
      const LayoutItem& b = items[j];
      // Popup items are compared only with other popup items, page items only with page items.
      if (a.popup != b.popup) continue;
      // A label is never faulted for lying inside its own shape.
      if (a.container == static_cast<int>(j) || b.container == static_cast<int>(i)) continue;
      const bool both_texts = a.kind == LayoutKind::Text && b.kind == LayoutKind::Text;
      if (touching(area_of(a), area_of(b), both_texts ? 0 : kShapeGap))
        faults.push_back(quoted(a) + " touches " + quoted(b));
    }
  }
  return faults;
}

std::string layout_report_line(const std::string& stem, const LayoutItem& item) {
  std::string text = item.text;
  // Tabs and line breaks would split the field or the line, so they become spaces.
  for (char& ch : text)
    if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
  return stem + "\t" + std::to_string(static_cast<int>(item.kind)) + "\t" + std::to_string(item.container) + "\t" +
         (item.popup ? "1" : "0") + "\t" + rect_text(item.box) + "\t" + rect_text(item.extent) + "\t" + text;
}

bool parse_layout_report(const std::string& report,
                         std::vector<std::pair<std::string, std::vector<LayoutItem>>>& pages, std::string& error) {
  // On a malformed line, pages keeps whatever was parsed before it.
  pages.clear();
  std::size_t start = 0;
  int line_number = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(start, end - start);
    start = end + 1;
    ++line_number;
    // Empty lines, such as the one after a final line feed, are skipped but still counted, so
    // error numbers match the report's lines.
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::size_t from = 0;
    // At most six tabs split the line; everything after the sixth, tabs included, becomes the
    // text.
    for (int k = 0; k < 6; ++k) {
      const std::size_t tab = line.find('\t', from);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    fields.push_back(line.substr(from));
    LayoutItem item;
    int kind = -1, popup = -1;
    // kind must be 0 or 1; popup may be any integer, and only 1 reads as true.
    if (fields.size() != 7 || std::sscanf(fields[1].c_str(), "%d", &kind) != 1 || (kind != 0 && kind != 1) ||
        std::sscanf(fields[2].c_str(), "%d", &item.container) != 1 ||
        std::sscanf(fields[3].c_str(), "%d", &popup) != 1 || !parse_rect(fields[4], item.box) ||
        !parse_rect(fields[5], item.extent)) {
      error = "malformed layout line " + std::to_string(line_number);
      return false;
    }
    item.kind = static_cast<LayoutKind>(kind);
    item.popup = popup == 1;
    item.text = fields[6];
    // Consecutive lines with one stem form one page; a stem that returns after another starts a
    // new entry.
    if (pages.empty() || pages.back().first != fields[0]) pages.emplace_back(fields[0], std::vector<LayoutItem>{});
    pages.back().second.push_back(std::move(item));
  }
  return true;
}

}  // namespace qx::setup
