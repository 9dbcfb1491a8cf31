// The report for a terminal.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "report/bucket_choice.h"
#include "report/report_render.h"
#include "report/report_time.h"

namespace lgvcli::report {
namespace {

// Eighths of a block: a bar of n/8 cells ends in one of these.
constexpr const char* kEighths[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};

std::string Bar(uint64_t value, uint64_t max, size_t cells) {
  if (max == 0 || cells == 0) return std::string();
  // Counts in eighths of a cell, rounded to the nearest: 1 of 3 over 4 cells gives (32 + 1) / 3 =
  // 11, one full block and three eighths. As long as value is at most max, the bar fits its cells.
  const uint64_t eighths = (value * cells * 8 + max / 2) / max;
  std::string bar;
  for (uint64_t k = 0; k < eighths / 8; ++k) bar += "█";
  bar += kEighths[eighths % 8];
  if (bar.empty() && value > 0) bar = kEighths[1];  // a row with records never looks empty
  return bar;
}

std::string Span(const ReportFigures& f, bool utc) {
  std::string text = fmt::format("report of database {}: {} records", f.database, f.records);
  if (f.records > 0 && f.hasTimeField) {
    text += fmt::format(", {} to {} ({})", ShownTime(f.first, utc, true), ShownTime(f.last, utc, true), f.zone);
  }
  std::string asked;
  // 0 and UINT64_MAX are the open ends of the window; with both open and no filter, the "asked"
  // line is dropped.
  if (f.askedSince != 0) asked += " since " + ShownTime(f.askedSince, utc);
  if (f.askedUntil != UINT64_MAX) asked += " until " + ShownTime(f.askedUntil, utc);
  for (const std::string& w : f.filters) asked += " where " + w;
  if (!asked.empty()) text += "\n  asked:" + asked;
  if (!f.missing.empty()) text += fmt::format("\n  data is missing: {} entries at the end", f.missing.size());
  return text + "\n";
}

std::string Categories(const ReportFigures& f) {
  if (f.categoryField.empty() || f.categories.empty()) return std::string();
  std::string text = fmt::format("\nby {}:\n", f.categoryField);
  // The longest name is found first so that the counts line up in one column.
  size_t width = 0;
  for (const NamedCount& c : f.categories) width = std::max(width, c.name.size());
  for (const NamedCount& c : f.categories) text += fmt::format("  {:<{}}  {:>10}\n", c.name, width, c.records);
  return text;
}

std::string Tops(const ReportFigures& f) {
  std::string text;
  for (const TopList& t : f.tops) {
    // A field that counted nothing gets no heading.
    if (t.entries.empty()) continue;
    text += fmt::format("\ntop {} ({} records with one{}):\n", t.title, t.counted,
                        t.undercount > 0 ? fmt::format("; counts may be low by up to {}", t.undercount) : "");
    for (const NamedCount& e : t.entries) text += fmt::format("  {:>10}  {}\n", e.records, e.name);
  }
  return text;
}

std::string Timeline(const ReportFigures& f, const TextStyle& style) {
  if (f.timeline.empty()) return std::string();
  uint64_t max = 0;
  // The busiest row sets the scale and fills the full width; if all rows are 0, Bar returns
  // nothing.
  for (const TimelineRow& r : f.timeline) max = std::max(max, r.records);
  const size_t label = RowLabel(f.timeline.front().start, f.bucketWidth, style.utc).size();
  const size_t number = std::to_string(max).size();
  // With 80 columns, a label of 16 and numbers of 4 digits, 56 cells remain; with the two spaces
  // between, a line takes 78. The comparison keeps the unsigned subtraction from wrapping, and a
  // narrow terminal gets 10 cells even if lines then run over.
  const size_t cells = style.width > label + number + 4 ? style.width - label - number - 4 : 10;
  std::string text = fmt::format("\nrecords per {} ({}):\n", BucketWidthName(f.bucketWidth), f.zone);
  for (const TimelineRow& r : f.timeline) {
    text += fmt::format("{} {:>{}} {}\n", RowLabel(r.start, f.bucketWidth, style.utc), r.records, number,
                        Bar(r.records, max, cells));
  }
  return text;
}

std::string Missing(const ReportFigures& f, bool utc) {
  if (f.missing.empty()) return "\nmissing data: none found\n";
  std::string text = "\nmissing data:\n";
  for (const MissingEntry& m : f.missing) {
    std::string segments;
    // Segment 0 stands for an entry tied to no segment.
    if (m.firstSegment != 0) {
      segments = m.firstSegment == m.lastSegment ? fmt::format(" segment {}", m.firstSegment)
                                                 : fmt::format(" segments {}-{}", m.firstSegment, m.lastSegment);
    }
    std::string when;
    // One known end is enough to print the span; ShownTime gives "-" for the other.
    if (m.from != 0 || m.to != 0) when = fmt::format(", {} to {}", ShownTime(m.from, utc), ShownTime(m.to, utc));
    // Entries made from category counts carry a number of records; the other kinds are described
    // by their detail text.
    if (m.kind == MissingEntry::Kind::kRecords) {
      text += fmt::format("  {} records: {}{}\n", m.what, m.records, when);
    } else {
      text += fmt::format("  {}{}{}: {}\n", m.what, segments, when, m.detail);
    }
  }
  return text;
}

}  // namespace

// Missing stays last because the heading from Span refers to the entries "at the end".
std::string RenderText(const ReportFigures& f, const TextStyle& style) {
  return Span(f, style.utc) + Categories(f) + Tops(f) + Timeline(f, style) + Missing(f, style.utc);
}

}  // namespace lgvcli::report
