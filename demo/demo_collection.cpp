/*
 * Builds a demo collection from fixed sample tables. A hidden database file is created and given
 * its schema. Thirteen bags, each with a drawn PNG in the photos folder, then bottom bags, two
 * shows and one Facebook sales list are written into it. Only after that is the file moved under a
 * free collection name and made active. Every picture written is gathered in one list, so a
 * failure before the move removes both the hidden file and the pictures. The route handler runs
 * the whole build and reports the new name in a flash sentence.
 */
#include "demo/demo_collection.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "base/database.h"
#include "base/files.h"
#include "base/ids.h"
#include "base/text.h"
#include "demo/bag_picture.h"
#include "facebook_sales/facebook_moves.h"
#include "facebook_sales/facebook_sales.h"
#include "ground/data_folder.h"
#include "ground/flash.h"
#include "ground/log.h"
#include "ground/settings.h"
#include "inventory/bags.h"
#include "inventory/values.h"
#include "seller/bottom_bags.h"
#include "seller/show_moves.h"
#include "seller/shows.h"
#include "store/collection_metadata.h"
#include "store/collections.h"
#include "store/collections_manager.h"
#include "store/schema.h"

namespace quorlin {

namespace {

// One row of the sample table. Its text fields go into a Bag as they are, and colour is the accent
// of its drawn picture.
struct SampleBag {
    const char* name;
    const char* franchise;
    const char* character;
    const char* exclusive;
    const char* condition;
    const char* purchase;
    const char* value;
    const char* status;
    int quantity;
    bool grail;
    const char* colour;
};

// Ten collection bags and three grails.
const SampleBag kSampleBags[] = {
    {"Haunted Mansion Mini Backpack", "Disney", "Haunted Mansion", "", "New With Tags", "$75",
     "$95", "Personal Collection", 1, false, "#5b3f8c"},
    {"Stitch Shoulder Bag", "Disney", "Stitch", "Hot Topic Exclusive", "New With Tags", "$55",
     "$70", "General Inventory", 2, false, "#2f80c4"},
    {"Minnie Mouse Polka Dot Backpack", "Disney", "Minnie Mouse", "", "Like New", "$60", "$80",
     "General Inventory", 2, false, "#d6456d"},
    {"Star Wars R2-D2 Crossbody", "Star Wars", "R2-D2", "", "New With Tags", "$65", "$85",
     "Listed / In Store", 1, false, "#4a5fc1"},
    {"Sailor Moon Luna Wallet", "Sailor Moon", "Luna", "", "New Without Tags", "$35", "$45",
     "Listed / In Store", 1, false, "#9c6ade"},
    {"Pokemon Pikachu Cosplay Backpack", "Pokemon", "Pikachu", "", "New With Tags", "$70", "$90",
     "General Inventory", 3, false, "#e0a526"},
    {"Harry Potter Hogwarts Crest Backpack", "Harry Potter", "Hogwarts", "", "Like New", "$68",
     "$85", "Personal Collection", 1, false, "#8a3b2e"},
    {"Little Mermaid Ariel Mini Backpack", "Disney", "Ariel", "", "New With Tags", "$70", "$88",
     "General Inventory", 2, false, "#2e9d6b"},
    {"Nightmare Before Christmas Jack Crossbody", "Disney", "Jack Skellington", "", "Good", "$45",
     "$60", "General Inventory", 1, false, "#3d3d48"},
    {"Winnie the Pooh Honey Pot Bag", "Disney", "Winnie the Pooh", "", "New With Tags", "$58",
     "$72", "General Inventory", 2, false, "#f08a4b"},
    {"Maleficent Dragon Mini Backpack", "Disney", "Maleficent", "Convention Exclusive",
     "New With Tags", "$150", "$420", "Personal Collection", 1, true, "#3a2a55"},
    {"Sleeping Beauty Castle Glow Backpack", "Disney", "Aurora", "Limited Edition", "New With Tags",
     "$120", "$310", "General Inventory", 1, true, "#c24f9b"},
    {"Lilo and Stitch Luau Mini Backpack", "Disney", "Stitch", "Park Exclusive", "Like New", "$95",
     "$260", "General Inventory", 1, true, "#5bc0be"},
};

// Filler stock for shows. Each row becomes a BottomBagForm with the default brand and a fixed
// note.
struct SampleBottom {
    const char* title;
    const char* condition;
    int quantity;
    const char* value;
    const char* place;
};

// Twenty bottom bags in all.
const SampleBottom kSampleBottoms[] = {
    {"Mystery Mini Wallet", "New", 6, "$12", "Bottom bin A"},
    {"Assorted Coin Purse", "New", 5, "$8", "Bottom bin A"},
    {"Pin Trading Lanyard", "New", 5, "$6", "Bottom bin B"},
    {"Character Keychain Pack", "New", 4, "$5", "Bottom bin B"},
};

// Light background behind every sample picture; each bag's own colour is the accent.
const char* const kPictureBackground = "#f6f2fb";

// Draws the 480 by 480 picture for one sample and writes it as demo_<name part>.png without
// replacing an existing file. The path actually written is returned and added to `written`, so the
// caller can delete it on failure. An empty path means there is no picture, and the bag is then
// saved without one.
fs::path write_picture(const SampleBag& sample, std::vector<fs::path>& written) {
    auto png = draw_bag_picture_png(480, 480, kPictureBackground, sample.colour);
    if (!png) return {};
    std::string stem = "demo_" + safe_name_part(sample.name);
    auto path = base::write_new_file(photos_folder() / (stem + ".png"), *png);
    if (!path) return {};
    written.push_back(*path);
    return *path;
}

// The bag ids are later used by position, so they follow kSampleBags: 1 is the Stitch Shoulder
// Bag, 11 the Sleeping Beauty grail, 7 and 9 the Ariel and Pooh bags, and 2, 5 and 12 the Minnie,
// Pikachu and Lilo and Stitch bags.
void fill_demo(const Collection& collection, std::vector<fs::path>& pictures) {
    SQLite::Database db = open_collection(collection);
    std::vector<std::string> bag_ids;
    {
        // All thirteen bags go in under one immediate transaction, and an exception before the
        // commit rolls them back. Pictures already written stay in `pictures` for the caller's
        // clean-up.
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        int number = 1;
        for (const SampleBag& sample : kSampleBags) {
            Bag bag;
            bag.name = sample.name;
            bag.brand = kDefaultBrand;
            bag.franchise = sample.franchise;
            bag.character = sample.character;
            bag.exclusive = sample.exclusive;
            bag.condition = sample.condition;
            bag.purchase = sample.purchase;
            bag.value = sample.value;
            // Non-grails cycle through three closet shelves, using the number before it is
            // incremented: bag 1 gets shelf 2, bag 2 shelf 3 and bag 3 shelf 1.
            bag.storage =
                sample.grail ? "Display shelf" : "Closet shelf " + std::to_string(number % 3 + 1);
            bag.status = sample.status;
            bag.quantity = std::to_string(sample.quantity);
            bag.date_added = today_string();
            bag.is_grail = sample.grail;
            bag.notes = "Sample bag of the demo collection.";
            fs::path picture = write_picture(sample, pictures);
            if (!picture.empty()) bag.image_filename = picture.filename().string();
            // The ids run from LF-0001 to LF-0013 with four zero-padded digits, which fit the
            // 16-byte buffer.
            char first[16];
            std::snprintf(first, sizeof first, "LF-%04d", number++);
            bag_ids.push_back(insert_bag_with_free_id(db, bag, first));
        }
        transaction.commit();
    }

    std::vector<long long> bottom_ids;
    // Bottom bags are added one by one after the bag transaction, and their numeric ids are kept
    // in order for the shows below.
    for (const SampleBottom& sample : kSampleBottoms) {
        BottomBagForm form{
            sample.title, kDefaultBrand, sample.condition,          std::to_string(sample.quantity),
            sample.value, sample.place,  "Sample filler for shows."};
        if (auto id = add_bottom_bag(db, form)) bottom_ids.push_back(*id);
    }

    // A completed show with sales: two hits (one of them a grail) and bottom bags.
    auto completed = create_show(db, {"Demo Friday Night Show", today_string(), kDefaultPlatform,
                                      "A finished sample show with its sales entered.", ""});
    if (completed) {
        // Reserves one Stitch Shoulder Bag and one Sleeping Beauty grail. It then takes three and
        // two units of the first two bottom bags.
        reserve_collection_bags(db, *completed, {{bag_ids[1], "1"}, {bag_ids[11], "1"}});
        reserve_bottom_bags(
            db, *completed,
            {{std::to_string(bottom_ids[0]), "3"}, {std::to_string(bottom_ids[1]), "2"}});
        save_show_tracking(db, *completed, {kShowCompleted, "$612.00", "$61.20", "$38.50"});
        reconcile_show_inventory(db, *completed);
    }
    // An open Facebook sales list with two bags on it.
    NewFacebookList list_form;
    list_form.list_name = "Demo Weekend Sale";
    list_form.seller_name = "Demo Seller";
    list_form.group_name = "Loungefly Buy Sell Trade";
    list_form.list_date = today_string();
    list_form.shipping_text = "Shipping $8 in the US";
    list_form.price_includes_shipping = "0";
    list_form.notes = "A sample sales list.";
    list_form.sale_headline = kDefaultSaleHeadline;
    // The new list id lets the Ariel and Pooh bags be listed one unit each, at $85 and $68 with $8
    // shipping.
    const long long list_id = create_facebook_sales_list(db, list_form);
    list_bags_on_facebook_list(
        db, list_id,
        {{bag_ids[7], "1", "$85", "$8", "Like new"}, {bag_ids[9], "1", "$68", "$8", ""}});

    // A planning show with items reserved and nothing sold yet.
    auto planning = create_show(db, {"Demo Sunday Grail Night", today_string(), kDefaultPlatform,
                                     "A sample show being planned.", ""});
    if (planning) {
        // The planning show only reserves: one unit each of Minnie, Pikachu and the Lilo and
        // Stitch grail, and two each of the last two bottom bags.
        reserve_collection_bags(db, *planning,
                                {{bag_ids[2], "1"}, {bag_ids[5], "1"}, {bag_ids[12], "1"}});
        reserve_bottom_bags(
            db, *planning,
            {{std::to_string(bottom_ids[2]), "2"}, {std::to_string(bottom_ids[3]), "2"}});
    }
}

}  // namespace

DemoResult create_demo_collection() {
    DemoResult result;
    std::error_code error;
    // Folder errors are ignored here, because a folder that cannot be used makes a later step
    // throw.
    fs::create_directories(collections_folder(), error);
    fs::create_directories(photos_folder(), error);
    // Built under a name the collections list never shows, so no half-made collection appears.
    const fs::path building = collections_folder() / (".demo-" + base::random_hex(8) + ".building");
    // Holds every picture file written during the build, so clean_up can remove them.
    std::vector<fs::path> pictures;
    // Removes the hidden file and every picture. Removal errors are ignored, since the result
    // already reports the failure.
    auto clean_up = [&] {
        fs::remove(building, error);
        for (const fs::path& picture : pictures) fs::remove(picture, error);
    };
    try {
        { base::open_database(building, true); }
        Collection collection{safe_collection_name(kDemoCollectionName), building, ""};
        init_database(collection);
        ensure_collection_created_metadata(building);
        collection_metadata_set(building, "collection_notes",
                                "Sample collection made by Create Demo Collection.");
        fill_demo(collection, pictures);

        // Its own free name; an existing collection is never replaced.
        for (int attempt = 0; attempt < 5 && result.name.empty(); ++attempt) {
            // A fresh free name is asked for on each try. If another collection takes a name
            // between the check and the move, only that attempt is lost; after five failed moves
            // the build is discarded.
            const std::string name = unique_collection_name(kDemoCollectionName);
            if (base::move_without_replacing(building, collection_file(name))) result.name = name;
        }
        if (result.name.empty()) {
            clean_up();
            result.failure = base::Failure::failed;
            result.message = "The demo collection could not be saved in the collections folder.";
            return result;
        }
    } catch (const std::exception& e) {
        clean_up();
        result.failure = base::Failure::failed;
        result.message =
            "The demo collection could not be made: " + failure_cause(e, "The collections folder");
        return result;
    }
    // From here the file stands under its new name. A failed switch hands back the switch's own
    // failure and message.
    CollectionChange change = switch_collection(named_collection(result.name));
    if (!change.ok()) {
        result.failure = change.failure;
        result.message = change.message;
        return result;
    }
    // Reopened by its new name and initialised again as the active collection. After that the
    // welcome is marked seen and collections_changed is called.
    Collection active = named_collection(result.name);
    init_database(active);
    mark_welcome_seen();
    collections_changed();
    return result;
}

// Registers the flash sentence shown after a build and the POST route that runs it. A failure is
// logged and thrown as an error page; success redirects to the seller tools with the name
// attached.
void register_demo_routes(web::Router& router) {
    // Reads the value `name`.
    static constexpr const char* kDemoCreated = "demo-created";
    flash::register_sentence(kDemoCreated, [](const flash::ValueReader& value) {
        return flash::Sentence{"Created the demo collection " + value("name") +
                               "; it is now the active collection. Your own collections were not "
                               "changed."};
    });
    router.post("/demo/create", [](const web::Request&, web::Response& response) {
        DemoResult demo = create_demo_collection();
        if (!demo.ok()) {
            log_failure("/demo/create", demo.message);
            throw base::error_page(demo, "The demo collection was not made");
        }
        web::redirect(response,
                      flash::location("/seller-tools", kDemoCreated, {{"name", demo.name}}));
    });
}

}  // namespace quorlin
