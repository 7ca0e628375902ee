#include <gtest/gtest.h>

#include "base/files.h"
#include "base/text.h"
#include "inventory/photos.h"
#include "shell/data_folder.h"
#include "store/collection_metadata.h"
#include "store/collections.h"
#include "store/schema.h"
#include "tests/inventory/image_fixtures.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;
using namespace quorlin;
using quorlin::testing::image_bytes;
using quorlin::testing::TestHome;
using quorlin::testing::write_text;

TEST(ImageNames, AreMadeFromTheBagName) {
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

TEST(ImageCheck, AcceptsOnlyCompleteJpegPngAndWebp) {
    TestHome home;
    const fs::path folder = home.path() / "images";
    const std::string jpeg = image_bytes("JPEG");
    const std::tuple<const char*, std::string, bool> cases[] = {
        {"a.jpg", jpeg, true},
        {"b.png", image_bytes("PNG"), true},
        {"c.webp", image_bytes("WEBP"), true},
        {"d.gif", image_bytes("GIF"), false},
        {"e.jpg", jpeg.substr(0, jpeg.size() / 2), false},
        {"f.jpg", "", false},
        {"g.png", "%!PS-Adobe-3.0\n", false},
        {"h.png", "<svg xmlns='http://www.w3.org/2000/svg'/>", false},
        {"i.png", std::string("\x89PNG\r\n\x1A\n", 8) + "garbage", false},
    };
    for (const auto& [name, content, valid] : cases) {
        write_text(folder / name, content);
        EXPECT_EQ(is_valid_image_file(folder / name), valid) << name;
    }
}

TEST(PersonalPhotos, AreStoredPerCollectionAndBag) {
    TestHome home;
    init_database();
    const std::string collection_id = ensure_collection_id(get_active_db_file());
    const std::pair<const char*, const char*> folders[] = {
        {"LF-0001", "LF-0001"}, {"LF 7/SHOW 2", "LF_7_SHOW_2"}, {"../..", "bag"}, {"★", "bag"}};
    for (auto [bag_id, folder] : folders) {
        fs::path expected = photos_folder() / "personal" / collection_id / folder;
        EXPECT_EQ(personal_photo_directory(bag_id), expected) << bag_id;
        EXPECT_TRUE(fs::is_directory(expected));
    }

    StoredImage stored =
        save_personal_photo_upload({"holiday.JPEG", image_bytes("JPEG")}, "LF-0001");
    ASSERT_TRUE(stored.ok()) << stored.error;
    EXPECT_TRUE(base::starts_with(stored.filename, "personal/" + collection_id + "/LF-0001/"));
    // <YYYYMMDD_HHMMSS>_<10 hex digits>.jpeg
    const std::string name = fs::path(stored.filename).filename().string();
    EXPECT_EQ(name.size(), 15 + 1 + 10 + 5) << name;
    EXPECT_TRUE(base::ends_with(name, ".jpeg"));
    EXPECT_TRUE(fs::exists(photos_folder() / stored.filename));

    EXPECT_EQ(save_personal_photo_upload({"holiday.GIF", image_bytes("GIF")}, "LF-0001").error,
              kPersonalPhotoTypeError);
    EXPECT_EQ(save_personal_photo_upload({"x.png", "text"}, "LF-0001").error,
              kPersonalPhotoInvalidError);
    std::string huge(kMaxPhotoBytes + 1, 'x');
    EXPECT_EQ(save_personal_photo_upload({"big.png", huge}, "LF-0001").error,
              "Photos may be at most 25 MB each.");
    EXPECT_TRUE(save_personal_photo_upload({"", "ignored"}, "LF-0001").filename.empty());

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
    EXPECT_EQ(resolve_collection_card_image(bag), "personal/c/LF-0001/p.jpg");
    bag.catalog_id = "cat-1";
    EXPECT_EQ(resolve_collection_card_image(bag), "main.jpg");
    bag.image_filename = "";
    EXPECT_EQ(resolve_collection_card_image(bag), "personal/c/LF-0001/p.jpg");
    bag.personal_photos.clear();
    EXPECT_EQ(resolve_collection_card_image(bag), "");
    EXPECT_EQ(photo_url("personal/a b/#1.jpg"), "/photos/personal/a%20b/%231.jpg");
}
