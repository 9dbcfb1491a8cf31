// The report as one self-contained HTML page: inline style and SVG, no
// script, nothing fetched. Every text that comes from the records (names,
// filters, database names) goes through Escape. Colours are the Okabe-Ito
// set, told apart with the common colour-blind forms; each series also has
// its name in a legend and its numbers in a table, so a page printed in grey
// still reads.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "report/bucket_choice.h"
#include "report/report_render.h"
#include "report/report_time.h"

namespace lgvcli::report {
namespace {

// Okabe and Ito's colour-blind-safe set, then two of Tol's (wine, teal), so
// that every kind of a watch database (ten) has a colour of its own.
constexpr const char* kColours[] = {"#0072B2", "#E69F00", "#009E73", "#D55E00", "#CC79A7", "#56B4E9",
                                    "#F0E442", "#000000", "#999999", "#882255", "#44AA99"};
// Taken from the array, so a colour added to it needs no second edit. There are 11 now.
constexpr size_t kColourCount = sizeof kColours / sizeof kColours[0];

// Joined into the page by plain concatenation, not through fmt::format, which would need each
// brace doubled. The functions below use the class names n, sw, span, none and warn, so a rename
// has to be made in both places.
constexpr const char* kStyle = R"(
body{font-family:sans-serif;margin:1.5em;color:#111;background:#fff;max-width:1000px}
h1{font-size:1.4em;margin-bottom:.2em}h2{font-size:1.1em;margin-top:1.4em;border-bottom:1px solid #ccc}
table{border-collapse:collapse;margin:.4em 0}td,th{padding:.15em .6em;text-align:left;border-bottom:1px solid #eee}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}.sw{display:inline-block;width:.9em;height:.9em;
border:1px solid #333;vertical-align:middle;margin-right:.3em}.span{color:#333}.none{color:#555}
svg text{font-family:sans-serif;font-size:11px;fill:#111}.warn{color:#8B0000;font-weight:bold}
@media print{body{margin:0;max-width:none}details{display:block}}
)";

// Works byte by byte: the five characters are ASCII, so the bytes of a multi-byte UTF-8 character
// pass unchanged. Both kinds of quote are replaced, so the result fits inside an attribute as well
// as between tags. Apply it once per text, on output: a second pass would turn "&lt;" into
// "&amp;lt;".
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Past the last colour the set starts again: k = 11 gets the colour of k = 0. Categories and
// TimelineSvg both pass the category's index, which is what makes a legend swatch match its blocks
// in the columns.
const char* Colour(size_t k) { return kColours[k % kColourCount]; }

std::string Heading(const ReportFigures& f, bool utc) {
  std::string text = fmt::format("<h1>Database {}</h1>\n<p class=\"span\">", Escape(f.database));
  // The two times mean something only when records were counted and the layout has a time field.
  // Otherwise the paragraph starts with the count.
  if (f.records > 0 && f.hasTimeField) {
    text += fmt::format(
        "From <time data-figure=\"first\" datetime=\"{}\">{}</time> to <time data-figure=\"last\" "
        "datetime=\"{}\">{}</time> ({}). ",
        IsoTime(f.first), ShownTime(f.first, utc, true), IsoTime(f.last), ShownTime(f.last, utc, true), Escape(f.zone));
  }
  text += fmt::format("<b data-figure=\"events\">{}</b> records.", f.records);
  // Gathered raw and escaped once as a whole below. Each part brings its own leading space, so the
  // parts can follow "Filter:" in any combination.
  std::string asked;
  if (f.askedSince != 0) asked += " since " + ShownTime(f.askedSince, utc);
  if (f.askedUntil != UINT64_MAX) asked += " until " + ShownTime(f.askedUntil, utc);
  for (const std::string& w : f.filters) asked += " where " + w;
  text += asked.empty() ? " Filter: none (every record)."
                        : " Filter:<span data-figure=\"filter\">" + Escape(asked) + "</span>.";
  // The number is that of the table's entries, not of records: one unread entry for 500 lost
  // records counts as 1.
  text += f.missing.empty()
              ? " Nothing says data is missing."
              : fmt::format(" <span class=\"warn\">Data is missing: {} entries, see below.</span>", f.missing.size());
  return text + "</p>\n";
}

std::string Categories(const ReportFigures& f) {
  if (f.categories.empty()) return std::string();
  std::string text = fmt::format("<h2>Records by {}</h2>\n<table><tr><th>{}</th><th class=\"n\">records</th></tr>\n",
                                 Escape(f.categoryField), Escape(f.categoryField));
  // Row k takes Colour(k), and byCategory[k] of a timeline row belongs to the same category.
  // Reordering the rows here alone would give the legend the wrong colours.
  for (size_t k = 0; k < f.categories.size(); ++k) {
    const NamedCount& c = f.categories[k];
    text += fmt::format(
        "<tr><td><span class=\"sw\" style=\"background:{}\"></span>{}</td>"
        "<td class=\"n\" data-category=\"{}\">{}</td></tr>\n",
        Colour(k), Escape(c.name), Escape(c.name), c.records);
  }
  return text + "</table>\n";
}

// Rows as stacked columns, one colour per category, oldest at the left.
std::string TimelineSvg(const ReportFigures& f, bool utc) {
  // 960 - 56 - 10 leaves 894 pixels across for the columns, and 240 - 40 - 10 leaves 190 for the
  // tallest. SVG's y grows downwards, so zero records lie at y = 200 and the largest row reaches
  // up to about y = 10.
  const double width = 960, height = 240, left = 56, bottom = 40, top = 10;
  // Starts at 1 so that rows without a single record do not make the scale divide by zero.
  uint64_t max = 1;
  for (const TimelineRow& r : f.timeline) max = std::max(max, r.records);
  // 60 rows give columns of 14.9 pixels. A label then goes to one column in 11: 150 / 14.9 is cut
  // to 10, plus 1.
  const double column = (width - left - 10) / double(f.timeline.size());
  const double scale = (height - bottom - top) / double(max);
  std::string svg = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" role=\"img\" "
      "aria-label=\"records per {}\" viewBox=\"0 0 {} {}\">\n",
      width, height, BucketWidthName(f.bucketWidth), width, height);
  // Argument {2} is the baseline, y = 200: the foot of the vertical axis, both ends of the
  // horizontal one, and the place of the "0" label.
  svg += fmt::format(
      "<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"#333\"/><line x1=\"{0}\" y1=\"{2}\" "
      "x2=\"{3}\" y2=\"{2}\" stroke=\"#333\"/>\n<text x=\"{4}\" y=\"{5}\" text-anchor=\"end\">{6}</text>"
      "<text x=\"{4}\" y=\"{2}\" text-anchor=\"end\">0</text>\n",
      left, top, height - bottom, width - 10, left - 4, top + 10, max);
  // A label is about 150 pixels wide: one every so many columns, never overlapping.
  const size_t labelEvery = std::max<size_t>(1, size_t(150.0 / column) + 1);
  for (size_t r = 0; r < f.timeline.size(); ++r) {
    const TimelineRow& row = f.timeline[r];
    const double x = left + column * double(r);
    double y = height - bottom;
    // Without categories the row is drawn as one block from its total, in the first colour.
    const size_t series = row.byCategory.empty() ? 1 : row.byCategory.size();
    for (size_t k = 0; k < series; ++k) {
      const uint64_t n = row.byCategory.empty() ? row.records : row.byCategory[k];
      if (n == 0) continue;
      // At least one pixel high, or 10 records beside a maximum of 1,000,000 would come out at
      // 0.0019 and vanish. A column with several tiny categories can therefore stand a little
      // higher than its total alone would give.
      const double h = std::max(1.0, double(n) * scale);
      // A rect is placed by its top edge, so y moves up before the block is drawn. The first
      // category with records sits on the baseline and later ones stack on top.
      y -= h;
      // k indexes byCategory and categories alike, so a row must not hold more counts than there
      // are categories. One pixel of the column stays free as a gap, unless the block would become
      // narrower than a pixel.
      svg += fmt::format(
          "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"{}\" stroke=\"#333\" "
          "stroke-width=\"0.4\"><title>{} {}: {}</title></rect>\n",
          x, y, std::max(1.0, column - 1), h, Colour(k), RowLabel(row.start, f.bucketWidth, utc),
          row.byCategory.empty() ? "records" : Escape(f.categories[k].name), n);
    }
    // The second test drops a label that could run past the right edge: with 60 rows, the one for
    // row 55 would start at 875.5 and need room up to 1025.5.
    if (r % labelEvery == 0 && x + 150 <= width) {
      svg += fmt::format("<text x=\"{:.1f}\" y=\"{}\" >{}</text>\n", x, height - bottom + 14,
                         RowLabel(row.start, f.bucketWidth, utc));
    }
  }
  return svg + "</svg>\n";
}

std::string Timeline(const ReportFigures& f, bool utc) {
  // Besides omitting an empty section, this keeps TimelineSvg from dividing by a row count of
  // zero.
  if (f.timeline.empty()) return std::string();
  std::string text = fmt::format("<h2>Records per {} ({})</h2>\n", BucketWidthName(f.bucketWidth), Escape(f.zone));
  text += TimelineSvg(f, utc);
  text += "<details><summary>The rows as numbers</summary>\n<table><tr><th>start</th><th class=\"n\">records</th>";
  // The header cells follow categories and the number cells below follow byCategory, so the
  // columns line up only while both have the same order and length.
  for (const NamedCount& c : f.categories) text += "<th class=\"n\">" + Escape(c.name) + "</th>";
  text += "</tr>\n";
  for (const TimelineRow& r : f.timeline) {
    text += fmt::format("<tr data-row=\"{}\"><td>{}</td><td class=\"n\" data-figure=\"row-events\">{}</td>",
                        IsoTime(r.start), RowLabel(r.start, f.bucketWidth, utc), r.records);
    for (uint64_t n : r.byCategory) text += fmt::format("<td class=\"n\">{}</td>", n);
    text += "</tr>\n";
  }
  return text + "</table></details>\n";
}

// One horizontal bar per value, its count and its name beside it.
std::string TopBars(const TopList& t) {
  const double width = 960, barArea = 360, rowHeight = 18;
  uint64_t max = 1;
  // Searched for rather than taken from the first entry, so the bars stay within barArea whatever
  // order the entries come in.
  for (const NamedCount& e : t.entries) max = std::max(max, e.records);
  const double height = rowHeight * double(t.entries.size()) + 4;
  std::string svg = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" role=\"img\" "
      "aria-label=\"top {}\" viewBox=\"0 0 {} {}\">\n",
      width, height, Escape(t.title), width, height);
  for (size_t k = 0; k < t.entries.size(); ++k) {
    const NamedCount& e = t.entries[k];
    const double y = rowHeight * double(k) + 2;
    // With a maximum of 100 records, an entry of 25 gets 360 * 25 / 100 = 90 pixels. A tiny count
    // still shows as one pixel.
    const double w = std::max(1.0, barArea * double(e.records) / double(max));
    // Names start at the fixed x = 366, not at the end of their bar, so they form a column. The
    // first bar spans y = 2 to 16 with its text baseline at 14; each further entry lies 18 lower.
    svg += fmt::format(
        "<rect x=\"0\" y=\"{:.0f}\" width=\"{:.1f}\" height=\"{:.0f}\" fill=\"#0072B2\"/>"
        "<text x=\"{:.0f}\" y=\"{:.0f}\"><tspan data-top=\"{}\" data-events=\"{}\">{}</tspan> {}</text>\n",
        y, w, rowHeight - 4, barArea + 6, y + rowHeight - 6, Escape(t.key), e.records, e.records, Escape(e.name));
  }
  return svg + "</svg>\n";
}

std::string Tops(const ReportFigures& f) {
  std::string text;
  for (const TopList& t : f.tops) {
    if (t.entries.empty()) continue;
    // The count covers records whose value did not make the list too, so it can exceed the sum of
    // the bars.
    text += fmt::format("<h2>Top {}</h2>\n<p class=\"none\">{} records with one", Escape(t.title), t.counted);
    if (t.undercount > 0) text += fmt::format("; counts may be low by up to {}", t.undercount);
    text += ".</p>\n" + TopBars(t);
  }
  return text;
}

std::string Missing(const ReportFigures& f, bool utc) {
  std::string text = "<h2>Missing data</h2>\n";
  // Unlike the other sections this one appears even when empty, so a reader can tell that nothing
  // was found from not being told.
  if (f.missing.empty()) return text + "<p class=\"none\" data-figure=\"missing-none\">None found.</p>\n";
  text +=
      "<table><tr><th>what</th><th>segments</th><th>from</th><th>to</th><th class=\"n\">records</th>"
      "<th>detail</th></tr>\n";
  for (const MissingEntry& m : f.missing) {
    // Segment 0 stands for no segment and shows as "-"; 7 to 7 shows as "7", and 7 to 9 as "7-9".
    const std::string segments = m.firstSegment == 0 ? std::string("-")
                                 : m.firstSegment == m.lastSegment
                                     ? std::to_string(m.firstSegment)
                                     : fmt::format("{}-{}", m.firstSegment, m.lastSegment);
    // The other kinds carry no record count, so they show "-" rather than a 0 that would read as
    // nothing lost.
    const bool counted = m.kind == MissingEntry::Kind::kRecords || m.kind == MissingEntry::Kind::kSetAside ||
                         m.kind == MissingEntry::Kind::kUnread;
    text += fmt::format(
        "<tr data-missing=\"{}\"><td class=\"warn\">{}</td><td>{}</td><td>{}</td><td>{}</td>"
        "<td class=\"n\">{}</td><td>{}</td></tr>\n",
        Escape(m.what), Escape(m.what), segments, ShownTime(m.from, utc), ShownTime(m.to, utc),
        counted ? std::to_string(m.records) : std::string("-"), Escape(m.detail));
  }
  return text + "</table>\n";
}

}  // namespace

// Database names go in raw while the title is built, and the whole title is escaped at the end.
// Each report becomes a section of its own, and an empty list still gives a complete page.
std::string RenderHtml(const std::vector<ReportFigures>& reports, bool utc) {
  std::string title = "Logvane report";
  for (const ReportFigures& f : reports) title += " " + f.database;
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + Escape(title) +
                     "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  if (reports.empty()) page += "<p>No database.</p>\n";
  for (const ReportFigures& f : reports) {
    page += "<section data-database=\"" + Escape(f.database) + "\">\n";
    // What was lost comes before the top lists: the first thing to know about the figures.
    page += Heading(f, utc) + Categories(f) + Timeline(f, utc) + Missing(f, utc) + Tops(f);
    page += "</section>\n";
  }
  return page + "</body>\n</html>\n";
}

}  // namespace lgvcli::report
