/*
 * Checks the CSV writer and reader: quoting of single fields, the apostrophe that stops
 * spreadsheet formulas, whole documents down to their bytes, writing row by row through CsvWriter,
 * and parsing the line ends and quoting that other programs produce. Round trips pair csv_document
 * with read_csv. A last test hands the same rows to Python's csv module through a temporary folder
 * and compares reading and writing both ways.
 */
#include "base/csv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/files.h"
#include "base/process.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Turns off both the leading byte order mark and the formula guard, so expected strings show only
// quoting and CRLF line ends, and text read back equals the rows written.
const base::CsvOptions kPlain{.byte_order_mark = false, .guard_formulas = false};

}  // namespace

TEST(CsvWriter, QuotesOnlyWhereAFieldNeedsIt) {
    // Each pair is the raw text and the exact field written: quotes are added only for a comma, a
    // quote, LF or CR, and an inner quote is doubled, so 12" strap becomes "12"" strap". Blanks
    // and non-ASCII text pass unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"Minnie Mouse", "Minnie Mouse"},
        {"", ""},
        {"  blanks kept  ", "  blanks kept  "},
        {"café ✓", "café ✓"},
        {"Pink, small", "\"Pink, small\""},
        {"12\" strap", "\"12\"\" strap\""},
        {"\"", "\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"cr\r", "\"cr\r\""},
    };
    for (auto [text, written] : cases) EXPECT_EQ(base::csv_field(text), written) << text;
}

TEST(CsvWriter, GuardsTextThatASpreadsheetWouldRunAsAFormula) {
    // A leading =, +, -, @, tab or CR gets an apostrophe in front, except when the whole text is a
    // plain signed number such as -12.50, +3 or -.5. A lone - is still guarded, and an empty field
    // stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"},
        {"+1+1", "'+1+1"},
        {"-A1", "'-A1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tTab", "'\tTab"},
        {"\rCR", "'\rCR"},
        {"-", "'-"},
        {"-12.50", "-12.50"},  // plain numbers stay numbers
        {"+3", "+3"},
        {"-.5", "-.5"},
        {"12", "12"},
        {"1+1", "1+1"},  // only the first character counts
        {"", ""},
    };
    for (auto [text, guarded] : cases) EXPECT_EQ(base::guard_formula(text), guarded) << text;
}

TEST(CsvWriter, WritesTheExactBytesOfAFile) {
    const std::vector<std::string> header = {"Bag ID", "Title", "Notes"};
    const Rows rows = {{"LF-0001", "Minnie, Pink", "=1+1"}, {"LF-0002", "", "say \"hi\"\nbye"}};
    // With default options the document starts with the UTF-8 byte order mark and the formula in
    // the third column gains its apostrophe. Every record, the last included, ends in CRLF, while
    // an LF inside a quoted field is kept as it is.
    EXPECT_EQ(base::csv_document(header, rows),
              "\xEF\xBB\xBF"
              "Bag ID,Title,Notes\r\n"
              "LF-0001,\"Minnie, Pink\",'=1+1\r\n"
              "LF-0002,,\"say \"\"hi\"\"\nbye\"\r\n");
    EXPECT_EQ(base::csv_document(header, rows, kPlain),
              "Bag ID,Title,Notes\r\n"
              "LF-0001,\"Minnie, Pink\",=1+1\r\n"
              "LF-0002,,\"say \"\"hi\"\"\nbye\"\r\n");
    // A row of one empty field must not read back as a blank line.
    EXPECT_EQ(base::csv_document({"Pulled"}, {{""}}, kPlain), "Pulled\r\n\"\"\r\n");
    // With no rows the document is the header line alone, still ended by CRLF.
    EXPECT_EQ(base::csv_document({"Only"}, {}, kPlain), "Only\r\n");

    // Rows go out as they are written; a stream that fails is reported.
    std::ostringstream stream;
    // After write_row returns, the header and that row are already in the stream, with no flush or
    // close needed.
    base::CsvWriter writer(stream, {"A", "B"}, kPlain);
    writer.write_row({"1", "x,y"});
    EXPECT_EQ(stream.str(), "A,B\r\n1,\"x,y\"\r\n");
    EXPECT_TRUE(writer.ok());
    // Opening a file in a folder that does not exist leaves the ofstream failed, so ok() is false
    // for a writer built on it before any row is written.
    std::ofstream nowhere("/nonexistent-folder/file.csv");
    base::CsvWriter failing(nowhere, {"A"});
    EXPECT_FALSE(failing.ok());
}

TEST(CsvReader, ReadsWhatSpreadsheetsAndOtherProgramsWrite) {
    // Input as other programs write it: with or without a byte order mark, with CRLF, LF or lone
    // CR line ends, with no final line end, with blank lines that are dropped, and with quoted
    // fields holding quotes and line breaks.
    const std::pair<std::string, Rows> cases[] = {
        {"\xEF\xBB\xBF"
         "a,b\r\n1,2\r\n",
         {{"a", "b"}, {"1", "2"}}},
        {"a,b\n1,2", {{"a", "b"}, {"1", "2"}}},  // LF, no last line end
        {"a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}},
        {"a\r\n\r\n\nb\r\n", {{"a"}, {"b"}}},  // blank lines skipped
        {"\"\"\r\n,\r\n", {{""}, {"", ""}}},
        {"\"x, \"\"y\"\"\r\nz\",2\r\n", {{"x, \"y\"\r\nz", "2"}}},
        {"5\" bag,ok\r\n", {{"5\" bag", "ok"}}},  // a stray quote inside a field is kept
        {"", {}},
    };
    for (const auto& [text, rows] : cases) EXPECT_EQ(base::read_csv(text), rows) << text;
    // A quote that opens a field and never closes makes the whole read return nullopt rather than
    // partial rows.
    EXPECT_EQ(base::read_csv("a,\"never closed\r\n1,2\r\n"), std::nullopt);

    // These values break a round trip if quoting is wrong: leading and trailing blanks, an inner
    // quote, an empty field, a field that is only CRLF, a lone comma and non-ASCII text. Each must
    // come back exactly, after the header row.
    const Rows written = {{"=x", " lead", "tail ", "a\"b"}, {"", "\r\n", ",", "ü"}};
    EXPECT_EQ(base::read_csv(base::csv_document({"1", "2", "3", "4"}, written, kPlain)),
              (Rows{{"1", "2", "3", "4"}, written[0], written[1]}));
}

// Python's csv module, an independent implementation, reads our files to the same rows and
// writes the same rows to the same bytes.
TEST(CsvWriter, AgreesWithPythonsCsvModule) {
    base::TemporaryFolder folder("quorlin-csv-test");
    const Rows rows = {{"plain", "Pink, small", "12\" strap", ""},
                       {"two\nlines", "cr\rin", "crlf\r\nin", " blanks "},
                       {"café ✓", "\"", "\"\"", "-12.50"}};
    const std::vector<std::string> header = {"A", "B", "C", "D"};
    // Binary mode keeps CRLF byte for byte. ours.csv keeps the byte order mark so Python reads it
    // through utf-8-sig. ours_plain.csv has no mark, like the output of csv.writer.
    std::ofstream(folder.path() / "ours.csv", std::ios::binary)
        << base::csv_document(header, rows, {.byte_order_mark = true, .guard_formulas = false});
    std::ofstream(folder.path() / "ours_plain.csv", std::ios::binary)
        << base::csv_document(header, rows, kPlain);
    // The header goes first, so rows.json holds the whole table that Python should read from
    // ours.csv and write out as python.csv.
    nlohmann::json all = rows;
    all.insert(all.begin(), header);
    std::ofstream(folder.path() / "rows.json") << all.dump();
    std::ofstream(folder.path() / "check.py") << R"PY(
import csv, json, sys
folder = sys.argv[1]
with open(folder + "/ours.csv", encoding="utf-8-sig", newline="") as f:
    read = list(csv.reader(f))
with open(folder + "/read.json", "w") as f:
    json.dump(read, f)
with open(folder + "/rows.json") as f:
    rows = json.load(f)
with open(folder + "/python.csv", "w", encoding="utf-8", newline="") as f:
    csv.writer(f).writerows(rows)
)PY";
    // The script reads ours.csv into read.json and writes the rows from rows.json through
    // csv.writer into python.csv. Any exit code other than 0 stops the test here.
    ASSERT_EQ(base::run_and_wait(
                  {"python3", (folder.path() / "check.py").string(), folder.path().string()}),
              0)
        << "python3 is needed for this test (scripts/install-deps installs it)";
    auto read_back = nlohmann::json::parse(*base::read_file(folder.path() / "read.json"));
    EXPECT_EQ(read_back, all);
    // A byte-for-byte match is possible because csv.writer's default dialect also quotes only
    // where needed and ends lines with CRLF.
    EXPECT_EQ(base::read_file(folder.path() / "python.csv"),
              base::read_file(folder.path() / "ours_plain.csv"));
}
