/*
 * Gates the moderator tools on the admin configuration file. Presence of the file alone enables
 * the tools, while availability also needs the file to load. Every admin client is built from a
 * fresh load, and the disabled page answers with status 403.
 */
#include "online_catalogue/admin_tools.h"

namespace quorlin::online {

SupabaseConfig load_supabase_admin_config() {
    if (!admin_config_present())
        throw ServiceError(
            "config_supabase_admin.json not found. Admin review queue requires the service_role "
            "key on your development machine.");
    return load_supabase_config(ConfigKind::admin);
}

// A load failure of type ServiceError becomes false; any other exception still propagates to the
// caller.
bool admin_config_available() {
    try {
        load_supabase_admin_config();
        return true;
    } catch (const ServiceError&) {
        return false;
    }
}

bool online_admin_tools_enabled() {
    return admin_config_present();
}

SupabaseClient get_supabase_admin_client() {
    return SupabaseClient(load_supabase_admin_config());
}

void admin_tools_disabled_page(web::Response& response) {
    web::render_page(response, "admin_tools_disabled.html",
                     {{"page_title", "Admin Tools Disabled"},
                      {"page_styles", nlohmann::json::array({"/static/online_catalogue.css"})}},
                     403);
}

}  // namespace quorlin::online
