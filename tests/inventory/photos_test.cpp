/*
 * Tests the photo helpers directly, without a server. The areas covered are naming uploads after
 * bags, per-collection personal photo folders and uploads, the choice of card image, matching bag
 * names to files in the photos folder, and the database side of listing, deleting and choosing
 * display photos. lay_out_gallery seeds a fixed gallery in the active collection. run_sql and
 * display_flags read and write that collection's file directly, so the tests can check the rows
 * each call leaves behind. The deletion tests check which files survive when a row names a path
 * outside the collection's own folder, or a file that another row or another collection file still
 * names.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/database.h"
#include "base/files.h"
#include "base/text.h"
#include "ground/data_folder.h"
#include "inventory/photos.h"
#include "store/collection_metadata.h"
#include "store/collections.h"
#include "store/schema.h"
#include "tests/inventory/collection_support.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;
using namespace quorlin;
using quorlin::testing::image_bytes;
using quorlin::testing::TestHome;
using quorlin::testing::write_text;

TEST(ImageNames, AreMadeFromTheBagName) {
    // The extension comes from the upload name after its last dot and is lowercased. The base
    // comes from the bag name, with runs of punctuation and blanks turned into one underscore and
    // non-ASCII letters dropped ("Café" gives "Caf"). An upload without a usable extension,
    // including a dot that sits in a folder part or a bare dot-name, yields the base alone. A name
    // with nothing left yields just "jpg".
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"Minnie Mouse Ears!", "IMG.JPG", "Minnie_Mouse_Ears.jpg"},
        {"  Stitch & Angel -- Mini ", "photo.final.PNG", "Stitch_Angel_Mini.png"},
        {"Café", "x.webp", "Caf.webp"},
        {"Ariel", "no-extension", "Ariel"},
        {"Ariel", "../../evil/.jpg", "Ariel"},
        {"Ariel", "dir.d/pic", "Ariel"},
        {"???", "a.jpg", "jpg"},
    };
    for (auto [name, upload, expected] : cases)
        EXPECT_EQ(safe_image_filename(name, upload), expected) << name << " + " << upload;
}

TEST(PersonalPhotos, AreStoredPerCollectionAndBag) {
    TestHome home;
    const Collection collection = quorlin::testing::ready_collection();
    const std::string collection_id = collection.id;
    ASSERT_FALSE(collection_id.empty());
    // Spaces and slashes in a bag id become underscores. An id that would climb folders or that
    // holds only non-ASCII falls back to "bag". The call also creates the folder, as the
    // is_directory check shows.
    const std::pair<const char*, const char*> folders[] = {
        {"LF-0001", "LF-0001"}, {"LF 7/SHOW 2", "LF_7_SHOW_2"}, {"../..", "bag"}, {"★", "bag"}};
    for (auto [bag_id, folder] : folders) {
        fs::path expected = photos_folder() / "personal" / collection_id / folder;
        EXPECT_EQ(personal_photo_directory(collection, bag_id), expected) << bag_id;
        EXPECT_TRUE(fs::is_directory(expected));
    }

    StoredImage stored =
        save_personal_photo_upload(collection, {"holiday.JPEG", image_bytes("JPEG")}, "LF-0001");
    ASSERT_TRUE(stored.ok()) << stored.error;
    EXPECT_TRUE(base::starts_with(stored.filename, "personal/" + collection_id + "/LF-0001/"));
    // <YYYYMMDD_HHMMSS>_<10 hex digits>.jpeg
    const std::string name = fs::path(stored.filename).filename().string();
    // The timestamp takes 15 characters, then 1 underscore, 10 hex digits and the 5-character
    // ".jpeg", for 31 in all. The extension keeps the upload's word, lowercased.
    EXPECT_EQ(name.size(), 15 + 1 + 10 + 5) << name;
    EXPECT_TRUE(base::ends_with(name, ".jpeg"));
    EXPECT_TRUE(fs::exists(photos_folder() / stored.filename));

    // Each failing upload hits a different check: GIF is not an accepted type, "text" under a .png
    // name is not a valid image, and one byte over kMaxPhotoBytes is too large.
    EXPECT_EQ(save_personal_photo_upload(collection, {"holiday.GIF", image_bytes("GIF")}, "LF-0001")
                  .error,
              kPersonalPhotoTypeError);
    EXPECT_EQ(save_personal_photo_upload(collection, {"x.png", "text"}, "LF-0001").error,
              kPersonalPhotoInvalidError);
    std::string huge(kMaxPhotoBytes + 1, 'x');
    EXPECT_EQ(save_personal_photo_upload(collection, {"big.png", huge}, "LF-0001").error,
              "Photos may be at most 25 MB each.");
    // An upload with an empty name is treated as no upload at all: the result has no filename and
    // no error is checked.
    EXPECT_TRUE(
        save_personal_photo_upload(collection, {"", "ignored"}, "LF-0001").filename.empty());

    // Only the one good upload may exist on disk. Every rejected upload must leave no file behind,
    // not even a partial one.
    size_t files = 0;
    for (auto& entry : fs::recursive_directory_iterator(photos_folder()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST(CardImage, PrefersTheCatalogueImageOfLinkedBags) {
    Bag bag;
    bag.image_filename = "main.jpg";
    PersonalPhoto photo;
    photo.filename = "personal/c/LF-0001/p.jpg";
    bag.personal_photos = {photo};
    // An unlinked bag shows its personal photo before its main image. Once catalog_id is set, the
    // main image wins. With no main image the personal photo is used again, and with neither the
    // result is empty.
    EXPECT_EQ(resolve_collection_card_image(bag), "personal/c/LF-0001/p.jpg");
    bag.catalog_id = "cat-1";
    EXPECT_EQ(resolve_collection_card_image(bag), "main.jpg");
    bag.image_filename = "";
    EXPECT_EQ(resolve_collection_card_image(bag), "personal/c/LF-0001/p.jpg");
    bag.personal_photos.clear();
    EXPECT_EQ(resolve_collection_card_image(bag), "");
    // Spaces and "#" are percent-encoded while the folder slashes stay as they are.
    EXPECT_EQ(photo_url("personal/a b/#1.jpg"), "/photos/personal/a%20b/%231.jpg");
}

TEST(ImageNames, NormaliseForComparingWithFileNames) {
    // Lowercases the text and turns each run of other characters into one underscore, with none at
    // either end. The dot before an extension is treated the same way ("Café Bag.JPG" gives
    // "caf_bag_jpg"). Text with no letters or digits gives an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"Minnie Mouse - Ears!!", "minnie_mouse_ears"},
        {"  __Stitch__  ", "stitch"},
        {"Café Bag.JPG", "caf_bag_jpg"},
        {"online_LF-0007_Ariel", "online_lf_0007_ariel"},
        {"!!!", ""},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(normalize_filename_text(text), expected) << text;
}

TEST(ImageNames, FindTheImageOfABagInThePhotosFolder) {
    TestHome home;
    // No collection is made here, so the data folders must be created before files can be written
    // into photos/.
    create_data_folders();
    for (const char* name :
         {"Stitch_Backpack.png", "Stitch Backpack.jpg", "Ariel.webp", "Linked.jpeg", "Belle.JPG"})
        write_text(photos_folder() / name, "x");
    // The outside file is reached only through the Out.jpg symlink, and Folder.jpg is a directory.
    // Both must be passed over even though their names would match.
    write_text(home.path() / "Documents" / "outside.jpg", "secret");
    fs::create_directories(photos_folder() / "Folder.jpg");
    fs::create_symlink(home.path() / "Documents" / "outside.jpg", photos_folder() / "Out.jpg");

    const std::tuple<const char*, const char*, const char*> cases[] = {
        // The link's last component wins when that file exists.
        {"Stitch Backpack", "https://example.com/images/Linked.jpeg", "Linked.jpeg"},
        {"Stitch Backpack", R"(C:\Users\me\Pictures\Linked.jpeg)", "Linked.jpeg"},
        // Otherwise ".jpg" is tried before ".png", the blank-free name before the name itself.
        {"Stitch Backpack", "https://example.com/gone.jpg", "Stitch Backpack.jpg"},
        {"Ariel", "", "Ariel.webp"},
        {"Belle", "", ""},  // names are matched exactly, extension case included
        {"Folder", "", ""},
        {"../outside", "", ""},
        {"Out", "", ""},
        {"Nobody", "../outside.jpg", ""},
    };
    for (auto [name, link, expected] : cases)
        EXPECT_EQ(find_image_for_bag(name, link), expected) << name << " / " << link;
}

namespace {

// Runs the given statements against the active collection's file, outside the functions under
// test.
void run_sql(const std::string& sql) {
    SQLite::Database db = base::open_database(active_collection().file);
    db.exec(sql);
}

// Photo id -> display flag of every photo of a bag.
std::map<std::string, int> display_flags(const std::string& bag_id) {
    // A std::map keeps the ids sorted, so comparisons do not depend on row order. A bag with no
    // photos gives an empty map.
    SQLite::Database db = base::open_database_read_only(active_collection().file);
    SQLite::Statement query(
        db, "SELECT photo_id, is_display_image FROM bag_personal_photos WHERE bag_id = ?");
    query.bind(1, bag_id);
    std::map<std::string, int> flags;
    while (query.executeStep()) flags[query.getColumn(0).getString()] = query.getColumn(1).getInt();
    return flags;
}

// Three photos of LF-0001 (p2 the display photo, p3 lowest in sort order), one of LF-0002, and a
// catalogue-linked LF-0003 with a main image and a photo; every file exists in the collection's
// own personal folder. Answers the collection.
Collection lay_out_gallery() {
    // p2's flag is stored as the word 'yes', not 1, and the tests expect it to count as set. p2
    // was also created before p1, while p3 has the lowest sort order but was created last, so
    // order by creation and order by sort_order disagree on purpose.
    Collection collection = quorlin::testing::ready_collection();
    const std::string own = "personal/" + collection.id + "/";
    run_sql(base::replace_all(
        "INSERT INTO bags (bag_id, bag_name, image_filename, catalog_id) VALUES "
        "('LF-0001', 'Own', '', ''), ('LF-0002', 'Other', 'other.jpg', ''), "
        "('LF-0003', 'Linked', 'catalogue.jpg', 'cat-7');"
        "INSERT INTO bag_personal_photos (photo_id, bag_id, filename, sort_order, "
        "is_display_image, created_at) VALUES "
        "('p1', 'LF-0001', 'OWN/LF-0001/p1.jpg', 1, 0, '2024-01-01 10:00:00'),"
        "('p2', 'LF-0001', 'OWN/LF-0001/p2.jpg', 2, 'yes', '2024-01-01 09:00:00'),"
        "('p3', 'LF-0001', 'OWN/LF-0001/p3.jpg', 0, 0, '2024-01-02 10:00:00'),"
        "('q1', 'LF-0002', 'OWN/LF-0002/q1.jpg', 0, 1, '2024-01-01 10:00:00'),"
        "('r1', 'LF-0003', 'OWN/LF-0003/r1.jpg', 0, 1, '2024-01-01 10:00:00')",
        "OWN/", own));
    for (const char* file : {"p1", "p2", "p3"})
        write_text(photos_folder() / own / "LF-0001" / (std::string(file) + ".jpg"), "x");
    write_text(photos_folder() / own / "LF-0002/q1.jpg", "x");
    write_text(photos_folder() / own / "LF-0003/r1.jpg", "x");
    return collection;
}

}  // namespace

TEST(PersonalPhotos, ListInGalleryOrderAndGiveTheCardImage) {
    TestHome home;
    const Collection collection = lay_out_gallery();
    const std::string own = "personal/" + collection.id + "/";
    std::vector<std::string> order;
    for (const PersonalPhoto& photo : list_personal_photos(collection, "LF-0001")) {
        order.push_back(photo.photo_id);
        EXPECT_EQ(photo.bag_id, "LF-0001");
    }
    // The display photo comes first, then the rest by sort_order: p3 (0) before p1 (1). Creation
    // time plays no part.
    EXPECT_EQ(order, (std::vector<std::string>{"p2", "p3", "p1"}));
    EXPECT_TRUE(list_personal_photos(collection, "LF-0009").empty());

    SQLite::Database db = open_collection(active_collection());
    EXPECT_EQ(get_personal_display_image(db, "LF-0001"), own + "LF-0001/p2.jpg");
    EXPECT_EQ(get_personal_display_image(db, "LF-0009"), "");
    // Read without photos, a bag still resolves its card image the same way.
    for (const char* bag_id : {"LF-0001", "LF-0002", "LF-0003"}) {
        Bag with_photos = *find_bag(db, bag_id);
        Bag bare = with_photos;
        bare.personal_photos.clear();
        EXPECT_EQ(resolve_collection_card_image(db, bare), with_photos.card_image) << bag_id;
    }
    // Unlinked LF-0002 shows its personal photo rather than other.jpg. Linked LF-0003 keeps
    // catalogue.jpg even though r1 is its display photo.
    EXPECT_EQ(find_bag(db, "LF-0002")->card_image, own + "LF-0002/q1.jpg");
    EXPECT_EQ(find_bag(db, "LF-0003")->card_image, "catalogue.jpg");
}

TEST(PersonalPhotos, DeletingTheDisplayPhotoHandsTheRoleOn) {
    TestHome home;
    const Collection collection = lay_out_gallery();
    const fs::path own = photos_folder() / "personal" / collection.id;
    const fs::path folder = own / "LF-0001";

    // A photo of another bag is not found under this one; nothing changes.
    EXPECT_FALSE(delete_personal_photo(collection, "LF-0001", "q1"));
    EXPECT_EQ(display_flags("LF-0002"), (std::map<std::string, int>{{"q1", 1}}));
    EXPECT_TRUE(fs::exists(own / "LF-0002/q1.jpg"));

    // The display photo goes: the lowest sort order takes over, whatever was created first.
    EXPECT_TRUE(delete_personal_photo(collection, "LF-0001", "p2"));
    EXPECT_EQ(display_flags("LF-0001"), (std::map<std::string, int>{{"p1", 0}, {"p3", 1}}));
    EXPECT_FALSE(fs::exists(folder / "p2.jpg"));
    EXPECT_TRUE(fs::exists(folder / "p1.jpg"));

    // Another photo goes: the display photo stays. A file already gone is no error.
    fs::remove(folder / "p1.jpg");
    // The file was removed beforehand, yet the call still succeeds and drops the row. p3 keeps the
    // display role because it was not the photo deleted.
    EXPECT_TRUE(delete_personal_photo(collection, "LF-0001", "p1"));
    EXPECT_EQ(display_flags("LF-0001"), (std::map<std::string, int>{{"p3", 1}}));
    EXPECT_TRUE(delete_personal_photo(collection, "LF-0001", "p3"));
    // Deleting the last photo leaves LF-0001 with no rows, and LF-0002's single photo is untouched
    // throughout.
    EXPECT_TRUE(display_flags("LF-0001").empty());
    EXPECT_EQ(display_flags("LF-0002").size(), 1u);
}

TEST(PersonalPhotos, DeletingRemovesOnlyAFileOfItsOwnInsideThePhotosFolder) {
    TestHome home;
    const Collection collection = lay_out_gallery();
    const fs::path own = photos_folder() / "personal" / collection.id;
    const std::string own_name = "personal/" + collection.id + "/";
    const fs::path outside = home.path() / "Documents" / "keep.jpg";
    write_text(outside, "mine");
    write_text(photos_folder() / "main.jpg", "a main image");
    // A collection file from elsewhere may name any path; a copied row shares its file.
    run_sql(
        "INSERT INTO bag_personal_photos (photo_id, bag_id, filename) VALUES "
        "('evil', 'LF-0001', '../../keep.jpg'), ('abs', 'LF-0001', '" +
        outside.string() + "'), ('main', 'LF-0001', 'main.jpg'), ('climb', 'LF-0001', '" +
        own_name + "../../main.jpg'), ('copy', 'LF-0002', '" + own_name + "LF-0001/p1.jpg')");
    // Each of these rows names a file outside LF-0001's own folder: a climb with "..", an absolute
    // path, the photos folder's own main image, and a path that starts in the own folder but
    // climbs out. Each call succeeds and removes the row, but the files must stay.
    for (const char* photo : {"evil", "abs", "main", "climb"})
        EXPECT_TRUE(delete_personal_photo(collection, "LF-0001", photo)) << photo;
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(photos_folder() / "main.jpg"));
    // The 'copy' row of LF-0002 still names p1's file, so deleting p1 keeps the file. Deleting
    // 'copy' afterwards, with no other row left naming it, removes it.
    EXPECT_TRUE(delete_personal_photo(collection, "LF-0001", "p1"));
    EXPECT_TRUE(fs::exists(own / "LF-0001/p1.jpg"));
    EXPECT_TRUE(delete_personal_photo(collection, "LF-0002", "copy"));
    EXPECT_FALSE(fs::exists(own / "LF-0001/p1.jpg"));
}

TEST(PersonalPhotos, AnImportedCollectionNeverRemovesAnotherCollectionsFile) {
    TestHome home;
    const Collection mine = lay_out_gallery();
    const std::string mine_photo = "personal/" + mine.id + "/LF-0001/p1.jpg";
    // A collection that came from someone else: its own id, and photo rows that name a file of
    // the first collection and one of its own folder.
    const Collection imported = quorlin::testing::ready_collection("Imported");
    ASSERT_NE(imported.id, mine.id);
    const std::string imported_photo = "personal/" + imported.id + "/LF-0001/own.jpg";
    write_text(photos_folder() / imported_photo, "x");
    {
        SQLite::Database db = open_collection(imported);
        db.exec("INSERT INTO bags (bag_id, bag_name) VALUES ('LF-0001', 'Imported bag')");
        SQLite::Statement insert(
            db, "INSERT INTO bag_personal_photos (photo_id, bag_id, filename) VALUES (?, ?, ?)");
        for (auto [photo_id, filename] :
             {std::pair{"theirs", mine_photo}, {"own", imported_photo}}) {
            insert.bind(1, photo_id);
            insert.bind(2, "LF-0001");
            insert.bind(3, filename);
            insert.exec();
            insert.reset();
        }
    }

    // The 'theirs' row is removed from the imported collection, but its file lies in the first
    // collection's folder and stays.
    EXPECT_TRUE(delete_personal_photo(imported, "LF-0001", "theirs"));
    EXPECT_TRUE(fs::exists(photos_folder() / mine_photo)) << "the other collection's file stays";
    // Three is the first collection's LF-0001 gallery, so its rows are untouched by the delete in
    // the other collection.
    EXPECT_EQ(display_flags("LF-0001").size(), 3u) << "the other collection's rows stay";
    EXPECT_TRUE(delete_personal_photo(imported, "LF-0001", "own"));
    EXPECT_FALSE(fs::exists(photos_folder() / imported_photo)) << "its own file goes";
}

// A merge copies photo rows into another collection and shares their files; a copy of a
// collection file keeps the folder. Deleting the photo in one collection keeps the file while
// another collection names it, or may (a file that cannot be read).
TEST(PersonalPhotos, AFileStaysWhileAnotherCollectionNamesIt) {
    TestHome home;
    const Collection mine = lay_out_gallery();
    const std::string shared = "personal/" + mine.id + "/LF-0001/";
    const Collection merged = quorlin::testing::ready_collection("Merged");
    {
        SQLite::Database db = open_collection(merged);
        db.exec(
            "INSERT INTO bags (bag_id, bag_name) VALUES ('LF-0001', 'Merged bag');"
            "INSERT INTO bag_personal_photos (photo_id, bag_id, filename) VALUES "
            "('m1', 'LF-0001', '" +
            shared + "p1.jpg')");
    }
    // A file in the collections folder that cannot be opened as a database. Its rows cannot be
    // checked, so it is treated as possibly naming any shared file.
    write_text(collections_folder() / "Damaged.lfi", "not a database");

    // The merged collection's m1 row names p1's file, so the file stays after p1's own row is
    // deleted.
    EXPECT_TRUE(delete_personal_photo(mine, "LF-0001", "p1"));
    EXPECT_TRUE(fs::exists(photos_folder() / shared / "p1.jpg")) << "the merged collection's photo";
    // No readable collection names p2, but the damaged file might, so the file still stays.
    EXPECT_TRUE(delete_personal_photo(mine, "LF-0001", "p2"));
    EXPECT_TRUE(fs::exists(photos_folder() / shared / "p2.jpg")) << "a damaged file might name it";

    fs::remove(collections_folder() / "Damaged.lfi");
    // With the damaged file gone and no row elsewhere naming p3, its file is removed.
    EXPECT_TRUE(delete_personal_photo(mine, "LF-0001", "p3"));
    EXPECT_FALSE(fs::exists(photos_folder() / shared / "p3.jpg")) << "named by nobody else";
}

TEST(PersonalPhotos, ChoosingTheDisplayPhoto) {
    TestHome home;
    const Collection collection = lay_out_gallery();
    const std::string own = "personal/" + collection.id + "/";
    // Choosing p1 sets its flag and clears the others, including p2's stored 'yes'. The card image
    // follows at once, and p1's updated_at gets filled in.
    EXPECT_EQ(choose_display_photo(collection, "LF-0001", "p1"), DisplayPhotoChoice::chosen);
    EXPECT_EQ(display_flags("LF-0001"),
              (std::map<std::string, int>{{"p1", 1}, {"p2", 0}, {"p3", 0}}));
    SQLite::Database db = open_collection(active_collection());
    EXPECT_EQ(find_bag(db, "LF-0001")->card_image, own + "LF-0001/p1.jpg");
    EXPECT_FALSE(
        base::trim(db.execAndGet("SELECT updated_at FROM bag_personal_photos WHERE photo_id='p1'")
                       .getString())
            .empty());

    // Another bag's photo, or one that does not exist: nothing changes, not even the flags.
    EXPECT_EQ(choose_display_photo(collection, "LF-0001", "q1"),
              DisplayPhotoChoice::not_this_bags_photo);
    EXPECT_EQ(choose_display_photo(collection, "LF-0001", "nope"),
              DisplayPhotoChoice::not_this_bags_photo);
    EXPECT_EQ(display_flags("LF-0001"),
              (std::map<std::string, int>{{"p1", 1}, {"p2", 0}, {"p3", 0}}));
    EXPECT_EQ(display_flags("LF-0002"), (std::map<std::string, int>{{"q1", 1}}));

    // A catalogue-linked bag keeps its catalogue image.
    run_sql(
        "INSERT INTO bag_personal_photos (photo_id, bag_id, filename, sort_order) VALUES "
        "('r2', 'LF-0003', '" +
        own + "LF-0003/r2.jpg', 1)");
    // LF-0003 is linked to the catalogue, so the choice is refused with catalogue_protected and
    // both flags stay as they were.
    EXPECT_EQ(choose_display_photo(collection, "LF-0003", "r2"),
              DisplayPhotoChoice::catalogue_protected);
    EXPECT_EQ(display_flags("LF-0003"), (std::map<std::string, int>{{"r1", 1}, {"r2", 0}}));
}
