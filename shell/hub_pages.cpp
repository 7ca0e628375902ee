/*
 * Builds and registers the program's hub pages: a summary of the active collection, community,
 * settings and help hubs, an about page, a feature audit, two preview pages, redirects from older
 * addresses and the two welcome steps. Each page's data is assembled as a JSON view by a function
 * here and passed to a named template file or an inline template. The link lists of the community,
 * settings, help and audit views all go through link_view, which asks the shared RouteIndex at
 * request time whether this build serves each address, so a template can show a working link or a
 * coming-later note. Handlers that need the index capture its shared pointer, which keeps it alive
 * as long as the router holds them.
 */
#include "shell/hub_pages.h"

#include <chrono>
#include <ctime>
#include <filesystem>

#include "base/text.h"
#include "collections/collections_routes.h"
#include "ground/flash.h"
#include "ground/identity.h"
#include "ground/settings.h"
#include "store/collection_metadata.h"
#include "store/collections.h"
#include "store/collections_manager.h"
#include "store/schema.h"

#ifndef QUORLIN_SUPPORT_EMAIL
// Fallback support address for the about page, used only when the build does not define
// QUORLIN_SUPPORT_EMAIL itself.
#define QUORLIN_SUPPORT_EMAIL "support@orvane.com"
#endif

namespace quorlin {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A link of a hub page: a real link when this build serves the address, else a note that the
// feature comes later (never a link that fails).
json link_view(const RouteIndex& routes, const std::string& label, const std::string& url,
               const std::string& description = "", bool popup = false) {
    // available is worked out on every call from the RouteIndex, so availability follows the index
    // as it stands when the page is rendered. kComingLater is attached to every link, available or
    // not, so the template always has the note at hand.
    return {{"label", label},
            {"url", url},
            {"description", description},
            {"popup", popup},
            {"available", routes.serves(url)},
            {"coming_later", kComingLater}};
}

// "2026-03-04 9:07 PM": how the hub shows when the collection file last changed.
std::string modified_display(const fs::path& file) {
    // The error_code overload keeps a missing or unreadable file from throwing; any failure shows
    // Unknown in place of a time.
    std::error_code error;
    auto stamp = fs::last_write_time(file, error);
    if (error) return "Unknown";
    // The file clock is converted to the system clock before to_time_t, because time_t only comes
    // from system_clock. localtime_r then fills in local wall-clock fields.
    std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(stamp));
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    // The format gives ten date characters, a space at index 10 and the two-digit hour at indexes
    // 11 and 12, for example an hour of 09 followed by minutes and the AM/PM marker. That is about
    // 19 characters, well inside the 40-byte buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d %I:%M %p", &local);
    std::string shown = text;
    // A 12-hour clock reads without its leading zero.
    if (shown.size() > 11 && shown[11] == '0') shown.erase(11, 1);
    return shown;
}

// Renders the hoard summary. ready_collection supplies the active collection. Its stats, info,
// metadata, modification time and wishlist count are then all read from that same file before one
// render call.
void hoard_page(web::Response& response) {
    Collection collection = ready_collection();
    CollectionFigures figures = get_collection_stats(collection.file);
    CollectionInfo info = get_collection_info(collection.file);
    DatabaseMetadata metadata = get_database_metadata(collection.file);
    // cover_url stays empty when there is no cover image. Otherwise the image name is URL-encoded
    // under /photos/, so names with spaces or slashes stay one path segment. collection_count
    // counts every collection path, not only the active one.
    web::render_page(
        response, "orvane_hoard.html",
        {{"page_title", "Orvane Hoard"},
         {"active_collection", collection.name},
         {"stats",
          {{"bag_count", figures.bag_count},
           {"total_quantity", figures.total_quantity},
           {"grail_count", figures.grail_count},
           {"sold_count", figures.sold_count},
           {"estimated_value", figures.estimated_value}}},
         {"collection_info",
          {{"notes", info.notes},
           {"notes_preview", info.notes_preview},
           {"cover_image", info.cover_image},
           {"cover_url",
            info.cover_image.empty() ? "" : "/photos/" + base::url_encode(info.cover_image)},
           {"created_at", info.created_at}}},
         {"metadata",
          {{"schema_version", metadata.schema_version},
           {"app_version", metadata.app_version},
           {"created_by_version", metadata.created_by_version},
           {"last_opened_by_version", metadata.last_opened_by_version}}},
         {"modified_at", modified_display(collection.file)},
         {"collection_count", collection_paths().size()},
         {"wishlist_count", get_wishlist_count(collection.file)}});
}

// Community hub: three sections of two links each, every link checked against the RouteIndex. The
// dashboard address is listed in two sections under different labels, and each entry gets its own
// availability check.
json community_hub_view(const RouteIndex& routes) {
    auto section = [](const char* title, const char* description, json links) {
        return json{{"title", title}, {"description", description}, {"links", std::move(links)}};
    };
    // The subtitle, icon and titles are fixed. Only the availability of each link varies between
    // builds.
    return {
        {"page_title", "Community"},
        {"title", "Community"},
        {"icon", "/static/orvane_link.svg"},
        {"subtitle", "Community catalogue growth and submission review."},
        {"sections",
         json::array(
             {section("Submit Bags",
                      "Users can submit bag metadata and images for the community catalogue from "
                      "individual bag pages.",
                      json::array({link_view(routes, "Open My Hoard", "/"),
                                   link_view(routes, "Online Catalogue Search",
                                             "/online-catalogue-search")})),
              section(
                  "Review Queue",
                  "Admin review tools for pending, approved, and rejected submissions.",
                  json::array({link_view(routes, "Admin Review Queue", "/online-submissions-admin"),
                               link_view(routes, "Online Catalogue Dashboard",
                                         "/online-catalogue-dashboard")})),
              section("Community Database",
                      "Public catalogue data powered by approved entries and curated uploads.",
                      json::array({link_view(routes, "Recent Online Catalogue Records",
                                             "/online-catalogue-dashboard"),
                                   link_view(routes, "Prepare Catalog Contribution",
                                             "/online-catalogue/contribute-filtered")}))})}};
}

// Settings hub: four groups of links, each with a description, and a separate list of legacy
// links, plus the active collection name.
json tools_hub_view(const RouteIndex& routes) {
    auto group = [](const char* key, const char* title, const char* description, const char* icon,
                    const char* tone, json links) {
        return json{{"key", key},   {"title", title}, {"description", description},
                    {"icon", icon}, {"tone", tone},   {"links", std::move(links)}};
    };
    // Captures routes by reference. That is sound because the lambda is used only within this
    // call.
    auto link = [&](const char* label, const char* url, const char* description,
                    const char* confirm = "") {
        json view = link_view(routes, label, url, description);
        // Every grouped link gets a confirm key, empty by default. Only Restore Collection passes
        // a text, since it replaces the active collection with its newest backup.
        view["confirm"] = confirm;
        return view;
    };
    json groups = json::array(
        {group(
             "backup", "Backup & Restore", "Protect, move, restore, and switch local collections.",
             "/static/orvane_hoard.svg", "gold",
             json::array({link("Backup Active Collection", "/backup-database",
                               "Copies the active collection into your backups folder."),
                          link("Restore Collection", "/restore-database",
                               "Puts the newest backup back in place of the active collection.",
                               "Replace the active collection with its newest backup? Every "
                               "change made since that backup is undone. The collection as it is "
                               "now is kept first as a pre-restore copy in your backups folder."),
                          link("Collection Manager", "/collections",
                               "Create, open, rename, import and export collections."),
                          link("Export Shareable Package", "/collections/export-shareable-current",
                               "Downloads the active collection with its photos as one file.")})),
         group("reports", "Exports & Reports",
               "Create spreadsheets, summaries, and financial records.", "/static/Quorlin_Icon.svg",
               "purple",
               json::array({link("Export Database to Excel", "/export-database-to-excel",
                                 "A workbook of every bag with its pictures."),
                            link("Generate Financial Report", "/generate-financial-report",
                                 "Purchases, values and sales in one workbook."),
                            link("Generate Visual Summary", "/generate-summary",
                                 "A summary picture of the collection."),
                            link("Backup Spreadsheet", "/backup-inventory",
                                 "A spreadsheet copy of the inventory.")})),
         group("maintenance", "Collection Maintenance",
               "Repair images and verify the local collection database.",
               "/static/Quorlin_Icon.svg", "teal",
               json::array({link("Repair Inventory Images", "/rebuild-images",
                                 "Rebuilds the pictures of the inventory spreadsheet."),
                            link("Health Check", "/health-check",
                                 "Checks the collection file and its photos."),
                            link("Missing Images", "/missing-images",
                                 "Bags whose photo file is gone, and photos no bag uses."),
                            link("Collection Integrity", "/collection-integrity",
                                 "How ready the collection is for the catalogue and the phone.")})),
         group(
             "connected", "Application & Connected Services",
             "Application updates, the Orvane web service and phone synchronisation.",
             "/static/orvane_link.svg", "blue",
             json::array(
                 {link("Display Currency", "/display-currency",
                       "Shows estimated values in another currency."),
                  link("Application Update Center", "/update-center",
                       "Checks for and installs new Quorlin versions."),
                  link("Orvane Web Environment", "/orvane-web-environment",
                       "Switches between the live website and a local server."),
                  link("Orvane Sync", "/orvane-sync-review", "Reviews changes made on your phone."),
                  link("Connect Mobile Device", "/phone-sync", "Pairs a phone with this computer."),
                  link("About Quorlin", "/about", "Version, privacy model and support.")}))});
    // Legacy entries carry only a label and URL, so they have link_view's empty description and no
    // confirm key at all.
    json legacy = json::array();
    const std::pair<const char*, const char*> legacy_links[] = {
        {"Legacy Local Catalog Browser", "/catalog"},
        {"Legacy Local Catalog Manager", "/catalog/manage"},
        {"Legacy Local Catalog Stats", "/catalog/stats"},
        {"Legacy Duplicate Review", "/catalog/duplicates"},
        {"Legacy Import Active Collection", "/catalog/import-current-collection"},
        {"Legacy Snapshot Import / Export", "/catalog/import-snapshot"},
        {"Legacy Catalog Sync Wizard", "/catalogue-sync-wizard"},
        {"Legacy Download Online Master Catalog", "/download-online-master-catalogue"},
        {"Legacy Repair / Download Catalog Images", "/repair-online-master-catalogue-images"},
        {"Catalog Update Check", "/online-updates"},
        {"Feature Audit / Missing Links", "/feature-audit"},
        {"Startup Status & Legacy Update Center", "/startup-status-update-center"}};
    // Structured bindings unpack each label and URL pair; the order of the array is the order
    // shown.
    for (const auto& [label, url] : legacy_links) legacy.push_back(link_view(routes, label, url));
    // The active collection name is read on each request, so the hub reflects a collection
    // switched since the last render.
    return {{"page_title", "Settings & Maintenance"},
            {"settings_groups", groups},
            {"legacy_links", legacy},
            {"active_collection", get_active_collection_name()}};
}

// The action text does double duty: it is the link label passed to link_view and is stored again
// under action. Title and body are added alongside the usual link fields, including available.
json help_item(const RouteIndex& routes, const char* title, const char* body, const char* url,
               const char* action) {
    json item = link_view(routes, action, url);
    item["title"] = title;
    item["body"] = body;
    item["action"] = action;
    return item;
}

// Help hub: six keyed sections of items, each item a titled explanation with one action link.
json help_hub_view(const RouteIndex& routes) {
    auto section = [](const char* key, const char* title, const char* description, const char* icon,
                      json items) {
        return json{{"key", key},
                    {"title", title},
                    {"description", description},
                    {"icon", icon},
                    {"items", std::move(items)}};
    };
    // Forwards to help_item with the captured routes, so every item's link is checked against the
    // same index.
    auto item = [&](const char* title, const char* body, const char* url, const char* action) {
        return help_item(routes, title, body, url, action);
    };
    // The Start Here titles carry their step numbers in the text itself. Several items point at
    // one address, such as the three phone-sync steps, and each of them is checked separately.
    json sections = json::array(
        {section(
             "start", "Start Here", "The first steps, in the order most collectors take them.",
             "/static/Quorlin_Icon.svg",
             json::array(
                 {item("1. Create or open your collection",
                       "Each collection is one file on this computer. Create a new one or open an "
                       "existing one in the Collection Manager; the active one is used everywhere.",
                       "/collections", "Open Collection Manager"),
                  item("2. Add a bag from the Orvane Catalog",
                       "Pick a bag from the shared catalogue so its name, picture and catalogue "
                       "ID come filled in.",
                       "/add-from-online-catalog", "Browse Orvane Catalog"),
                  item("3. Add a bag manually",
                       "Type in any bag yourself with ADD NEW BAG on the inventory page. Only the "
                       "name is required; a photo is optional.",
                       "/collection?add=1", "Add a Local Bag"),
                  item("4. Run Collection Integrity",
                       "Collection Integrity shows which bags still lack a catalogue link or the "
                       "details the phone app needs.",
                       "/collection-integrity", "Open Collection Integrity"),
                  item("5. Connect your phone with Orvane Sync",
                       "Your phone pairs by scanning the code this computer shows. Nothing is "
                       "shared until you pair.",
                       "/phone-sync", "Connect Mobile Device"),
                  item("6. Put your collection on Mobile",
                       "Publishing sends the phone a copy of the active collection's records. "
                       "Personal photos never leave this computer.",
                       "/phone-sync", "Publish for Mobile"),
                  item("7. Make a change on Mobile and sync it",
                       "A change made on the phone is a proposal: it waits for your decision on "
                       "this computer.",
                       "/phone-sync", "Review Sync Setup"),
                  item("8. Review the Mobile change on Desktop",
                       "Decide each proposal with Accept Phone, Keep Desktop, Discard Phone "
                       "Proposal or Decide Later.",
                       "/orvane-sync-review", "Open Orvane Sync Review")})),
         section("collection", "Collector Workflows", "Everyday work with your bags.",
                 "/static/orvane_hoard.svg",
                 json::array(
                     {item("Inventory and bag details",
                           "Search by any words of a bag's name, franchise, character or ID, in "
                           "any order. Press Enter on a card, or click it, to see every detail.",
                           "/collection", "Open Inventory"),
                      item("Wishlist",
                           "Bags you want but do not own yet. Move one into the inventory when it "
                           "arrives.",
                           "/wishlist", "Open Wishlist"),
                      item("Collection Analytics",
                           "Value by franchise and character, grails, duplicates and sales.",
                           "/analytics", "Open Analytics"),
                      item("Add bags from Orvane Web",
                           "Browse the shared catalogue and add its bags with their pictures.",
                           "/add-from-online-catalog", "Browse Orvane Web")})),
         section(
             "integrity", "Collection Integrity", "Linking your bags to the catalogue, safely.",
             "/static/Quorlin_Icon.svg",
             json::array({item("Reach 100% collection readiness",
                               "Every bag linked to a catalogue entry and carrying the details the "
                               "phone needs counts as ready.",
                               "/collection-integrity", "Open Collection Integrity"),
                          item("Review catalog metadata safely",
                               "Catalogue details are offered, never written over your own values "
                               "without your choice.",
                               "/collection-integrity", "Review Metadata"),
                          item("Sync one bag's catalog metadata",
                               "Open a bag from the inventory to see its catalogue link.",
                               "/collection", "Open Inventory")})),
         section("sync", "Orvane Sync", "Your collection on your phone.", "/static/orvane_link.svg",
                 json::array(
                     {item("Connect a Mobile device",
                           "The phone scans the pairing code shown on this computer.",
                           "/phone-sync", "Connect Mobile Device"),
                      item("Publish a Desktop collection",
                           "The desktop is the authority: the phone receives its records.",
                           "/phone-sync", "Publish Collection"),
                      item("Review Mobile changes",
                           "Each phone proposal is decided with Accept Phone, Keep Desktop, "
                           "Discard Phone Proposal or Decide Later.",
                           "/orvane-sync-review", "Review Changes"),
                      item("Multiple collections",
                           "Phone changes apply only while their matching collection is active; "
                           "switch collections in the Collection Manager.",
                           "/collections", "Open Collection Manager"),
                      item("Orphan records",
                           "A change for a bag that no longer exists here is shown for review, "
                           "never applied blindly.",
                           "/orvane-sync-review", "Review Changes")})),
         section(
             "merchant", "Orvane Merchant", "Selling in live shows and sales posts.",
             "/static/orvane_hoard.svg",
             json::array({item("Seller Dashboard", "Shows, reservations and sales at a glance.",
                               "/orvane-merchant", "Open Seller Dashboard"),
                          item("Show Builder and tracking",
                               "Plan a show by reserving bags out of the inventory, then track it "
                               "through to its sales.",
                               "/seller-tools", "Open Seller Tools"),
                          item("Bottom Bag Inventory",
                               "Filler bags for shows, kept apart from your collection.",
                               "/seller-tools/bottom-bags", "Open Bottom Bags")})),
         section("system", "Application & Support", "Updates, settings and privacy.",
                 "/static/Quorlin_Icon.svg",
                 json::array(
                     {item("Application updates",
                           "Quorlin checks for new versions and verifies each download before "
                           "installing it.",
                           "/update-center", "Open Update Center"),
                      item("Settings & Maintenance",
                           "Backups, exports, repairs and the service environment.", "/tools-hub",
                           "Open Settings"),
                      item("Privacy model",
                           "Your collection files, prices, notes and personal photos stay on this "
                           "computer.",
                           "/about", "About Quorlin")}))});
    // The section keys start and collection match the fragments /help-hub#start and
    // /help-hub#collection that the older addresses in register_hub_routes redirect to.
    return {{"page_title", "Help Center"},
            {"help_sections", sections},
            {"active_collection", get_active_collection_name()}};
}

// Feature audit: five sections of important links, a line counting them, and a short row of top
// links.
json feature_audit_view(const RouteIndex& routes) {
    auto section = [](const char* title, const char* description, json links) {
        return json{{"title", title}, {"description", description}, {"links", std::move(links)}};
    };
    // Audit links use link_view's defaults: no description and no popup.
    auto link = [&](const char* label, const char* url) { return link_view(routes, label, url); };
    json sections = json::array(
        {section("Collection", "Keeping the inventory of bags.",
                 json::array({link("Active Collection", "/collection"),
                              link("Add Bag", "/collection?add=1"), link("Sold Bags", "/sold"),
                              link("Wishlist", "/wishlist"),
                              link("Collection Manager", "/collections")})),
         section("Reports and upkeep", "Figures, checks and copies.",
                 json::array({link("Collection Analytics", "/analytics"),
                              link("Health Check", "/health-check"),
                              link("Missing Images", "/missing-images"),
                              link("Backup Active Collection", "/backup-database"),
                              link("Export Database to Excel", "/export-database-to-excel")})),
         section("Catalogue", "The local catalogue of bag designs.",
                 json::array({link("Local Catalogue", "/catalog"),
                              link("Catalogue Stats", "/catalog/stats"),
                              link("Online Catalogue Search", "/online-catalogue-search")})),
         section("Selling", "Shows, bottom bags and sales lists.",
                 json::array({link("Seller Dashboard", "/seller-tools"),
                              link("Show Tracking", "/seller-tools/show-tracking"),
                              link("Bottom Bags", "/seller-tools/bottom-bags"),
                              link("Show Templates", "/seller-tools/templates"),
                              link("Facebook Sales", "/seller-tools/facebook-sales")})),
         section("Connected services", "The phone, the website and updates.",
                 json::array({link("Orvane Sync Review", "/orvane-sync-review"),
                              link("Connect Mobile Device", "/phone-sync"),
                              link("Orvane Web Dashboard", "/orvane-link"),
                              link("Update Center", "/update-center"),
                              link("Orvane Web Environment", "/orvane-web-environment")}))});
    // Counts every listed link, served or not. The sections hold 5, 5, 3, 5 and 5 links, which
    // gives 23, so the line reads 23 important workflows mapped across 5 categories.
    size_t link_count = 0;
    // s["links"] is read through a const reference, so the lookup only reads the array each
    // section already holds.
    for (const auto& s : sections) link_count += s["links"].size();
    // The top links get the same availability check but are kept outside the sections and are not
    // counted.
    return {{"page_title", "Quorlin Feature Audit"},
            {"sections", sections},
            {"count_line", std::to_string(link_count) + " important workflows mapped across " +
                               std::to_string(sections.size()) + " categories."},
            {"top_links", json::array({link("Hoard", "/hoard"), link("Catalogue", "/catalogue-hub"),
                                       link("Seller Tools", "/seller-tools"),
                                       link("Startup Status", "/startup-status-update-center")})}};
}

// Inline template of the about page. It shows the installed application, the feature cards from
// the features list and the support contact; within each card, {{.}} prints each item string
// itself.
constexpr const char* kAboutPage = R"HTML({{> page_start}}
<main class="page hub-page about-page">
  <header class="hub-hero">
    <img src="/static/Quorlin_Icon.svg" alt="" width="64" height="64">
    <div>
      <h1>About Quorlin</h1>
      <p class="lead">Track your grails. Organise your hoard.</p>
    </div>
  </header>
  <p>Quorlin is a local-first desktop collection for bag collectors: your inventory lives on this
    computer, checked against a verified online catalogue, with a phone companion and optional
    workflows for sellers.</p>
  <p class="links"><a href="/">Command Center</a> <a href="/help-hub">Help Center</a> <a href="/tools-hub">Settings &amp; Maintenance</a></p>
  <section class="card installed">
    <h2>Installed Application</h2>
    <p><strong>{{app_version}}</strong></p>
    <p>Active collection: <strong>{{active_collection}}</strong></p>
  </section>
  <div class="cards">
    {{#features}}
    <section class="card feature-card">
      <h2>{{title}}</h2>
      <ul>{{#items}}<li>{{.}}</li>{{/items}}</ul>
    </section>
    {{/features}}
  </div>
  <section class="card">
    <h2>Current Alpha Focus</h2>
    <ul>
      <li>Fast, dependable inventory pages for collections of every size, on a laptop and a phone-sized window.</li>
      <li>Collection files that are never lost: backups, restore points and safe imports.</li>
      <li>Shareable collection packages between collectors.</li>
      <li>The first seller workflows for live shows.</li>
    </ul>
  </section>
  <section class="card privacy-note">
    <h2>Local-first privacy</h2>
    <p>Your collection files, purchase data, seller records, notes, storage locations, personal
      photos and backups stay on this computer. The Orvane web service receives only catalogue
      identities and the limited fields that phone synchronisation needs.</p>
  </section>
  <section class="card">
    <h2>Feedback &amp; Support</h2>
    <p>Questions, ideas and problems are welcome at <a href="mailto:{{support_email}}">{{support_email}}</a>.</p>
  </section>
  <p class="hub-footer">Quorlin · {{app_version}} · {{active_collection}}</p>
</main>
{{> page_end}})HTML";

// Data of the about page: five feature cards of four items each, plus the active collection name
// and the support address.
json about_view() {
    // Turns an initializer list of C strings into a JSON array, so the template can loop over a
    // card's items.
    auto feature = [](const char* title, std::initializer_list<const char*> items) {
        json list = json::array();
        for (const char* item : items) list.push_back(item);
        return json{{"title", title}, {"items", list}};
    };
    // The active collection name is read per request, like the other hubs.
    return {
        {"page_title", "About Quorlin"},
        {"active_collection", get_active_collection_name()},
        {"support_email", QUORLIN_SUPPORT_EMAIL},
        {"features",
         json::array(
             {feature("Orvane Hoard", {"Several collections side by side", "Photos and grails",
                                       "Wishlist and sold bags", "Analytics and duplicates"}),
              feature("Orvane Web", {"Verified online catalogue", "Add bags with pictures",
                                     "Submit corrections", "Catalogue downloads"}),
              feature("Collection Integrity", {"Catalogue links by score", "Readiness score",
                                               "Safe metadata review", "History of improvements"}),
              feature("Orvane Sync & Mobile", {"Pair by scanning a code", "Versioned snapshots",
                                               "Decide every phone change", "Photos stay local"}),
              feature("Orvane Merchant", {"Shows with reservations", "Bottom bags",
                                          "Whatnot exports", "Facebook sales images"})})}};
}

// Where the welcome steps lead: the startup status page once this build has it.
std::string after_welcome(const RouteIndex& routes) {
    // Falls back to the inventory page when this build has no startup status page, so the welcome
    // steps redirect only to /startup-status when it is served, else to /collection.
    return routes.serves("/startup-status") ? "/startup-status" : "/collection";
}

}  // namespace

// Registers the hub routes. Because availability is read per request from the shared index, a link
// reflects what the index reports when the page is viewed, not when the route was registered.
void register_hub_routes(web::Router& router, std::shared_ptr<const RouteIndex> routes) {
    // The hoard page needs no index; it reads only the active collection.
    router.get("/hoard", web::Access::reading,
               [](const web::Request&, web::Response& response) { hoard_page(response); });
    // Handlers that need the index capture the shared pointer by value, keeping the index alive as
    // long as the router keeps the handler.
    router.get("/community-hub", web::Access::reading,
               [routes](const web::Request&, web::Response& response) {
                   web::render_page(response, "hub_page.html", community_hub_view(*routes));
               });
    router.get("/tools-hub", web::Access::reading,
               [routes](const web::Request&, web::Response& response) {
                   web::render_page(response, "settings_maintenance.html", tools_hub_view(*routes));
               });
    router.get("/help-hub", web::Access::reading,
               [routes](const web::Request&, web::Response& response) {
                   web::render_page(response, "help_workspace.html", help_hub_view(*routes));
               });
    // The about page is rendered from the inline template above rather than a template file.
    router.get("/about", web::Access::reading, [](const web::Request&, web::Response& response) {
        web::render_inline(response, kAboutPage, about_view());
    });
    router.get("/feature-audit", web::Access::reading,
               [routes](const web::Request&, web::Response& response) {
                   web::render_page(response, "feature_audit.html", feature_audit_view(*routes));
               });
    // Preview pages get only a title and the active collection name.
    router.get("/workspace-preview", web::Access::reading,
               [](const web::Request&, web::Response& response) {
                   web::render_page(response, "workspace_preview.html",
                                    {{"page_title", "Workspace Preview"},
                                     {"active_collection", get_active_collection_name()}});
               });
    // component_version is a fixed label passed through to the template.
    router.get("/ui-components", web::Access::reading,
               [](const web::Request&, web::Response& response) {
                   web::render_page(response, "ui_components.html",
                                    {{"page_title", "UI Components"},
                                     {"active_collection", get_active_collection_name()},
                                     {"component_version", "M31 Phase 1"}});
               });

    // Older addresses keep working.
    const std::pair<const char*, const char*> moved[] = {
        {"/analytics-hub", "/analytics"},  {"/welcome", "/help-hub#start"},
        {"/help", "/help-hub#start"},      {"/getting-started", "/help-hub#start"},
        {"/demo", "/help-hub#collection"}, {"/demo-data", "/help-hub#collection"}};
    // Each older address gets its own reading GET handler that redirects to its new address; the
    // fragment targets land on a help hub section.
    for (const auto& [from, to] : moved) {
        // The target is copied into a std::string and captured by value, so each handler owns its
        // own address.
        std::string target = to;
        router.get(from, web::Access::reading,
                   [target](const web::Request&, web::Response& response) {
                       web::redirect(response, target);
                   });
    }

    // Storing the welcome flag writes the settings file.
    router.get("/welcome/finish", web::Access::changing,
               [routes](const web::Request&, web::Response& response) {
                   mark_welcome_seen();
                   // The redirect follows after_welcome, which depends on whether the startup
                   // status page is served.
                   web::redirect(response, after_welcome(*routes));
               });
    // Welcome form step that names and opens a collection. The order matters: the active name is
    // set first, so ready_collection then supplies that collection's file. Its creation metadata
    // is ensured, the welcome flag stored and collections_changed signalled before the redirect.
    router.post("/welcome/create", [routes](const web::Request& request, web::Response& response) {
        // The submitted name is trimmed, so a name of only spaces counts as empty.
        std::string wanted = base::trim(web::field_or(request, "collection_name"));
        // A missing or blank name becomes My Bag Collection.
        if (wanted.empty()) wanted = "My Bag Collection";
        // The name that set_active_collection_name returns is kept for the flash message, rather
        // than the typed text.
        const std::string name = set_active_collection_name(wanted);
        Collection collection = ready_collection();
        ensure_collection_created_metadata(collection.file);
        mark_welcome_seen();
        collections_changed();
        // Redirects to after_welcome's target with the created flash carrying the resulting
        // collection name.
        web::redirect(response, flash::location(after_welcome(*routes), collections_flash::kCreated,
                                                {{"name", name}}));
    });
}

}  // namespace quorlin
