/*
 * Turns parsed report rows into CSV text or XLSX bytes, both returned as one string. JSON rows are
 * checked and copied into ReportRow values first, and render_report then picks the format. The CSV
 * is built in memory; the workbook goes through a temporary file that is read back after closing
 * and then removed. The totals sheet is computed from the same rows, so it needs no input of its
 * own.
 */
#include "report/report.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include <xlsxwriter.h>

namespace tessavane {
namespace {

// The order is the column order: report_csv's field list and the column numbers 0 to 6 in
// report_xlsx must change together with it.
constexpr std::array<const char*, 7> kRowHeader = {
    "Start", "End", "Duration", "Reference", "Description", "Type", "Rightholder"};
constexpr std::array<const char*, 6> kTotalsHeader = {
    "Asset", "Type", "Uses", "Total time", "Rightholder", "Credit"};

// Hours are neither padded nor wrapped at 24, while minutes and seconds have two digits: 3725
// gives "1:02:05" and 90000 gives "25:00:00".
std::string hms(uint64_t seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu",
                static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned long long>(seconds / 60 % 60),
                static_cast<unsigned long long>(seconds % 60));
  return buf;
}

// The apostrophe goes in first, so that the quoting test and the doubling of quotation marks work
// on the final text. For example =A1,"x" becomes '=A1,"x" and is then written as "'=A1,""x""". An
// empty field stays empty.
std::string csv_field(std::string_view s) {
  std::string text;
  if (!s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@' || s[0] == '\t' ||
                     s[0] == '\r')) {
    text = "'";
  }
  text += s;
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void csv_line(std::string& out, const std::vector<std::string_view>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += csv_field(fields[i]);
  }
  out += "\r\n";
}

struct WorkbookCloser {
  void operator()(lxw_workbook* w) const { workbook_close(w); }
};

// Seconds as a spreadsheet time value (days).
double as_days(uint64_t seconds) { return static_cast<double>(seconds) / 86400.0; }

// Binary mode keeps the bytes as they are on disk.
Result<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot read the workbook");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<ReportFormat> report_format_from_text(std::string_view text) {
  if (text == "csv") return ReportFormat::Csv;
  if (text == "xlsx") return ReportFormat::Xlsx;
  return std::nullopt;
}

const char* report_extension(ReportFormat format) {
  return format == ReportFormat::Csv ? "csv" : "xlsx";
}

// The map holds positions in totals rather than pointers, because push_back may move the elements.
// Rows A 5 s, B 3 s, A 7 s give A with 2 uses and 12 s, then B with 1 use and 3 s.
std::vector<AssetTotal> totals_per_asset(const std::vector<ReportRow>& rows) {
  std::vector<AssetTotal> totals;
  std::map<std::string, std::size_t> index;
  for (const ReportRow& r : rows) {
    auto [it, added] = index.try_emplace(r.description, totals.size());
    if (added) totals.push_back(AssetTotal{r.description, r.type});
    AssetTotal& t = totals[it->second];
    ++t.uses;
    t.seconds += r.duration;
    if (t.rightholder.empty()) t.rightholder = r.rightholder;
    if (t.credit.empty()) t.credit = r.reference;
  }
  return totals;
}

// The first bad row or key ends the reading with its error, so a caller never gets part of the
// rows. Unknown keys are ignored and an empty array gives an empty list.
Result<std::vector<ReportRow>> report_rows_from_json(const nlohmann::json& v) {
  if (!v.is_array()) return make_error("invalid type: expected a sequence");
  std::vector<ReportRow> rows;
  rows.reserve(v.size());
  for (const nlohmann::json& item : v) {
    if (!item.is_object()) return make_error("invalid type: expected struct ReportRow");
    ReportRow r;
    // Rebuilt for each item, because the pointers refer to this iteration's r.
    const std::pair<const char*, std::string*> texts[] = {
        {"start", &r.start},         {"end", &r.end},   {"reference", &r.reference},
        {"description", &r.description}, {"type", &r.type}, {"rightholder", &r.rightholder}};
    for (const auto& [key, member] : texts) {
      auto it = item.find(key);
      if (it == item.end()) return make_error(std::string("missing field `") + key + "`");
      if (!it->is_string()) return make_error(std::string("invalid type: `") + key + "`, expected a string");
      *member = it->get<std::string>();
    }
    auto d = item.find("duration");
    if (d == item.end()) return make_error("missing field `duration`");
    // Integers only (a parsed text gives unsigned, a built value signed).
    if (!d->is_number_integer() || d->get<int64_t>() < 0 || d->get<int64_t>() > UINT32_MAX) {
      return make_error("invalid type: `duration`, expected u32");
    }
    r.duration = static_cast<uint32_t>(d->get<int64_t>());
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string report_csv(const std::vector<ReportRow>& rows) {
  std::string out;
  // The braces hold a begin and end pointer, which the vector takes as a range: all seven names,
  // not two fields.
  csv_line(out, {kRowHeader.begin(), kRowHeader.end()});
  for (const ReportRow& r : rows) {
    const std::string duration = hms(r.duration);
    csv_line(out, {r.start, r.end, duration, r.reference, r.description, r.type, r.rightholder});
  }
  return out;
}

Result<std::string> report_xlsx(const std::vector<ReportRow>& rows) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessavane-report-XXXXXX";
  // Replaces the X characters inside path itself and creates the file, which reserves the name.
  // Only the name is needed afterwards, since the workbook library opens the file by path.
  int fd = mkstemp(path.data());
  if (fd < 0) return make_error("cannot create a temporary file");
  close(fd);
  // Declared before book, so it is destroyed after it: on an early exit the workbook is closed
  // first and its file is removed last.
  struct Unlink {
    std::string path;
    ~Unlink() { unlink(path.c_str()); }
  } unlink_later{path};

  lxw_workbook* raw = workbook_new(path.c_str());
  if (raw == nullptr) return make_error("cannot create the workbook");
  std::unique_ptr<lxw_workbook, WorkbookCloser> book(raw);
  lxw_format* bold = workbook_add_format(raw);
  format_set_bold(bold);
  lxw_format* time = workbook_add_format(raw);
  // The brackets let the hours run past 24, matching hms: 90000 s is stored as about 1.0417 days
  // and shown as 25:00:00.
  format_set_num_format(time, "[h]:mm:ss");

  lxw_worksheet* sheet = workbook_add_worksheet(raw, "Rows");
  for (lxw_col_t c = 0; c < kRowHeader.size(); ++c) {
    worksheet_write_string(sheet, 0, c, kRowHeader[c], bold);
  }
  lxw_row_t line = 1;
  for (const ReportRow& r : rows) {
    // Written as string cells, so a text starting with "=" stays text without the apostrophe that
    // csv_field adds.
    worksheet_write_string(sheet, line, 0, r.start.c_str(), nullptr);
    worksheet_write_string(sheet, line, 1, r.end.c_str(), nullptr);
    worksheet_write_number(sheet, line, 2, as_days(r.duration), time);
    worksheet_write_string(sheet, line, 3, r.reference.c_str(), nullptr);
    worksheet_write_string(sheet, line, 4, r.description.c_str(), nullptr);
    worksheet_write_string(sheet, line, 5, r.type.c_str(), nullptr);
    worksheet_write_string(sheet, line, 6, r.rightholder.c_str(), nullptr);
    ++line;
  }
  worksheet_freeze_panes(sheet, 1, 0);
  worksheet_set_column(sheet, 0, 2, 13, nullptr);
  worksheet_set_column(sheet, 3, 4, 30, nullptr);
  worksheet_set_column(sheet, 5, 5, 8, nullptr);
  worksheet_set_column(sheet, 6, 6, 24, nullptr);

  lxw_worksheet* totals = workbook_add_worksheet(raw, "Totals");
  for (lxw_col_t c = 0; c < kTotalsHeader.size(); ++c) {
    worksheet_write_string(totals, 0, c, kTotalsHeader[c], bold);
  }
  line = 1;
  for (const AssetTotal& t : totals_per_asset(rows)) {
    worksheet_write_string(totals, line, 0, t.asset.c_str(), nullptr);
    worksheet_write_string(totals, line, 1, t.type.c_str(), nullptr);
    worksheet_write_number(totals, line, 2, t.uses, nullptr);
    worksheet_write_number(totals, line, 3, as_days(t.seconds), time);
    worksheet_write_string(totals, line, 4, t.rightholder.c_str(), nullptr);
    worksheet_write_string(totals, line, 5, t.credit.c_str(), nullptr);
    ++line;
  }
  worksheet_freeze_panes(totals, 1, 0);
  worksheet_set_column(totals, 0, 0, 30, nullptr);
  worksheet_set_column(totals, 1, 3, 10, nullptr);
  worksheet_set_column(totals, 4, 5, 24, nullptr);

  // Closing is what writes the file, so it must come before read_whole. It also frees the workbook
  // whether or not it succeeds, hence release(): the deleter must not close it a second time.
  lxw_error closed = workbook_close(book.release());
  if (closed != LXW_NO_ERROR) return make_error(lxw_strerror(closed));
  return read_whole(path);
}

Result<std::string> render_report(ReportFormat format, const std::vector<ReportRow>& rows) {
  if (format == ReportFormat::Csv) return report_csv(rows);
  return report_xlsx(rows);
}

}  // namespace tessavane
