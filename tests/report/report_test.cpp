/*
 * Turns hand-built rows into CSV text, workbook bytes and totals per asset, and JSON text into
 * rows. The CSV and JSON error checks compare whole texts, so a changed header, line ending or
 * wording fails here. The writing and totalling tests get their rows from one helper; the JSON
 * test starts from text instead.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessavane {
namespace {

// ReportRow is filled by position, so the order in the return must follow its fields, not these
// parameters. Start and end are fixed and need not agree with the duration.
ReportRow row(std::string description, uint32_t duration, std::string reference = "",
              std::string rightholder = "", std::string type = "Video") {
  return ReportRow{"10:00:01:00", "10:00:03:00", duration, std::move(reference),
                   std::move(description), std::move(type), std::move(rightholder)};
}

TEST(Report, CsvHasAHeaderAndQuotesWhatNeedsIt) {
  struct Case {
    std::string description, field;
  };
  // The apostrophe goes in before quoting: the HYPERLINK text carries it inside the quotes, and is
  // quoted only because it holds quotes itself.
  const Case cases[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      // Texts a spreadsheet would run as formulas are kept as text.
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", "'+1"},
      {"-5 dB", "'-5 dB"},
      {"@sum", "'@sum"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // 3725 is 1 * 3600 + 2 * 60 + 5, hence 1:02:05 with unpadded hours.
    std::string csv = report_csv({row(c.description, 3725, "ANP", "NOS")});
    EXPECT_EQ(csv,
              "Start,End,Duration,Reference,Description,Type,Rightholder\r\n"
              "10:00:01:00,10:00:03:00,1:02:05,ANP," + c.field + ",Video,NOS\r\n")
        << c.description;
  }
  EXPECT_EQ(report_csv({}), "Start,End,Duration,Reference,Description,Type,Rightholder\r\n");
}

TEST(Report, TotalsPerAssetInOrderOfFirstUse) {
  // The last Harbour row has another type and still joins the same total: 5 + 7 + 0 gives 12
  // seconds over 3 uses, and the type stays that of the first row.
  std::vector<ReportRow> rows = {row("Harbour", 5, "", "", "Video"), row("Tune", 30, "C", "H", "Audio"),
                                 row("Harbour", 7, "ANP", "NOS", "Video"),
                                 row("Harbour", 0, "other", "other", "Foto")};
  std::vector<AssetTotal> t = totals_per_asset(rows);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].asset, "Harbour");
  EXPECT_EQ(t[0].type, "Video");
  EXPECT_EQ(t[0].uses, 3u);
  EXPECT_EQ(t[0].seconds, 12u);
  EXPECT_EQ(t[0].rightholder, "NOS");  // first non-empty
  EXPECT_EQ(t[0].credit, "ANP");
  EXPECT_EQ(t[1].asset, "Tune");
  EXPECT_EQ(t[1].uses, 1u);
  EXPECT_EQ(t[1].seconds, 30u);
}

TEST(Report, RowsFromJsonRejectMissingAndMistypedFields) {
  const char* const full =
      R"({"start":"s","end":"e","duration":2,"reference":"r","description":"d","type":"Video","rightholder":"h"})";
  auto ok = report_rows_from_json(nlohmann::json::parse(std::string("[") + full + "]"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ((*ok)[0].duration, 2u);
  EXPECT_EQ((*ok)[0].rightholder, "h");
  struct Case {
    std::string json, error;
  };
  // When several fields are missing, as in the third case, the error names the first in field
  // order, here `end`.
  const Case cases[] = {
      {"{}", "invalid type: expected a sequence"},
      {"[1]", "invalid type: expected struct ReportRow"},
      {R"([{"start":"s"}])", "missing field `end`"},
      {R"([{"start":"s","end":"e","duration":-1,"reference":"r","description":"d","type":"t","rightholder":"h"}])",
       "invalid type: `duration`, expected u32"},
      {R"([{"start":"s","end":"e","duration":1.5,"reference":"r","description":"d","type":"t","rightholder":"h"}])",
       "invalid type: `duration`, expected u32"},
      {R"([{"start":5,"end":"e","duration":1,"reference":"r","description":"d","type":"t","rightholder":"h"}])",
       "invalid type: `start`, expected a string"},
  };
  for (const Case& c : cases) {
    auto r = report_rows_from_json(nlohmann::json::parse(c.json));
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error(), c.error);
  }
}

// The workbook's content is checked by the browser test (zip and XML read
// back); here only that it is a zip archive.
TEST(Report, XlsxIsAZipArchive) {
  auto bytes = report_xlsx({row("Harbour", 5, "ANP", "NOS"), row("Tune <&>", 30)});
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  ASSERT_GT(bytes->size(), 1000u);
  // A zip entry's local header opens with these four bytes, so the archive must begin with an
  // entry.
  EXPECT_EQ(bytes->substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_EQ(render_report(ReportFormat::Csv, {}).value(), report_csv({}));
  EXPECT_EQ(report_format_from_text("xlsx"), ReportFormat::Xlsx);
  EXPECT_EQ(report_format_from_text("XLSX"), std::nullopt);
}

}  // namespace
}  // namespace tessavane
