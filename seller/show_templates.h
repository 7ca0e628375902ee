#pragma once
// Show templates: target numbers and strategy notes from which new shows are made. At most one
// template is the default. Every function brings the template table's later columns up to date
// first (ensure_show_template_columns).

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <string>
#include <vector>

namespace quorlin {

struct ShowTemplate {
    long long template_id = 0;
    std::string template_name;
    std::string description;
    long long target_spots = 0;
    long long target_bottom = 0;
    long long target_hits = 0;
    long long target_grails = 0;
    std::string target_revenue;
    std::string target_floor_price;
    std::string target_ceiling_price;
    std::string notes;
    std::string created_at;
    std::string updated_at;
    bool is_default = false;
    long long usage_count = 0;  // shows made from it
};

// Default first, then the most recently changed, then by name.
std::vector<ShowTemplate> get_show_templates(SQLite::Database& db);
std::optional<ShowTemplate> get_show_template(SQLite::Database& db, long long template_id);

// The template form as posted (text fields trimmed by the reader).
struct TemplateForm {
    std::string template_name;
    std::string description;
    std::string target_spots;
    std::string target_bottom;
    std::string target_hits;
    std::string target_revenue;
    std::string target_floor_price;
    std::string target_ceiling_price;
    std::string notes;
};
// A target count as the form gives it: 0 when blank, else parse_quantity.
long long target_from_form(const std::string& text);

long long create_show_template(SQLite::Database& db, const TemplateForm& form);
// False when the template is missing. The grail target is left as it is.
bool update_show_template(SQLite::Database& db, long long template_id, const TemplateForm& form);
// The copy's number, or nothing when the template is missing.
std::optional<long long> duplicate_show_template(SQLite::Database& db, long long template_id);
bool set_default_show_template(SQLite::Database& db, long long template_id);
void clear_default_show_template(SQLite::Database& db);
// Shows made from it keep its number.
bool delete_show_template(SQLite::Database& db, long long template_id);

}  // namespace quorlin
