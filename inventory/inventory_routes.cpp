/*
 * Registers the inventory's web routes and carries each one out: the active and sold lists, adding
 * a bag with an optional main image, showing and saving a bag's edit page with personal photo
 * uploads, deleting a bag, and the wishlist actions. Each handler takes the ready collection,
 * reads the request, calls the store and photo functions, and then either renders a page or
 * redirects with a flash flag whose sentence is registered here. Photo files are written before
 * the database change, and they are removed again if that change throws, so a failed save leaves
 * no files that no row names. register_inventory_routes also registers the analytics and photo
 * routes.
 */
#include "inventory/inventory_routes.h"

#include <filesystem>

#include "base/files.h"
#include "base/text.h"
#include "ground/data_folder.h"
#include "ground/flash.h"
#include "inventory/analytics_routes.h"
#include "inventory/bags.h"
#include "inventory/inventory_pages.h"
#include "inventory/photo_routes.h"
#include "inventory/photos.h"
#include "inventory/statistics.h"
#include "inventory/wishlist.h"
#include "store/bag_rows.h"
#include "store/collections.h"
#include "store/schema.h"

namespace quorlin {

namespace {

namespace fs = std::filesystem;

// Adapts the request to read_bag_form's field callback. The lambda holds the request by reference,
// so it is only valid during this call.
BagForm read_posted_bag_form(const web::Request& request) {
    return read_bag_form([&request](const char* name) { return web::field(request, name); });
}

// Encodes the id as a single path segment, so an id containing "/" or spaces still matches the
// /edit/([^/]+) route.
std::string edit_path(const std::string& bag_id) {
    return "/edit/" + base::url_encode(bag_id);
}

// Paths are relative to the photos folder, as store_verified returns them. Errors are ignored: the
// caller is already reporting its own refusal or rethrowing, and a file that is already gone
// changes nothing.
void remove_photo_files(const std::vector<std::string>& relative_paths) {
    std::error_code ignored;
    for (const std::string& relative : relative_paths)
        fs::remove(photos_folder() / relative, ignored);
}

// The collection page with its bag rows, written straight from the records.
void render_collection_page(web::Response& response, const nlohmann::json& view,
                            const std::vector<Bag>& bags, int status) {
    std::string rows;
    rows.reserve(64 + bags.size() * 300);
    append_bag_views_for_script(rows, bags);
    web::render_page_with_data(response, "collection_workspace.html", view, "bag-data", rows,
                               status);
}

void show_collection(web::Response& response, const Collection& collection, BagList list,
                     const AddFormState& add_form, int status = 200) {
    // Active bags are loaded for both lists because the stats always cover them. Only the sold
    // page loads the sold bags in full.
    SQLite::Database db = open_collection(collection);
    std::vector<Bag> active = load_bags(db, BagList::active);
    std::vector<Bag> sold;
    CollectionStats stats;
    if (list == BagList::sold) {
        sold = load_bags(db, BagList::sold);
        stats = compute_stats(active, sold);
    } else {
        // The active page needs only the number of sold pieces.
        stats = compute_stats(active, sold_pieces(db));
    }
    // On the active page `sold` stays empty, so `shown` refers to the active bags.
    const std::vector<Bag>& shown = list == BagList::sold ? sold : active;
    nlohmann::json view = collection_page_view(collection, list, shown, stats, add_form);
    // Bags still to be linked lead to the link page, counted as that page counts them.
    if (list == BagList::active) {
        // The key is set only when the count is above zero, so the page can test for its presence.
        const long long unlinked = count_bags_awaiting_link(db);
        if (unlinked > 0) view["unlinked_count"] = unlinked;
    }
    // The status is 422 when a refused add form is being shown again, and 200 otherwise.
    render_collection_page(response, view, shown, status);
}

// The online catalogue actions the edit page offers, when this build serves them.
nlohmann::json online_actions(const web::Router& routes, const std::string& bag_id) {
    const std::string encoded = base::url_encode(bag_id);
    nlohmann::json actions = nlohmann::json::array();
    auto offer = [&](const std::string& path, const char* label, const char* id) {
        // An action is offered only when the router serves GET at that exact path. The check runs
        // on each request, so routes registered after this file's routes count too; with neither
        // route present the list is empty.
        if (routes.serves_get(path))
            actions.push_back({{"url", path}, {"label", label}, {"id", id}});
    };
    offer("/online-catalogue/submit/" + encoded, "Submit This Bag To Online Catalogue",
          "submit-online");
    offer("/online-catalogue/dispute/" + encoded, "Report Wrong Catalog Info", "dispute-online");
    return actions;
}

void show_edit_page(web::Response& response, const web::Router& routes,
                    const Collection& collection, const Bag& bag, const BagForm& values, bool saved,
                    const std::string& error, bool catalog_image_protected = false) {
    nlohmann::json view =
        edit_page_view(collection, bag, values, saved, error, catalog_image_protected);
    view["online_actions"] = online_actions(routes, bag.id);
    // Derived from the array just set, so the page can hide the whole section when it is empty.
    view["has_online_actions"] = !view["online_actions"].empty();
    // A non-empty error means the form was refused. The page then answers 422 and shows the posted
    // values, not the stored ones.
    web::render_page(response, "edit_bag_workspace.html", std::move(view),
                     error.empty() ? 200 : 422);
}

void add_bag_route(const web::Request& request, web::Response& response) {
    const Collection collection = ready_collection();
    BagForm form = read_posted_bag_form(request);
    // A blank or whitespace-only name returns to the list with no message. Nothing is stored, even
    // if an image was uploaded.
    if (base::trim(form.bag_name).empty()) return web::redirect(response, "/collection");

    StoredImage image;
    // Only the first file sent as "image" is used. The trimmed bag name becomes the stem of its
    // file name.
    auto files = web::uploads(request, "image");
    if (!files.empty()) {
        image = save_main_image_upload(base::trim(form.bag_name),
                                       {files.front().filename, files.front().content});
        if (!image.ok()) {
            // Nothing is stored; the form opens again with what the user typed.
            return show_collection(response, collection, BagList::active, {form, image.error}, 422);
        }
    }
    // If add_bag throws, the image just written is removed before rethrowing, so no file stays
    // without a bag. An empty filename means no image was sent.
    AddedBag added;
    try {
        added = add_bag(collection, form, image.filename);
    } catch (...) {
        if (!image.filename.empty()) remove_photo_files({image.filename});
        throw;
    }
    // The flash goes to the list that the new bag's status puts it on. It carries the id and the
    // trimmed name for the "Added NAME (ID)." sentence.
    web::redirect(response,
                  flash::location(added.status == kStatusSold ? "/sold" : "/collection",
                                  inventory_flash::kBagAdded,
                                  {{"id", added.bag_id}, {"name", base::trim(form.bag_name)}}));
}

void show_edit_route(const web::Router& routes, const web::Request& request,
                     web::Response& response) {
    const Collection collection = ready_collection();
    const std::string bag_id = web::path_part(request);
    SQLite::Database db = open_collection(collection);
    auto bag = find_bag(db, bag_id);
    if (!bag) throw bag_not_found(bag_id);
    // saved=1 comes from the redirect after a save, and catalog_image=protected comes from a
    // refused display photo choice. Either one only adds a notice to the page.
    show_edit_page(response, routes, collection, *bag, form_from_bag(*bag),
                   web::field_or(request, "saved") == "1", "",
                   web::field_or(request, "catalog_image") == "protected");
}

void save_edit_route(const web::Router& routes, const web::Request& request,
                     web::Response& response) {
    const Collection collection = ready_collection();
    const std::string bag_id = web::path_part(request);
    std::optional<Bag> stored;
    {
        SQLite::Database db = open_collection(collection);
        stored = find_bag(db, bag_id);
    }
    if (!stored) throw bag_not_found(bag_id);
    BagForm form = read_posted_bag_form(request);
    // Checked before any photo is stored, so a nameless edit leaves no files behind and answers
    // 422.
    if (base::trim(form.bag_name).empty())
        return show_edit_page(response, routes, collection, *stored, form, false,
                              "Please give the bag a name. Nothing was changed.");

    // Every photo is stored and verified before anything of the form is written: one rejected
    // photo abandons the whole edit.
    std::vector<std::string> photos;
    // Each upload is stored as it is read. Empty upload slots come back with no filename and are
    // skipped.
    for (const auto& upload : web::uploads(request, "personal_photos")) {
        StoredImage photo =
            save_personal_photo_upload(collection, {upload.filename, upload.content}, bag_id);
        if (!photo.ok()) {
            // Removes the photos already kept by this request before showing the refusal.
            remove_photo_files(photos);
            return show_edit_page(
                response, routes, collection, *stored, form, false,
                photo.error + " Nothing was changed; please choose the photos again.");
        }
        if (!photo.filename.empty()) photos.push_back(photo.filename);
    }
    try {
        SQLite::Database db = open_collection(collection);
        // IMMEDIATE takes SQLite's write lock at the start, so no other writer can change the bag
        // between the re-read and the update.
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        auto current = find_bag(db, bag_id);
        if (!current) throw bag_not_found(bag_id);
        Bag updated = apply_edit_form(*current, form);
        update_bag(db, updated);
        // Runs inside the same transaction, so the count it starts its sort orders from includes
        // no half-finished edit.
        insert_personal_photo_rows(db, updated, photos);
        transaction.commit();
    } catch (...) {
        remove_photo_files(photos);
        throw;
    }
    // Redirects after the post, so reloading the page does not send the form again; saved=1 shows
    // the saved notice.
    web::redirect(response, edit_path(bag_id) + "?saved=1");
}

void delete_route(const web::Request& request, web::Response& response) {
    const Collection collection = ready_collection();
    const std::string bag_id = web::path_part(request);
    // delete_bag answers the deleted bag's status, or nothing when there was no such bag. The
    // status is compared ignoring ASCII case to pick the list to return to.
    auto status = delete_bag(collection, bag_id);
    if (!status) throw bag_not_found(bag_id);
    // The name comes from the posted bag_name field, not from the store, so it may be empty; the
    // deleted sentence handles that.
    web::redirect(response, flash::location(
                                base::iequals_ascii(*status, kStatusSold) ? "/sold" : "/collection",
                                inventory_flash::kBagDeleted,
                                {{"id", bag_id}, {"name", web::field_or(request, "bag_name")}}));
}

}  // namespace

namespace {

void register_inventory_sentences() {
    using flash::Sentence;
    flash::register_sentence(inventory_flash::kBagAdded, [](const flash::ValueReader& value) {
        return Sentence{"Added " + value("name") + " (" + value("id") + ").", "success",
                        value("id")};
    });
    flash::register_sentence(inventory_flash::kBagDeleted, [](const flash::ValueReader& value) {
        // For example, id B-12 with no name gives "Deleted B-12.", and with the name Tote gives
        // "Deleted Tote (B-12).".
        const std::string id = value("id"), name = value("name");
        return Sentence{name.empty() ? "Deleted " + id + "." : "Deleted " + name + " (" + id + ").",
                        "success"};
    });
    flash::register_sentence(inventory_flash::kWishRemoved, [](const flash::ValueReader&) {
        return Sentence{"Removed the bag from your wishlist.", "success"};
    });
    flash::register_sentence(inventory_flash::kWishMoved, [](const flash::ValueReader& value) {
        return Sentence{"Moved the wish into your inventory as " + value("id") + ".", "success"};
    });
    // Uses "info" rather than "success", because nothing was moved.
    flash::register_sentence(inventory_flash::kWishOwned, [](const flash::ValueReader& value) {
        return Sentence{
            "You already own this bag as " + value("id") + "; it stays on your wishlist.", "info"};
    });
}

}  // namespace

void register_inventory_routes(web::Router& router) {
    // The sentences are registered here, so the flags that the redirects below use have a text
    // when the target page reads them.
    register_inventory_sentences();
    // The inventory is the start page until the command center is built.
    router.get("/", web::Access::reading, [](const web::Request&, web::Response& response) {
        web::redirect(response, "/collection");
    });
    router.get("/collection", web::Access::reading,
               [](const web::Request&, web::Response& response) {
                   show_collection(response, ready_collection(), BagList::active, empty_add_form());
               });
    router.get("/sold", web::Access::reading, [](const web::Request&, web::Response& response) {
        show_collection(response, ready_collection(), BagList::sold, empty_add_form());
    });
    // The raised body limit is what allows a photo to be sent with the add form.
    router.post("/add", add_bag_route, {.max_body_bytes = web::kPhotoFormBytes});
    // The edit lambdas capture this reference to the router itself, so the router must outlive its
    // handlers.
    const web::Router& routes = router;
    router.get(R"(/edit/([^/]+))", web::Access::reading,
               [&routes](const web::Request& request, web::Response& response) {
                   show_edit_route(routes, request, response);
               });
    router.post(R"(/edit/([^/]+))",
                [&routes](const web::Request& request, web::Response& response) {
                    save_edit_route(routes, request, response);
                },
                {.max_body_bytes = web::kPhotoFormBytes});
    router.post(R"(/delete/([^/]+))", delete_route);

    router.get("/wishlist", web::Access::reading, [](const web::Request&, web::Response& response) {
        const Collection collection = ready_collection();
        web::render_page(response, "wishlist_workspace.html",
                         wishlist_page_view(collection, load_wishlist_items(collection)));
    });
    router.post(
        R"(/wishlist/([^/]+)/remove)", [](const web::Request& request, web::Response& response) {
            remove_wishlist_item(ready_collection(), web::path_part(request));
            web::redirect(response, flash::location("/wishlist", inventory_flash::kWishRemoved));
        });
    router.post(R"(/wishlist/([^/]+)/move-to-inventory)", [](const web::Request& request,
                                                             web::Response& response) {
        // An unknown wish returns to the wishlist with no flash. Otherwise the user lands on the
        // edit page of the bag, which is either new or already owned.
        WishlistMove move =
            move_wishlist_item_to_inventory(ready_collection(), web::path_part(request));
        web::redirect(response,
                      move.found ? flash::location(edit_path(move.bag_id),
                                                   move.already_owned ? inventory_flash::kWishOwned
                                                                      : inventory_flash::kWishMoved,
                                                   {{"id", move.bag_id}})
                                 : "/wishlist");
    });

    register_analytics_routes(router);
    register_photo_routes(router);
}

// Builds the not-found error that the edit, save and delete routes throw. Its page links back to
// /collection.
base::UserError bag_not_found(const std::string& bag_id) {
    return base::not_found("Bag not found",
                           "There is no bag with the ID " + bag_id + " in the active collection.",
                           {{"Back to Inventory", "/collection"}});
}

}  // namespace quorlin
