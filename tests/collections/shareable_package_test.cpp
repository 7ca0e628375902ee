/*
 * These tests cover the shareable collection package from export to import. An export is fetched
 * through the test server, and the archive it keeps under output/shared_packages is then read
 * back. Each import test posts the package as the multipart field shareable_file and then inspects
 * three things: the collections folder, the photos folder, and the active collection name. Refused
 * packages are checked against a snapshot of the data folder and an empty temporary folder. The
 * last test calls import_shareable_package directly, with small limits, to reach the cap on
 * unpacked size.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/zip_archive.h"
#include "collections/shareable_package.h"
#include "ground/data_folder.h"
#include "store/collection_metadata.h"
#include "store/collections.h"
#include "store/collections_manager.h"
#include "tests/store/collection_fixtures.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/test_server.h"

namespace fs = std::filesystem;
using namespace quorlin;
using namespace quorlin::testing;

namespace {

// Every file below the data folder and the temporary folder, so a test can show that a refused
// import left nothing behind.
std::set<std::string> files_under(const fs::path& folder) {
    std::set<std::string> files;
    std::error_code error;
    // The error_code overload stops the walk at the first error instead of throwing, so a folder
    // that does not exist yields an empty set.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        files.insert(fs::relative(it->path(), folder).generic_string());
    return files;
}

// Points the process's temporary folder into the test's home, so leftovers can be seen.
class TemporaryFolderInHome {
  public:
    explicit TemporaryFolderInHome(const fs::path& home) : folder_(home / "tmp") {
        fs::create_directories(folder_);
        // The old value is remembered only when TMPDIR was set, so the destructor can put it back,
        // or unset the variable if there was none.
        if (const char* old = std::getenv("TMPDIR")) previous_ = old;
        ::setenv("TMPDIR", folder_.c_str(), 1);
    }
    ~TemporaryFolderInHome() {
        if (previous_)
            ::setenv("TMPDIR", previous_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    const fs::path& path() const { return folder_; }

  private:
    fs::path folder_;
    std::optional<std::string> previous_;
};

httplib::MultipartFormDataItems package_field(const std::string& filename,
                                              const std::string& content) {
    // The four fields are the form field name, the bytes, the upload's filename and its content
    // type; the import handler reads the package from shareable_file.
    return {{"shareable_file", content, filename, "application/zip"}};
}

// A collection "Shop" with a main image, a personal photo, a missing image and a reference that
// would lead out of photos/.
struct ShopFixture {
    fs::path file;
    std::string collection_id;
    // Paths stored in the database and in the archive are prefixed with photos/ only inside the
    // package.
    std::string personal;  // relative to photos/
    std::string stitch = image_bytes("PNG", "purple");
    std::string selfie = image_bytes("JPEG", "teal");
};

ShopFixture make_shop() {
    ShopFixture shop;
    shop.file = make_collection("Shop");
    shop.collection_id = ensure_collection_id(shop.file);
    // The personal photo sits several folders deep, under the collection's own id and the bag id,
    // so tests can check that this subpath survives a round trip.
    shop.personal = "personal/" + shop.collection_id + "/LF-0001/20260101_101010_abcdef0123.jpg";
    insert_bag(shop.file,
               {.bag_id = "LF-0001", .name = "Stitch", .value = "50", .image = "Stitch.png"});
    // No file is written for missing.png and ../outside.png is never a photo of the collection, so
    // neither may end up in the package.
    insert_bag(shop.file, {.bag_id = "LF-0002", .name = "Lost", .image = "missing.png"});
    insert_bag(shop.file, {.bag_id = "LF-0003", .name = "Sneaky", .image = "../outside.png"});
    add_personal_photo(shop.file, "photo-1", "LF-0001", shop.personal);
    write_text(photos_folder() / "Stitch.png", shop.stitch);
    write_text(photos_folder() / shop.personal, shop.selfie);
    // outside.png is written to the data folder, one level above photos/, which is exactly where
    // the reference from LF-0003 would resolve.
    write_text(data_folder() / "outside.png", "not a photo of this collection");
    return shop;
}

std::string exported_package(const TestServer& server, const std::string& name) {
    auto download = server.get("/collections/export-shareable/" + name);
    // Throwing makes any test that depends on a package fail at once, instead of importing an
    // error page as if it were an archive.
    if (!download || download->status != 200) throw std::runtime_error("export failed");
    return download->body;
}

}  // namespace

TEST(ShareablePackage, ExportLaysOutTheCollectionAndItsPhotos) {
    TestHome home;
    TestServer server;
    ShopFixture shop = make_shop();

    auto download = server.get("/collections/export-shareable/Shop");
    ASSERT_EQ(download->status, 200);
    const std::string disposition = download->get_header_value("Content-Disposition");
    // rfind starting at position 0 is a prefix test: it returns 0 only when the header begins with
    // the attachment text.
    ASSERT_EQ(disposition.rfind("attachment; filename=\"Shop_shareable_", 0), 0u) << disposition;
    // The filename is the text between the first and the last double quote of the header.
    const std::string filename = disposition.substr(
        disposition.find('"') + 1, disposition.rfind('"') - disposition.find('"') - 1);
    // Only the length is compared, against a name of the same shape, so the exact stamp in the
    // name does not matter.
    EXPECT_EQ(filename.size(), std::string("Shop_shareable_2026-01-01_10-00-00.quorlin").size());
    const fs::path kept = output_folder() / "shared_packages" / filename;
    ASSERT_TRUE(fs::exists(kept)) << "the package stays in output/shared_packages";
    // The kept copy must match the downloaded body byte for byte.
    EXPECT_EQ(*base::read_file(kept), download->body);

    base::ZipReader zip(kept);
    ASSERT_EQ(zip.problem(), base::ZipProblem::none);
    std::vector<std::string> names;
    for (const auto& member : zip.members()) names.push_back(member.name);
    // The order is fixed: database, manifest, README, then photos. missing.png and ../outside.png
    // are absent, so only files that exist under photos/ are packed.
    EXPECT_EQ(names, (std::vector<std::string>{"collection.lfi", "manifest.json", "README.txt",
                                               "photos/Stitch.png", "photos/" + shop.personal}));
    EXPECT_EQ(zip.read_small(*zip.find("photos/Stitch.png"), 1 << 20), shop.stitch);
    EXPECT_EQ(zip.read_small(*zip.find("README.txt"), 1000),
              "This is a Quorlin shareable collection package.\n"
              "Import it from Quorlin using Collections > Import Shareable Collection Package.\n"
              "It contains the collection database and referenced photos.\n");

    const std::string manifest_text = *zip.read_small(*zip.find("manifest.json"), 10000);
    // ordered_json keeps keys in the order they appear in the file, which is what makes the
    // key-order check below meaningful.
    auto manifest = nlohmann::ordered_json::parse(manifest_text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : manifest.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "format_version", "app_version",
                                              "collection_name", "created_at", "database_file",
                                              "photos_folder"}));
    EXPECT_EQ(manifest["format"], "Quorlin Shareable Collection");
    EXPECT_EQ(manifest["format_version"], 1);
    EXPECT_EQ(manifest["collection_name"], "Shop");
    EXPECT_EQ(manifest["database_file"], "collection.lfi");
    EXPECT_EQ(manifest["photos_folder"], "photos");
    // A key preceded by a newline and exactly two spaces shows the manifest is pretty-printed with
    // an indent of two.
    EXPECT_NE(manifest_text.find("\n  \"format\""), std::string::npos) << "indented by two";

    const fs::path database = home.path() / "from-package.lfi";
    ASSERT_TRUE(zip.extract_to_new_file(*zip.find("collection.lfi"), database));
    // All three bags travel in the database, including the two whose images were left out of the
    // archive.
    EXPECT_EQ(query_text(database, "SELECT COUNT(*) FROM bags"), "3");

    set_active_collection_name("Shop");
    // The current export works from the active collection, so it must be set first; an unknown
    // name gives 404 instead.
    EXPECT_EQ(server.get("/collections/export-shareable-current")->status, 200);
    EXPECT_EQ(server.get("/collections/export-shareable/Nowhere")->status, 404);
}

TEST(ShareablePackage, ImportRestoresPhotosWithoutReplacingDifferentOnes) {
    TestHome home;
    TestServer server;
    ShopFixture shop = make_shop();
    const std::string package = exported_package(server, "Shop");

    // This computer's Stitch.png is another picture by now; the personal photo is the same.
    const std::string local_stitch = image_bytes("PNG", "yellow");
    write_text(photos_folder() / "Stitch.png", local_stitch);

    auto imported =
        server.post("/collections/import-shareable", package_field("shop.quorlin", package));
    // A successful import answers with a redirect, not a page; the body is printed only to explain
    // a failure.
    ASSERT_EQ(imported->status, 302) << imported->body;
    EXPECT_EQ(imported->get_header_value("Location"),
              "/collection?flash=imported&flash_name=Shop_2");
    // Shop already exists locally, so the manifest's name takes the first free suffix, _2.
    EXPECT_EQ(get_active_collection_name(), "Shop_2") << "the manifest's name, made unique";
    const fs::path copy = collections_folder() / "Shop_2.lfi";
    EXPECT_EQ(ensure_collection_id(copy), shop.collection_id) << "a copy keeps its id";

    EXPECT_EQ(*base::read_file(photos_folder() / "Stitch.png"), local_stitch) << "never replaced";
    // The packaged Stitch.png differs from the local file, so it lands under the next free name
    // and the copy's bag row is rewritten to match.
    EXPECT_EQ(*base::read_file(photos_folder() / "Stitch_2.png"), shop.stitch);
    EXPECT_EQ(query_text(copy, "SELECT image_filename FROM bags WHERE bag_id = 'LF-0001'"),
              "Stitch_2.png");
    EXPECT_EQ(query_text(shop.file, "SELECT image_filename FROM bags WHERE bag_id = 'LF-0001'"),
              "Stitch.png")
        << "the original collection is untouched";
    // The personal photo is byte-identical to the one already on disk, so the existing file is
    // reused and the stored path is kept unchanged.
    EXPECT_EQ(query_text(copy, "SELECT filename FROM bag_personal_photos"), shop.personal);
    EXPECT_EQ(*base::read_file(photos_folder() / shop.personal), shop.selfie);

    // Importing the same package again reuses the photos it brought the first time.
    const auto photos_before = files_under(photos_folder());
    ASSERT_EQ(server.post("/collections/import-shareable", package_field("shop.quorlin", package))
                  ->status,
              302);
    EXPECT_EQ(get_active_collection_name(), "Shop_3");
    // The second import adds no file to photos/: each packaged photo matches a file already there,
    // so Shop_3 points at Stitch_2.png too.
    EXPECT_EQ(files_under(photos_folder()), photos_before);
    EXPECT_EQ(query_text(collections_folder() / "Shop_3.lfi",
                         "SELECT image_filename FROM bags WHERE bag_id = 'LF-0001'"),
              "Stitch_2.png");
}

TEST(ShareablePackage, PersonalPhotosComeBackToTheirPlaceOnANewComputer) {
    std::string package;
    ShopFixture shop;
    {
        TestHome first_computer;
        TestServer server;
        shop = make_shop();
        package = exported_package(server, "Shop");
    }
    TestHome second_computer;
    TestServer server;
    // A different picture already sits where the package's personal photo wants to go.
    write_text(photos_folder() / shop.personal, "someone else's picture");

    ASSERT_EQ(server.post("/collections/import-shareable", package_field("Shop.quorlin", package))
                  ->status,
              302);
    // The fresh home has no collection named Shop, so the name is taken without a suffix.
    EXPECT_EQ(get_active_collection_name(), "Shop");
    const fs::path file = collections_folder() / "Shop.lfi";
    EXPECT_EQ(get_collection_stats(file).bag_count, 3);
    EXPECT_EQ(*base::read_file(photos_folder() / "Stitch.png"), shop.stitch);
    EXPECT_EQ(*base::read_file(photos_folder() / shop.personal), "someone else's picture");
    // The expected name drops the four-character .jpg extension from the stored path and appends
    // _2.jpg, keeping the whole personal/… subfolder.
    const std::string moved = shop.personal.substr(0, shop.personal.size() - 4) + "_2.jpg";
    EXPECT_EQ(query_text(file, "SELECT filename FROM bag_personal_photos"), moved);
    EXPECT_EQ(*base::read_file(photos_folder() / moved), shop.selfie);
    // The conflicting personal photo is renamed within its own folder, never moved up beside
    // Stitch.png.
    EXPECT_FALSE(fs::exists(photos_folder() / "20260101_101010_abcdef0123.jpg"))
        << "personal photos are not flattened into photos/";
}

TEST(ShareablePackage, PackagesMadeElsewhereImportByTheirRules) {
    TestHome home;
    TestServer server;
    const fs::path source = make_collection("Source");
    insert_bag(source, {.bag_id = "LF-0001", .name = "Nested", .image = "sub/dir/bag.png"});
    const std::string database = *base::read_file(source);
    make_collection("Shop");
    // Shop and Shop_2 already exist, so a package named Shop must become Shop_3.
    make_collection("Shop_2");

    struct Case {
        std::string upload;
        std::vector<RawMember> members;
        std::string expected_name;
    };
    // Case one puts the database in a folder with an upper-case .LFI extension and a broken
    // manifest, so the name comes from the upload's stem. Case two has a manifest name, which wins
    // over the upload name. Case three adds folder entries and a nested photo.
    const Case cases[] = {
        {"Gift.zip", {{"My Stuff/backup.LFI", database}, {"manifest.json", "{not json"}}, "Gift"},
        {"whatever.quorlin",
         {{"collection.lfi", database}, {"manifest.json", R"({"collection_name": "Shop"})"}},
         "Shop_3"},
        {"Nested.quorlin",
         {{"collection.lfi", database},
          {"photos/", ""},
          {"photos/sub/", ""},
          {"photos/sub/dir/bag.png", image_bytes("PNG")}},
         "Nested"},
    };
    for (const Case& c : cases) {
        auto result = server.post("/collections/import-shareable",
                                  package_field(c.upload, raw_zip(c.members)));
        EXPECT_EQ(result->status, 302) << c.upload << ": " << result->body;
        EXPECT_EQ(get_active_collection_name(), c.expected_name) << c.upload;
    }
    // A photo in a subfolder lands by its own name directly in photos/, and its bag follows it.
    EXPECT_EQ(*base::read_file(photos_folder() / "bag.png"), image_bytes("PNG"));
    EXPECT_EQ(query_text(collections_folder() / "Nested.lfi", "SELECT image_filename FROM bags"),
              "bag.png");
}

TEST(ShareablePackage, RefusedPackagesLeaveNothingBehind) {
    TestHome home;
    // Constructed before the server, so TMPDIR already points into the home when the server
    // starts; it is destroyed after the server, restoring the variable last.
    TemporaryFolderInHome temporary(home.path());
    TestServer server;
    const fs::path source = make_collection("Source");
    const std::string database = *base::read_file(source);
    // Only the database's bytes are needed; removing the file keeps the source collection out of
    // the data folder snapshot.
    fs::remove(source);
    const std::string invalid = kInvalidPackageMessage;

    std::vector<RawMember> many{{"collection.lfi", database}};
    // The database plus 10,001 photos gives 10,002 members, above the 10,000 the refusal message
    // names.
    for (int i = 0; i < 10'001; ++i) many.push_back({"photos/p" + std::to_string(i) + ".png", "x"});
    // The second photo's bytes are damaged in the archive: the first is already written by then.
    const std::string second = image_bytes("PNG", "orange");
    std::string damaged = raw_zip({{"collection.lfi", database},
                                   {"photos/first.png", image_bytes("PNG")},
                                   {"photos/second.png", second}});
    // find locates the photo's bytes as they sit in the archive, and one byte in their middle is
    // altered, so reading fails only after first.png has been written.
    damaged[damaged.find(second) + second.size() / 2] ^= 0x55;
    // Photo members follow the rules of uploaded photos.
    const std::string not_a_picture = "The photo";

    struct Case {
        std::string label;
        std::string upload;
        std::string content;
        int status;
        std::string text;
    };
    // Each package built here holds a valid database and a valid photo, so any refusal can only
    // come from the extra members added to it.
    auto with = [&](std::vector<RawMember> extra) {
        std::vector<RawMember> members{{"collection.lfi", database},
                                       {"photos/fine.png", image_bytes("PNG")}};
        members.insert(members.end(), extra.begin(), extra.end());
        return raw_zip(members);
    };
    // Every case expects a 4xx or 5xx status plus a fragment of the message. The damaged photo
    // alone gives 500, because it fails midway through writing rather than at validation.
    const Case cases[] = {
        {"parent folder", "p.quorlin", with({{"../x", "x"}}), 400, "unsafe name (../x)"},
        {"absolute", "p.quorlin", with({{"/etc/x", "x"}}), 400, "unsafe name (/etc/x)"},
        {"climbing photo", "p.quorlin", with({{"photos/../../x", "x"}}), 400, "unsafe name"},
        {"back-slashes", "p.quorlin", with({{"photos\\..\\..\\x", "x"}}), 400, "unsafe name"},
        {"link", "p.quorlin", with({{"photos/link.png", "/etc/passwd", true}}), 400, "unsafe name"},
        {"too many members", "p.quorlin", raw_zip(many), 400, "more than 10000 files"},
        {"not SQLite", "p.quorlin", raw_zip({{"collection.lfi", "hello"}, {"photos/a.png", "a"}}),
         400, invalid},
        {"damaged database", "p.quorlin",
         raw_zip(
             {{"collection.lfi", database.substr(0, 100) + std::string(database.size() - 100, 'x')},
              {"photos/a.png", "a"}}),
         400, invalid},
        {"no database", "p.quorlin", raw_zip({{"photos/a.png", "a"}}), 400,
         "No .lfi collection database found inside this package."},
        {"not an archive", "p.quorlin", "plain text", 400, invalid},
        {"wrong extension", "p.rar", with({}), 400,
         "Please select a .quorlin or .zip shareable collection package."},
        {"damaged photo", "p.quorlin", damaged, 500, "nothing was imported"},
        {"text named as a photo", "p.quorlin", with({{"photos/note.png", "just text"}}), 400,
         "is not a JPEG, PNG or WebP picture of at most 25 MB"},
        {"a picture of another kind", "p.quorlin",
         with({{"photos/old.png", "GIF89a" + std::string(64, '\0')}}), 400,
         "is not a JPEG, PNG or WebP picture"},
        {"a truncated picture", "p.quorlin",
         with({{"photos/cut.png", image_bytes("PNG").substr(0, image_bytes("PNG").size() / 2)}}),
         400, "is not a JPEG, PNG or WebP picture"},
        {"a bomb of zeros", "p.quorlin",
         with({{"photos/bomb.png", "\x89PNG\r\n\x1a\n" + std::string(26 * 1024 * 1024, '\0')}}),
         400, "is not a JPEG, PNG or WebP picture of at most 25 MB"},
    };
    const auto data_before = files_under(data_folder());
    const std::string active_before = get_active_collection_name();
    for (const Case& c : cases) {
        auto result =
            server.post("/collections/import-shareable", package_field(c.upload, c.content));
        ASSERT_TRUE(result) << c.label;
        EXPECT_EQ(result->status, c.status) << c.label;
        EXPECT_NE(result->body.find(c.text), std::string::npos) << c.label << ": " << result->body;
        // After each case the data folder must match its snapshot exactly, the temporary folder
        // must be empty, nothing named x may appear in the home, and the active collection must be
        // unchanged.
        EXPECT_EQ(files_under(data_folder()), data_before) << c.label;
        EXPECT_TRUE(files_under(temporary.path()).empty()) << c.label;
        EXPECT_FALSE(fs::exists(home.path() / "x")) << c.label;
        EXPECT_EQ(get_active_collection_name(), active_before) << c.label;
    }

    // An empty upload with no filename is not treated as an error: it sends the user back to the
    // collections page.
    auto nothing = server.post("/collections/import-shareable", {{"shareable_file", "", "", ""}});
    EXPECT_EQ(nothing->status, 302);
    EXPECT_EQ(nothing->get_header_value("Location"), "/collections");
}

TEST(ShareablePackage, UnpackedSizeIsCapped) {
    TestHome home;
    const fs::path source = make_collection("Source");
    const std::string database = *base::read_file(source);
    fs::remove(source);
    const std::string package =
        raw_zip({{"collection.lfi", database}, {"photos/huge.png", image_bytes("PNG")}});
    // The cap is the database size plus 10 bytes, so the database alone fits and the photo pushes
    // the total over. For example, an 8,192-byte database gives a cap of 8,202.
    const uint64_t cap = database.size() + 10;

    // Calling the importer directly allows limits far smaller than the defaults the server uses.
    PackageImport refused = import_shareable_package(
        "big.quorlin", package, {.max_members = 10, .max_unpacked_bytes = cap});
    EXPECT_EQ(refused.failure, Failure::refused);
    EXPECT_NE(refused.message.find("would unpack to more than " + std::to_string(cap) + " bytes"),
              std::string::npos)
        << refused.message;
    // Neither the photo nor the collection file is written once the size check refuses the
    // package.
    EXPECT_FALSE(fs::exists(photos_folder() / "huge.png"));
    EXPECT_FALSE(fs::exists(collections_folder() / "big.lfi"));

    // With the default limits the same package imports, named after the upload's stem because it
    // carries no manifest.
    PackageImport accepted = import_shareable_package("big.quorlin", package);
    EXPECT_TRUE(accepted.ok()) << accepted.message;
    EXPECT_EQ(accepted.collection_name, "big");
}
