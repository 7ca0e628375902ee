#pragma once
// The moderators' gate: the tools that write to the online master catalogue (bulk upload, the
// review queue, the online dashboard) need the admin configuration file beside the program,
// which public builds do not ship. Its key is only ever sent to the service: never logged,
// shown, or named in an error.

#include "ground/web.h"
#include "online_catalogue/supabase_client.h"

namespace quorlin::online {

// Reads config_supabase_admin.json. Throws ServiceError: when the file is missing, with
// "config_supabase_admin.json not found. Admin review queue requires the service_role key on
// your development machine."; otherwise with what is wrong with it (never its content).
SupabaseConfig load_supabase_admin_config();
// True when the admin configuration can be read and is complete.
bool admin_config_available();
// True exactly when the admin configuration file exists.
bool online_admin_tools_enabled();
// A client with the admin key, made afresh for each operation.
SupabaseClient get_supabase_admin_client();

// Answers the "Admin Tools Disabled" page (status 403).
void admin_tools_disabled_page(web::Response& response);

}  // namespace quorlin::online
