/*
 * Registers the collections manager's routes: the manager page, create, open, rename, delete,
 * notes and cover, and export and import of collection files and shareable packages. Most handlers
 * first resolve their collection, either from the path through linked_collection, as the active
 * one, or by the name the store returns. They then call the store and, on a failed outcome, throw
 * through fail, which stops the handler at that point. Successful changes usually call
 * collections_changed and redirect, often with a flash flag whose sentence is registered at the
 * start of register_collections_routes. Both imports end by activating the new collection, which
 * switches to it before its file is brought up to date.
 */
#include "collections/collections_routes.h"

#include "base/database.h"
#include "base/files.h"
#include "base/ids.h"
#include "base/mapped_file.h"
#include "base/text.h"
#include "collections/shareable_package.h"
#include "ground/data_folder.h"
#include "ground/flash.h"
#include "ground/identity.h"
#include "ground/log.h"
#include "ground/settings.h"
#include "store/collection_metadata.h"
#include "store/collections.h"
#include "store/collections_manager.h"
#include "store/schema.h"

namespace quorlin {

namespace {

// The single link attached to each error page that fail throws.
const std::vector<base::PageLink> kBackToCollections = {{"Back to Collections", "/collections"}};

// Throws, so the handler stops at the call. The status, title, message and back link all travel
// inside the UserError.
[[noreturn]] void fail(int status, const std::string& title, const std::string& message) {
    throw base::UserError(status, title, message, kBackToCollections);
}

// Collection files and packages arrive streamed to a temporary file, up to this size, and are
// read from there through a memory map: never held whole in memory.
constexpr size_t kMaxImportUploadBytes = size_t{1} << 30;

base::MappedFile read_upload(const web::UploadedFile& upload) {
    base::MappedFile content(upload.path);
    // A file that cannot be mapped becomes a plain runtime_error, not a UserError, so it carries
    // no page title or back link.
    if (!content.ok()) throw std::runtime_error("The uploaded file could not be read back.");
    return content;
}

// The page of a failed outcome: its status from the kind; a failed attempt is also logged.
[[noreturn]] void fail(const base::Outcome& outcome, const std::string& title) {
    // Only Failure::failed is logged. Other kinds, such as not_found or refused, go straight to
    // the page that error_page builds.
    if (outcome.failure == Failure::failed) log_failure(title, outcome.message);
    throw base::error_page(outcome, title, kBackToCollections);
}

// The collection a page's link names. Only a name that is exactly a collection's own stands
// for it; any other spelling would act on a different file.
Collection linked_collection(const web::Request& request, const std::string& missing_message) {
    const std::string name = web::path_part(request);
    // exact_collection gives nothing for a name that is not exactly a collection's own. A matching
    // name whose file no longer exists is also a 404. With an empty missing_message the text names
    // the request, for example "Collection not found: Trips".
    auto collection = exact_collection(name);
    if (!collection || !collection_exists(*collection))
        fail(404, "Collection not found",
             missing_message.empty() ? "Collection not found: " + name : missing_message);
    return *collection;
}

nlohmann::json figures_view(const CollectionFigures& figures) {
    // These are the figure fields every row view starts from. figures_problem passes the row's
    // problem text through to the template.
    return {{"bag_count", figures.bag_count},
            {"total_quantity", figures.total_quantity},
            {"estimated_value", figures.estimated_value},
            {"grail_count", figures.grail_count},
            {"sold_count", figures.sold_count},
            {"figures_problem", figures.problem}};
}

nlohmann::json row_view(const CollectionRow& row) {
    nlohmann::json view = figures_view(row.figures);
    // update layers the row's identity, file, version and notes fields over the figures. cover_url
    // stays blank without a cover image; otherwise it points under /photos/ with the name
    // URL-encoded.
    view.update(
        {{"collection_id", row.collection_id},
         {"name", row.name},
         {"url_name", base::url_encode(row.name)},
         {"filename", row.filename},
         {"modified", row.modified},
         {"modified_iso", row.modified_iso},
         {"size_kb", row.size_kb},
         {"active", row.active},
         {"actionable", row.actionable},
         {"notice", row.notice},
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
    // The filename is the name plus .lfi, so "Main" gives Main.lfi. The modified date and size_kb
    // are then overwritten with an empty string and zero, because there is no file to describe
    // yet.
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
    Collection active = active_collection();
    // A damaged active collection must not lock the user out of the one page that lets them
    // open another collection, import one or restore a backup.
    nlohmann::json damaged = nullptr;
    try {
        // init_database may throw CollectionUnavailable. That error is logged and handed to the
        // page as the damaged_collection description instead of failing the page.
        init_database(active);
    } catch (const CollectionUnavailable& error) {
        log_failure("collections manager", error.what());
        damaged = {{"file", error.file.filename().string()},
                   {"path", error.file.string()},
                   {"message", error.what()}};
    }

    const std::string& active_name = active.name;
    const fs::path& active_file = active.file;
    std::vector<CollectionRow> rows = list_collection_files(active);
    nlohmann::json collections = nlohmann::json::array();
    // The placeholder stands until a listed row marked active replaces it. An active collection
    // whose file is missing from the list therefore still shows its name.
    nlohmann::json active_view = empty_active_view(active_name);
    for (const CollectionRow& row : rows) {
        collections.push_back(row_view(row));
        if (row.active) active_view = collections.back();
    }

    LibrarySummary summary = library_summary(rows);
    nlohmann::ordered_json manifest =
        settings_object(load_settings(), "desktop_collection_manifest");
    // The collection counts as published only when the manifest's ok is a boolean true. A missing
    // or non-string published_at shows as blank.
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
void activate(Collection collection) {
    // A failed switch throws before init_database and mark_welcome_seen run. The file is brought
    // up to date only after the switch succeeds.
    CollectionChange change = switch_collection(collection);
    if (!change.ok()) fail(change, "Collection not opened");
    init_database(collection);
    mark_welcome_seen();
}

// A consistent copy of a collection file, answered as a download under the file's own name.
void send_collection_copy(web::Response& response, const fs::path& file) {
    // The random eight-hex-digit part keeps simultaneous exports apart. The consistent copy is
    // sent instead of the live file, but under the live file's own name.
    const fs::path copy =
        fs::temp_directory_path() / ("quorlin-export-" + base::random_hex(8) + ".lfi");
    base::CopyResult result = base::copy_database_file(file, copy);
    // A failed copy is wrapped as Failure::failed, so fail logs it before throwing the Export
    // failed page.
    if (!result.ok)
        fail(base::Outcome::fail(
                 Failure::failed,
                 "The collection could not be copied for download: " +
                     failure_cause(result.kind, "The temporary folder", result.error)),
             "Export failed");
    web::send_download(response, copy, file.filename().string(), true);
}

void send_package(web::Response& response, const Collection& collection) {
    PackageExport package = export_shareable_package(collection);
    // The outcome's kind sets the page's status; for example, a missing collection file comes back
    // as not_found.
    if (!package.ok()) fail(package, "Package not created");
    web::send_download(response, package.file, package.file.filename().string());
}

}  // namespace

void register_collections_routes(web::Router& router) {
    // The sentences are registered before any route is added, so every flag a redirect names
    // already has its text.
    flash::register_sentence(collections_flash::kCreated, [](const flash::ValueReader& value) {
        return flash::Sentence{"Created the collection " + value("name") +
                               "; it is now the active collection."};
    });
    flash::register_sentence(collections_flash::kImported, [](const flash::ValueReader& value) {
        return flash::Sentence{"Imported " + value("name") + "; it is now the active collection."};
    });
    flash::register_sentence(collections_flash::kDeleted, [](const flash::ValueReader& value) {
        return flash::Sentence{"Deleted the collection " + value("name") + ". A copy is kept as " +
                               value("kept") +
                               " in the deleted collections folder of your backups: to undo, "
                               "import that file here."};
    });
    // This is the only GET here marked reading. The other GETs are marked changing because they
    // switch collections, write metadata or write temporary copies.
    router.get("/collections", web::Access::reading,
               [](const web::Request&, web::Response& response) { render_manager(response); });

    router.post("/collections/new", [](const web::Request& request, web::Response& response) {
        // The flash and the redirect use change.name, the name the store reports, rather than the
        // raw form field.
        CollectionChange change = create_collection(web::field_or(request, "collection_name"));
        if (!change.ok()) fail(change, "Collection not created");
        const std::string name = change.name;
        mark_welcome_seen();
        collections_changed();
        web::redirect(response, flash::location("/collections", collections_flash::kCreated,
                                                {{"name", name}}));
    });

    router.get(R"(/collections/open/([^/]+))", web::Access::changing,
               [](const web::Request& request, web::Response& response) {
                   // linked_collection throws the 404 before anything is switched.
                   activate(linked_collection(request, ""));
                   collections_changed();
                   web::redirect(response, "/collection");
               });

    router.post(R"(/collections/rename/([^/]+))",
                [](const web::Request& request, web::Response& response) {
                    Collection from = linked_collection(request, "Collection not found.");
                    CollectionChange change =
                        rename_collection(from, web::field_or(request, "new_collection_name"));
                    if (!change.ok()) fail(change, "Collection not renamed");
                    // An empty change.name skips collections_changed; the redirect happens either
                    // way.
                    if (!change.name.empty()) collections_changed();
                    web::redirect(response, "/collections");
                });

    router.post(
        R"(/collections/delete/([^/]+))", [](const web::Request& request, web::Response& response) {
            Collection collection = linked_collection(request, "");
            CollectionChange change = delete_collection(collection);
            if (!change.ok()) fail(change, "Collection not deleted");
            collections_changed();
            // kept is the filename of the copy the store reports in change.kept, so the message
            // can point at the file that undoes the delete.
            web::redirect(response, flash::location("/collections", collections_flash::kDeleted,
                                                    {{"name", change.name},
                                                     {"kept", change.kept.filename().string()}}));
        });

    // Opening the page records the collection's creation date when it has none, so it writes.
    router.get(R"(/collections/info/([^/]+))", web::Access::changing,
               [](const web::Request& request, web::Response& response) {
                   Collection collection = linked_collection(request, "Collection not found.");
                   ensure_collection_created_metadata(collection.file);
                   render_info_page(response, collection.name, collection.file);
               });

    router.post(R"(/collections/info/([^/]+))",
                [](const web::Request& request, web::Response& response) {
                    Collection collection = linked_collection(request, "Collection not found.");
                    std::optional<CoverUpload> cover;
                    auto files = web::uploads(request, "collection_cover");
                    // Only the first file under collection_cover is used. Without one, cover stays
                    // empty and only the notes field goes to save_collection_info.
                    if (!files.empty())
                        cover = CoverUpload{files.front().filename, files.front().content};
                    CollectionChange change = save_collection_info(
                        collection, web::field_or(request, "collection_notes"), cover);
                    if (!change.ok()) fail(change, "Collection info not saved");
                    web::redirect(response, "/collections");
                },
                {.max_body_bytes = web::kPhotoFormBytes});

    router.get(R"(/collections/export/([^/]+))", web::Access::changing,
               [](const web::Request& request, web::Response& response) {
                   send_collection_copy(response, linked_collection(request, "").file);
               });

    router.get("/export-current-collection", web::Access::changing,
               [](const web::Request&, web::Response& response) {
                   Collection collection = active_collection();
                   // The active collection does not go through linked_collection, so its file's
                   // existence is checked here before copying.
                   if (!collection_exists(collection))
                       fail(404, "Collection not found", "Current collection database not found.");
                   send_collection_copy(response, collection.file);
               });

    router.post_upload(
        "/collections/import",
        [](const web::Request&, const web::UploadForm& form, web::Response& response) {
            const web::UploadedFile* upload = form.file("collection_file");
            // A missing collection_file part is a 400 error page. The shareable import below
            // simply returns to the manager instead.
            if (!upload) fail(400, "Collection not imported", "No collection file uploaded.");
            const base::MappedFile content = read_upload(*upload);
            // content.view() reads the mapped bytes. content is a local that outlives the call, so
            // the map stays open for the whole import.
            CollectionChange change = import_collection_file(upload->filename, content.view());
            if (!change.ok()) fail(change, "Collection not imported");
            // named_collection turns the stored name into a collection. Activating it switches to
            // the import and updates its file before the redirect.
            activate(named_collection(change.name));
            collections_changed();
            web::redirect(response, flash::location("/collections", collections_flash::kImported,
                                                    {{"name", change.name}}));
        },
        {.max_body_bytes = kMaxImportUploadBytes});

    router.get(R"(/collections/export-shareable/([^/]+))", web::Access::changing,
               [](const web::Request& request, web::Response& response) {
                   // Shares send_package with the current-collection route below, so both report
                   // failures under the same title.
                   send_package(response, linked_collection(request, ""));
               });

    router.get("/collections/export-shareable-current", web::Access::changing,
               [](const web::Request&, web::Response& response) {
                   send_package(response, active_collection());
               });

    router.post_upload(
        "/collections/import-shareable",
        [](const web::Request&, const web::UploadForm& form, web::Response& response) {
            const web::UploadedFile* upload = form.file("shareable_file");
            if (!upload) return web::redirect(response, "/collections");
            const base::MappedFile content = read_upload(*upload);
            PackageImport imported = import_shareable_package(upload->filename, content.view());
            if (!imported.ok()) fail(imported, "Package not imported");
            activate(named_collection(imported.collection_name));
            collections_changed();
            // Unlike a collection file import, a package import lands on /collection, though it
            // shows the same imported flag.
            web::redirect(response, flash::location("/collection", collections_flash::kImported,
                                                    {{"name", imported.collection_name}}));
        },
        {.max_body_bytes = kMaxImportUploadBytes});
}

}  // namespace quorlin
