/*
 * Reads and writes rows of the show_templates table through SQLiteCpp statements, each public
 * function first calling ensure_show_template_columns. read_template turns a row selected with
 * kTemplateColumns into a ShowTemplate, and bind_form fills positions 1 to 9 for both the INSERT
 * and the UPDATE, so those two statements must list their columns in the same order. Only
 * set_default_show_template runs more than one statement, inside one IMMEDIATE transaction.
 */
#include "seller/show_templates.h"

#include "base/database.h"
#include "base/text.h"
#include "inventory/values.h"
#include "store/schema.h"

namespace quorlin {

namespace {

// The usage_count subquery counts the shows whose template_id names this template. read_template
// reads every column by name, so any query passed to it must select this list.
constexpr const char* kTemplateColumns =
    "t.template_id, t.template_name, t.description, t.target_spots, t.target_bottom, "
    "t.target_hits, t.target_grails, t.target_revenue, t.target_floor_price, "
    "t.target_ceiling_price, t.notes, t.created_at, t.updated_at, t.is_default, "
    "(SELECT COUNT(*) FROM shows s WHERE s.template_id = t.template_id) AS usage_count";

ShowTemplate read_template(SQLite::Statement& query) {
    ShowTemplate t;
    t.template_id = base::column_int(query, "template_id");
    t.template_name = base::column_text(query, "template_name");
    t.description = base::column_text(query, "description");
    t.target_spots = base::column_int(query, "target_spots");
    t.target_bottom = base::column_int(query, "target_bottom");
    t.target_hits = base::column_int(query, "target_hits");
    t.target_grails = base::column_int(query, "target_grails");
    t.target_revenue = base::column_text(query, "target_revenue");
    t.target_floor_price = base::column_text(query, "target_floor_price");
    t.target_ceiling_price = base::column_text(query, "target_ceiling_price");
    t.notes = base::column_text(query, "notes");
    t.created_at = base::column_text(query, "created_at");
    t.updated_at = base::column_text(query, "updated_at");
    // Only a stored 1 counts as the default; any other value, 2 included, reads as false.
    t.is_default = base::column_int(query, "is_default") == 1;
    t.usage_count = base::column_int(query, "usage_count");
    return t;
}

// The binding order is name, description, spots, bottom, hits, revenue, floor, ceiling, notes. The
// grail target is never bound: the INSERT writes a literal 0 and the UPDATE leaves the column as
// it is.
void bind_form(SQLite::Statement& statement, const TemplateForm& form) {
    // An empty name is stored as "Untitled Template". The prices and revenue are bound as the
    // posted text, unparsed.
    statement.bind(1, form.template_name.empty() ? "Untitled Template" : form.template_name);
    statement.bind(2, form.description);
    statement.bind(3, static_cast<int64_t>(target_from_form(form.target_spots)));
    statement.bind(4, static_cast<int64_t>(target_from_form(form.target_bottom)));
    statement.bind(5, static_cast<int64_t>(target_from_form(form.target_hits)));
    statement.bind(6, form.target_revenue);
    statement.bind(7, form.target_floor_price);
    statement.bind(8, form.target_ceiling_price);
    statement.bind(9, form.notes);
}

}  // namespace

long long target_from_form(const std::string& text) {
    // Trimming only decides blankness, and parse_quantity gets the untrimmed text. For example, "
    // " gives 0, while " 5" goes to parse_quantity.
    return base::trim(text).empty() ? 0 : parse_quantity(text);
}

std::vector<ShowTemplate> get_show_templates(SQLite::Database& db) {
    ensure_show_template_columns(db);
    SQLite::Statement query(db, std::string("SELECT ") + kTemplateColumns +
                                    " FROM show_templates t ORDER BY t.is_default DESC, "
                                    "t.updated_at DESC, t.template_name ASC");
    std::vector<ShowTemplate> templates;
    while (query.executeStep()) templates.push_back(read_template(query));
    return templates;
}

std::optional<ShowTemplate> get_show_template(SQLite::Database& db, long long template_id) {
    ensure_show_template_columns(db);
    SQLite::Statement query(db, std::string("SELECT ") + kTemplateColumns +
                                    " FROM show_templates t WHERE t.template_id = ?");
    query.bind(1, static_cast<int64_t>(template_id));
    if (!query.executeStep()) return std::nullopt;
    return read_template(query);
}

long long create_show_template(SQLite::Database& db, const TemplateForm& form) {
    ensure_show_template_columns(db);
    SQLite::Statement insert(
        db,
        "INSERT INTO show_templates (template_name, description, target_spots, target_bottom, "
        "target_hits, target_revenue, target_floor_price, target_ceiling_price, notes, "
        "target_grails, is_default) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0)");
    bind_form(insert, form);
    insert.exec();
    return db.getLastInsertRowid();
}

bool update_show_template(SQLite::Database& db, long long template_id, const TemplateForm& form) {
    ensure_show_template_columns(db);
    SQLite::Statement update(
        db,
        "UPDATE show_templates SET template_name = ?, description = ?, target_spots = ?, "
        "target_bottom = ?, target_hits = ?, target_revenue = ?, target_floor_price = ?, "
        "target_ceiling_price = ?, notes = ?, updated_at = CURRENT_TIMESTAMP "
        "WHERE template_id = ?");
    bind_form(update, form);
    // The id takes position 10, after the nine positions bind_form fills.
    update.bind(10, static_cast<int64_t>(template_id));
    // exec returns the number of changed rows, so 0 means no template has this id.
    return update.exec() > 0;
}

std::optional<long long> duplicate_show_template(SQLite::Database& db, long long template_id) {
    ensure_show_template_columns(db);
    // INSERT ... SELECT copies every target and the notes, appends " Copy" to the name, and makes
    // the copy non-default.
    SQLite::Statement insert(
        db,
        "INSERT INTO show_templates (template_name, description, target_spots, target_bottom, "
        "target_hits, target_grails, target_revenue, target_floor_price, target_ceiling_price, "
        "notes, is_default) SELECT template_name || ' Copy', description, target_spots, "
        "target_bottom, target_hits, target_grails, target_revenue, target_floor_price, "
        "target_ceiling_price, notes, 0 FROM show_templates WHERE template_id = ?");
    insert.bind(1, static_cast<int64_t>(template_id));
    // When the source id is missing the SELECT yields no row, so nothing is inserted and exec
    // returns 0.
    if (insert.exec() == 0) return std::nullopt;
    return db.getLastInsertRowid();
}

bool set_default_show_template(SQLite::Database& db, long long template_id) {
    ensure_show_template_columns(db);
    // The write lock is taken before the existence check, so the check, the clearing and the
    // setting happen as one step. The early return leaves the transaction uncommitted, and it
    // rolls back when destroyed.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement exists(db, "SELECT 1 FROM show_templates WHERE template_id = ?");
    exists.bind(1, static_cast<int64_t>(template_id));
    if (!exists.executeStep()) return false;
    // Clearing every flag before setting one keeps at most one default.
    db.exec("UPDATE show_templates SET is_default = 0 WHERE is_default <> 0");
    SQLite::Statement update(db,
                             "UPDATE show_templates SET is_default = 1, "
                             "updated_at = CURRENT_TIMESTAMP WHERE template_id = ?");
    update.bind(1, static_cast<int64_t>(template_id));
    update.exec();
    transaction.commit();
    return true;
}

void clear_default_show_template(SQLite::Database& db) {
    ensure_show_template_columns(db);
    // Leaves no template as the default and does not touch updated_at.
    db.exec("UPDATE show_templates SET is_default = 0 WHERE is_default <> 0");
}

bool delete_show_template(SQLite::Database& db, long long template_id) {
    ensure_show_template_columns(db);
    SQLite::Statement remove(db, "DELETE FROM show_templates WHERE template_id = ?");
    remove.bind(1, static_cast<int64_t>(template_id));
    // False when no row had this id.
    return remove.exec() > 0;
}

}  // namespace quorlin
