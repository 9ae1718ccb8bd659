// The rights report: the operator's result rows as a CSV file or an XLSX
// workbook (a sheet of rows and a sheet of totals per asset).
//
// The interface sends the rows as they appear in the copy-out (times already
// in the programme's timecode, the type's label, whole-second durations), so
// the files, the clipboard and the table never disagree on a time.
//
// Thread: any; no shared state. Errors are texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace tessavane {

enum class ReportFormat { Csv, Xlsx };

// "csv" or "xlsx"; nothing for anything else.
std::optional<ReportFormat> report_format_from_text(std::string_view text);
// "csv" / "xlsx".
const char* report_extension(ReportFormat format);

// One row of the report, JSON keys as the member names.
struct ReportRow {
  std::string start;        // programme timecode, e.g. "10:00:05:00"
  std::string end;
  uint32_t duration = 0;    // whole seconds
  std::string reference;    // credit
  std::string description;  // the asset's name
  std::string type;         // label: "Video", "Foto", "Audio"
  std::string rightholder;
};

// One line of the totals sheet: the rows of one description (asset name),
// in the order the names first appear.
struct AssetTotal {
  std::string asset;
  std::string type;         // of the asset's first row
  uint32_t uses = 0;
  uint64_t seconds = 0;     // sum of the rows' durations
  std::string rightholder;  // the first non-empty one of the asset's rows
  std::string credit;       // the first non-empty reference of the asset's rows
};

std::vector<AssetTotal> totals_per_asset(const std::vector<ReportRow>& rows);

// Reads the command argument: an array of objects with every key of
// ReportRow ("missing field `start`", "invalid type: expected a string").
Result<std::vector<ReportRow>> report_rows_from_json(const nlohmann::json& v);

// CSV (RFC 4180): a header line, one line per row, CRLF line ends, UTF-8.
// A field holding a comma, a double quotation mark or a line break is
// quoted; a field that a spreadsheet would take for a formula (first
// character "=", "+", "-", "@", tab or carriage return) is written with a
// leading apostrophe, so that a text from outside never runs as a formula.
std::string report_csv(const std::vector<ReportRow>& rows);

// XLSX bytes: sheet "Rows" (header, one line per row, durations as time
// values) and sheet "Totals" (one line per asset). Written by libxlsxwriter
// through a temporary file in the system's temporary directory.
Result<std::string> report_xlsx(const std::vector<ReportRow>& rows);

Result<std::string> render_report(ReportFormat format, const std::vector<ReportRow>& rows);

}  // namespace tessavane
