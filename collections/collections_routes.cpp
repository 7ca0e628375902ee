#include "collections/collections_routes.h"

#include "base/database.h"
#include "base/files.h"
#include "base/ids.h"
#include "base/text.h"
#include "collections/shareable_package.h"
#include "ground/data_folder.h"
#include "ground/flash.h"
#include "ground/identity.h"
#include "ground/settings.h"
#include "store/collection_metadata.h"
#include "store/collections.h"
#include "store/collections_manager.h"
#include "store/schema.h"

namespace quorlin {

namespace {

const std::vector<base::PageLink> kBackToCollections = {{"Back to Collections", "/collections"}};

[[noreturn]] void fail(int status, const std::string& title, const std::string& message) {
    throw base::UserError(status, title, message, kBackToCollections);
}

nlohmann::json figures_view(const CollectionFigures& figures) {
    return {{"bag_count", figures.bag_count},
            {"total_quantity", figures.total_quantity},
            {"estimated_value", figures.estimated_value},
            {"grail_count", figures.grail_count},
            {"sold_count", figures.sold_count}};
}

nlohmann::json row_view(const CollectionRow& row) {
    nlohmann::json view = figures_view(row.figures);
    view.update(
        {{"collection_id", row.collection_id},
         {"name", row.name},
         {"url_name", base::url_encode(row.name)},
         {"filename", row.filename},
         {"modified", row.modified},
         {"modified_iso", row.modified_iso},
         {"size_kb", row.size_kb},
         {"active", row.active},
         {"schema_version", row.schema_version},
         {"app_version", row.app_version},
         {"last_opened_by_version", row.last_opened_by_version},
         {"display_version", row.display_version},
         {"notes", row.notes},
         {"notes_preview", row.notes_preview},
         {"cover_image", row.cover_image},
         {"cover_url",
          row.cover_image.empty() ? std::string() : "/photos/" + base::url_encode(row.cover_image)},
         {"created_at", row.created_at}});
    return view;
}

// The active collection before its file exists: a row with its name and nothing in it.
nlohmann::json empty_active_view(const std::string& name) {
    CollectionRow row;
    row.name = name;
    row.filename = name + ".lfi";
    row.active = true;
    row.display_version = APP_VERSION;
    row.schema_version = "Unknown";
    nlohmann::json view = row_view(row);
    view["modified"] = "";
    view["size_kb"] = 0;
    return view;
}

void render_manager(web::Response& response) {
    // A damaged active collection must not lock the user out of the one page that lets them
    // open another collection, import one or restore a backup.
    nlohmann::json damaged = nullptr;
    try {
        init_database();
    } catch (const CollectionUnavailable& error) {
        damaged = {{"file", error.file.filename().string()},
                   {"path", error.file.string()},
                   {"message", error.what()}};
    }

    const std::string active_name = get_active_collection_name();
    const fs::path active_file = get_active_db_file();
    std::vector<CollectionRow> rows = list_collection_files();
    nlohmann::json collections = nlohmann::json::array();
    nlohmann::json active_view = empty_active_view(active_name);
    for (const CollectionRow& row : rows) {
        collections.push_back(row_view(row));
        if (row.active) active_view = collections.back();
    }

    LibrarySummary summary = library_summary(rows);
    nlohmann::ordered_json manifest =
        settings_object(load_settings(), "desktop_collection_manifest");
    bool published =
        manifest.contains("ok") && manifest["ok"].is_boolean() && manifest["ok"].get<bool>();
    std::string published_at =
        manifest.contains("published_at") && manifest["published_at"].is_string()
            ? manifest["published_at"].get<std::string>()
            : "";

    web::render_page(
        response, "collection_manager.html",
        {{"page_title", "Collections"},
         {"collections", collections},
         {"has_collections", !collections.empty()},
         {"active_collection_name", active_name},
         {"active_collection", active_view},
         {"active_wishlist_count", get_wishlist_count(active_file)},
         {"missing_image_count", damaged.is_null() ? count_bags_needing_images(active_file) : 0},
         {"sync_status", published ? "Published" : "Ready"},
         {"sync_published_at", published_at},
         {"damaged_collection", damaged},
         {"library_summary",
          {{"collection_count", summary.collection_count},
           {"bag_count", summary.bag_count},
           {"total_quantity", summary.total_quantity},
           {"grail_count", summary.grail_count},
           {"estimated_value", summary.estimated_value},
           {"wishlist_count", summary.wishlist_count}}}});
}

void render_info_page(web::Response& response, const std::string& name, const fs::path& file) {
    CollectionInfo info = get_collection_info(file);
    web::render_page(response, "collection_info.html",
                     {{"page_title", "Edit Collection Info"},
                      {"name", name},
                      {"url_name", base::url_encode(name)},
                      {"notes", info.notes},
                      {"cover_image", info.cover_image},
                      {"cover_url", info.cover_image.empty()
                                        ? std::string()
                                        : "/photos/" + base::url_encode(info.cover_image)}});
}

// Makes a collection active and brings its file up to date, as opening it from any page does.
void activate(const std::string& name) {
    set_active_collection_name(name);
    init_database();
    mark_welcome_seen();
}

// A consistent copy of a collection file, answered as a download under the file's own name.
void send_collection_copy(web::Response& response, const fs::path& file) {
    const fs::path copy =
        fs::temp_directory_path() / ("quorlin-export-" + base::random_hex(8) + ".lfi");
    base::CopyResult result = base::copy_database_file(file, copy);
    if (!result.ok)
        fail(500, "Export failed",
             "The collection could not be copied for download: " + result.error);
    web::send_download(response, copy, file.filename().string(), true);
}

void send_package(web::Response& response, const std::string& name) {
    PackageExport package = export_shareable_package(name);
    if (!package.ok()) fail(package.status, "Package not created", package.error);
    web::send_download(response, package.file, package.file.filename().string());
}

}  // namespace

void register_collections_routes(web::Router& router) {
    router.get("/collections", web::Access::reading,
               [](const web::Request&, web::Response& response) { render_manager(response); });

    router.post("/collections/new", [](const web::Request& request, web::Response& response) {
        const std::string name = create_collection(web::field_or(request, "collection_name"));
        mark_welcome_seen();
        collections_changed();
        web::redirect(response,
                      flash::location("/collections", flash::kCollectionCreated, {{"name", name}}));
    });

    router.get(R"(/collections/open/([^/]+))", web::Access::changing,
               [](const web::Request& request, web::Response& response) {
                   const std::string name = safe_collection_name(web::path_part(request));
                   std::error_code error;
                   if (!fs::is_regular_file(collection_file(name), error))
                       fail(404, "Collection not found", "Collection not found: " + name);
                   activate(name);
                   collections_changed();
                   web::redirect(response, "/collection");
               });

    router.post(R"(/collections/rename/([^/]+))",
                [](const web::Request& request, web::Response& response) {
                    CollectionChange change = rename_collection(
                        web::path_part(request), web::field_or(request, "new_collection_name"));
                    if (!change.ok()) fail(change.status, "Collection not renamed", change.error);
                    if (!change.name.empty()) collections_changed();
                    web::redirect(response, "/collections");
                });

    router.post(R"(/collections/delete/([^/]+))",
                [](const web::Request& request, web::Response& response) {
                    CollectionChange change = delete_collection(web::path_part(request));
                    if (!change.ok()) fail(change.status, "Collection not deleted", change.error);
                    collections_changed();
                    web::redirect(response, "/collections");
                });

    // Opening the page records the collection's creation date when it has none, so it writes.
    router.get(R"(/collections/info/([^/]+))", web::Access::changing,
               [](const web::Request& request, web::Response& response) {
                   const std::string name = safe_collection_name(web::path_part(request));
                   const fs::path file = collection_file(name);
                   std::error_code error;
                   if (!fs::is_regular_file(file, error))
                       fail(404, "Collection not found", "Collection not found.");
                   ensure_collection_created_metadata(file);
                   render_info_page(response, name, file);
               });

    router.post(R"(/collections/info/([^/]+))",
                [](const web::Request& request, web::Response& response) {
                    std::optional<CoverUpload> cover;
                    auto files = web::uploads(request, "collection_cover");
                    if (!files.empty())
                        cover = CoverUpload{files.front().filename, files.front().content};
                    CollectionChange change = save_collection_info(
                        web::path_part(request), web::field_or(request, "collection_notes"), cover);
                    if (!change.ok())
                        fail(change.status, "Collection info not saved", change.error);
                    web::redirect(response, "/collections");
                });

    router.get(R"(/collections/export/([^/]+))", web::Access::changing,
               [](const web::Request& request, web::Response& response) {
                   const std::string name = safe_collection_name(web::path_part(request));
                   const fs::path file = collection_file(name);
                   std::error_code error;
                   if (!fs::is_regular_file(file, error))
                       fail(404, "Collection not found", "Collection not found: " + name);
                   send_collection_copy(response, file);
               });

    router.get("/export-current-collection", web::Access::changing,
               [](const web::Request&, web::Response& response) {
                   const fs::path file = get_active_db_file();
                   std::error_code error;
                   if (!fs::is_regular_file(file, error))
                       fail(404, "Collection not found", "Current collection database not found.");
                   send_collection_copy(response, file);
               });

    router.post("/collections/import", [](const web::Request& request, web::Response& response) {
        auto files = web::uploads(request, "collection_file");
        if (files.empty()) fail(400, "Collection not imported", "No collection file uploaded.");
        CollectionChange change =
            import_collection_file(files.front().filename, files.front().content);
        if (!change.ok()) fail(change.status, "Collection not imported", change.error);
        activate(change.name);
        collections_changed();
        web::redirect(response, flash::location("/collections", flash::kCollectionImported,
                                                {{"name", change.name}}));
    });

    router.get(R"(/collections/export-shareable/([^/]+))", web::Access::changing,
               [](const web::Request& request, web::Response& response) {
                   send_package(response, web::path_part(request));
               });

    router.get("/collections/export-shareable-current", web::Access::changing,
               [](const web::Request&, web::Response& response) {
                   send_package(response, get_active_collection_name());
               });

    router.post(
        "/collections/import-shareable", [](const web::Request& request, web::Response& response) {
            auto files = web::uploads(request, "shareable_file");
            if (files.empty()) return web::redirect(response, "/collections");
            PackageImport imported =
                import_shareable_package(files.front().filename, files.front().content);
            if (!imported.ok()) fail(imported.status, "Package not imported", imported.error);
            activate(imported.collection_name);
            collections_changed();
            web::redirect(response, flash::location("/collection", flash::kCollectionImported,
                                                    {{"name", imported.collection_name}}));
        });
}

}  // namespace quorlin
