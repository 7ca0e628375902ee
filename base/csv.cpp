/*
 * Turns rows of text into comma-separated lines and reads them back. CsvWriter writes the optional
 * byte-order mark and the header row as it is built, and each later write_row builds one whole
 * line. In that line each field first gets guard_formula's leading quote, when the option is on,
 * and then csv_field's quoting. The line ends in CR LF and goes to the stream in a single write.
 * csv_document runs a writer over an in-memory stream, and read_csv parses in one pass, giving
 * nothing when the text ends inside quotes.
 */
#include "base/csv.h"

#include <sstream>

namespace base {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "-12", "+3.50", "-.5": what a spreadsheet reads as a number and never as a formula.
bool is_plain_number(std::string_view text) {
    // Accepts an optional sign, digits, then an optional dot and digits, with at least one digit
    // somewhere and nothing after: "-.5" and "+3." pass, while "-", "1e5" and "1.2.3" fail.
    size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    bool digits = false;
    while (at < text.size() && is_digit(text[at])) ++at, digits = true;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && is_digit(text[at])) ++at, digits = true;
    }
    return digits && at == text.size();
}

}  // namespace

std::string guard_formula(std::string_view text) {
    if (text.empty()) return std::string(text);
    const char first = text.front();
    const bool starts_like_formula = first == '=' || first == '+' || first == '-' || first == '@' ||
                                     first == '\t' || first == '\r';
    // A signed number such as "-12" is left as it is, so numbers stay numbers; "=SUM(A1)" or "-x"
    // gets the quote.
    if (!starts_like_formula || is_plain_number(text)) return std::string(text);
    // Appended rather than `"'" + text`: GCC 12 at -O3 warns falsely (-Wrestrict) on that.
    std::string guarded;
    guarded.reserve(text.size() + 1);
    guarded += '\'';
    guarded += text;
    return guarded;
}

std::string csv_field(std::string_view text) {
    // Text with no comma, quote, CR or LF is written bare; otherwise it is wrapped in quotes with
    // each quote doubled, so say "hi" becomes "say ""hi""" inside outer quotes.
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

CsvWriter::CsvWriter(std::ostream& out, const std::vector<std::string>& header, CsvOptions options)
    : out_(out), options_(options) {
    if (options_.byte_order_mark) out_ << kByteOrderMark;
    write_row(header);
}

template <typename Fields>
void CsvWriter::write_fields(const Fields& fields) {
    std::string line;
    bool first = true;
    for (std::string_view field : fields) {
        if (!first) line += ',';
        first = false;
        // Guarding runs before quoting, so the added "'" lands inside any surrounding double
        // quotes.
        line += csv_field(options_.guard_formulas ? guard_formula(field) : std::string(field));
    }
    // A line of one empty field would read back as a blank line, which readers skip.
    if (fields.size() == 1 && line.empty()) line = "\"\"";
    line += "\r\n";
    // A failed write is recorded in the stream's state, which ok() reports; nothing here checks
    // it.
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void CsvWriter::write_row(const std::vector<std::string>& fields) {
    write_fields(fields);
}

void CsvWriter::write_row(std::initializer_list<std::string_view> fields) {
    write_fields(fields);
}

std::string csv_document(const std::vector<std::string>& header,
                         const std::vector<std::vector<std::string>>& rows, CsvOptions options) {
    std::ostringstream out;
    CsvWriter writer(out, header, options);
    for (const auto& row : rows) writer.write_row(row);
    // Moving out of the stream hands over its buffer instead of copying the whole document.
    return std::move(out).str();
}

std::optional<std::vector<std::vector<std::string>>> read_csv(std::string_view text) {
    // Only the UTF-8 mark is dropped; any other leading bytes stay part of the first field.
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool in_quotes = false;
    bool field_started = false;  // the line has something, even an empty quoted field
    bool unquoted_text = false;  // a quote within unquoted text is only a character
    auto end_field = [&] {
        row.push_back(std::move(field));
        field.clear();
        unquoted_text = false;
    };
    auto end_line = [&] {
        // A line with no characters adds no row, so blank lines vanish; a line holding only ""
        // still gives one row of one empty field.
        if (field_started || !row.empty()) {
            end_field();
            rows.push_back(std::move(row));
        }
        row.clear();
        field_started = false;
    };
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_quotes) {
            if (c != '"') {
                field += c;
            } else if (at + 1 < text.size() && text[at + 1] == '"') {
                field += '"';
                ++at;
            } else {
                in_quotes = false;
            }
            continue;
        }
        // A quote opens quoting only at the start of a field, so in ab"c it is kept as an ordinary
        // character.
        if (c == '"' && field.empty() && !unquoted_text) {
            in_quotes = true;
            field_started = true;
        } else if (c == ',') {
            end_field();
            field_started = true;
        } else if (c == '\r' || c == '\n') {
            // CR LF counts as one line end, and a lone CR or LF also ends a line.
            if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
            end_line();
        } else {
            field += c;
            field_started = true;
            unquoted_text = true;
        }
    }
    // Unclosed quotes mean the text was cut, so no partial rows are returned.
    if (in_quotes) return std::nullopt;
    // Flushes a last line that has no line break after it; after a trailing break the row is
    // already empty and nothing is added.
    end_line();
    return rows;
}

}  // namespace base
