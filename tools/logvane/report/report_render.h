// The three forms of a report. Each takes the figures of one database (the
// page takes every database's) and returns the whole text; nothing here
// reads files or prints.
#pragma once

#include <string>
#include <vector>

#include "report/report_figures.h"

namespace lgvcli::report {

struct TextStyle {
  size_t width = 80;  // columns of the terminal (or 80)
  bool utc = false;
};

// Lines for a person: span, totals, per category, top lists, the timeline
// as bars of block characters, the missing data.
std::string RenderText(const ReportFigures& figures, const TextStyle& style);

// One JSON object on one line (docs/cli-json.md).
std::string RenderJson(const ReportFigures& figures);

// One self-contained HTML page: no script, and no style, font or image
// fetched; charts in inline SVG; every name escaped.
std::string RenderHtml(const std::vector<ReportFigures>& reports, bool utc);

}  // namespace lgvcli::report
