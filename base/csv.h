#pragma once
// Comma-separated files as spreadsheets and other programs read them: UTF-8 (with a byte-order
// mark, so spreadsheets do not guess another encoding), a header row, fields quoted only where
// they must be (a comma, a double quote, CR or LF inside), quotes doubled, lines ended by CR LF.
// Rows go to the stream as they are written, so a long file is never held whole. And a reader
// for such files.

#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct CsvOptions {
    // Starts the file with the UTF-8 byte-order mark.
    bool byte_order_mark = true;
    // A text field a spreadsheet would run as a formula (one that begins with "=", "+", "-",
    // "@", a tab or a CR and is not a plain number such as "-12.50") gets a leading "'", so
    // opening the file never runs what a bag's name or note says. Off only for files that
    // programs read back, where the text must stay exactly as stored.
    bool guard_formulas = true;
};

// One field as it appears in a line: quoted and its quotes doubled where needed.
std::string csv_field(std::string_view text);

// `text` with the leading "'" a spreadsheet formula gets (see CsvOptions), or as it is.
std::string guard_formula(std::string_view text);

class CsvWriter {
  public:
    // Writes the byte-order mark (when asked) and the header row.
    CsvWriter(std::ostream& out, const std::vector<std::string>& header, CsvOptions options = {});

    void write_row(const std::vector<std::string>& fields);
    void write_row(std::initializer_list<std::string_view> fields);

    // False once anything could not be written (a full disk, a closed stream).
    bool ok() const { return !out_.fail(); }

  private:
    template <typename Fields>
    void write_fields(const Fields& fields);

    std::ostream& out_;
    CsvOptions options_;
};

// A whole file as text: header, then every row.
std::string csv_document(const std::vector<std::string>& header,
                         const std::vector<std::vector<std::string>>& rows,
                         CsvOptions options = {});

// Reads comma-separated text: a leading byte-order mark is skipped; fields may be quoted, with
// doubled quotes and line breaks inside; lines may end in CR LF, LF or CR; blank lines are
// skipped. Nothing when a quoted field is never closed (a cut file).
std::optional<std::vector<std::vector<std::string>>> read_csv(std::string_view text);

}  // namespace base
