/*
 * Builds the benchmark records with a counter-based scheme: mix turns (seed, stream, index) into
 * the seed of a fresh Random, so each record is computed on its own and none of its fields depend
 * on how many records are asked for. make_design turns a design number into franchise, character,
 * theme, item type, brand, exclusivity, year, price and catalogue name. generate_catalogue_entry
 * uses design k for entry k, while generate_bag picks a design number and then rewrites the name,
 * prices and dates the way a collector would type them. The text helpers (retype_name, money_text,
 * date_text and the weighted pickers) each take draws from the caller's Random, so the order of
 * calls inside a record fixes its values. write_catalogue_file stores entries through the
 * program's own database setup, and the to_json overloads turn records into key-ordered objects.
 */
#include "bench/generate_data.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/database.h"
#include "ground/data_folder.h"
#include "store/schema.h"

namespace bench {

// This is the SplitMix64 step: the state advances by a fixed odd constant, and that state is
// passed through two xor-shift-multiply rounds, so consecutive outputs share no obvious bit
// pattern even when two seeds differ by one.
std::uint64_t Random::next() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Maps a 64-bit draw into [0, n) by taking the high 64 bits of draw × n instead of a modulo. A
// draw of 2^63 with n = 10 gives 5, and the largest possible draw gives 9.
std::size_t Random::below(std::size_t n) {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
}

// Keeps the top 53 bits, which is the precision of a double, and scales them by 2^-53, so the
// result runs from 0 up to (2^53 − 1)/2^53 and never reaches 1. As a result chance(0) is never
// true and chance(1) is always true.
double Random::unit() {
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

namespace {

// Pairs a franchise with the characters make_design may choose for it. A character can appear
// under more than one franchise ("Stitch"), or can equal its franchise name ("Beetlejuice",
// "Coraline"); the naming rule in make_design handles the second case.
struct Franchise {
    std::string_view name;
    std::vector<std::string_view> characters;
};

// Non-ASCII names are part of real catalogues and must stay in the data.
const std::vector<Franchise>& franchises() {
    // Built once, on the first call, as a function-local static. make_design picks entries by
    // drawn position, so reordering or inserting a franchise or character changes every generated
    // record.
    static const std::vector<Franchise> list = {
        {"Disney",
         {"Mickey Mouse", "Minnie Mouse", "Stitch", "Winnie the Pooh", "Bambi", "Dumbo", "Figaro",
          "Marie", "Tinker Bell", "Chip 'n Dale"}},
        {"Disney Princess",
         {"Ariel", "Belle", "Cinderella", "Jasmine", "Mulan", "Rapunzel", "Tiana", "Aurora",
          "Snow White", "Moana"}},
        {"Disney Villains",
         {"Maleficent", "Ursula", "Cruella de Vil", "Evil Queen", "Hades", "Jafar", "Scar"}},
        {"Pixar",
         {"Woody", "Buzz Lightyear", "Wall-E", "Remy", "Sulley", "Mike Wazowski", "Dug", "Miguel",
          "Luca"}},
        {"Star Wars",
         {"Grogu", "The Mandalorian", "Darth Vader", "R2-D2", "C-3PO", "Chewbacca", "Boba Fett",
          "Ewok", "Princess Leia", "Yoda"}},
        {"Marvel",
         {"Spider-Man", "Loki", "Iron Man", "Black Panther", "Captain America", "Groot",
          "Scarlet Witch", "Thor", "Venom"}},
        {"DC Comics",
         {"Batman", "Harley Quinn", "Wonder Woman", "Joker", "Catwoman", "Poison Ivy", "Superman"}},
        {"Harry Potter",
         {"Hedwig", "Hogwarts", "Gryffindor", "Slytherin", "Hufflepuff", "Ravenclaw", "Dobby",
          "Honeydukes"}},
        {"Pokémon",
         {"Pikachu", "Eevee", "Gengar", "Bulbasaur", "Charmander", "Squirtle", "Snorlax",
          "Jigglypuff", "Mimikyu"}},
        {"Sanrio",
         {"Hello Kitty", "My Melody", "Kuromi", "Cinnamoroll", "Pompompurin", "Keroppi",
          "Badtz-Maru"}},
        {"Studio Ghibli", {"Totoro", "Kiki", "Jiji", "No-Face", "Calcifer", "Catbus", "Ponyo"}},
        {"The Nightmare Before Christmas",
         {"Jack Skellington", "Sally", "Zero", "Oogie Boogie", "Lock Shock and Barrel"}},
        {"Lilo & Stitch", {"Stitch", "Angel", "Scrump", "Lilo", "Experiment 626"}},
        {"Looney Tunes", {"Bugs Bunny", "Tweety", "Taz", "Daffy Duck", "Marvin the Martian"}},
        {"Peanuts", {"Snoopy", "Woodstock", "Charlie Brown", "Lucy"}},
        {"Universal Monsters",
         {"Frankenstein", "Bride of Frankenstein", "Dracula", "The Wolf Man",
          "Creature from the Black Lagoon"}},
        {"Stranger Things", {"Eleven", "Demogorgon", "Hellfire Club", "Upside Down"}},
        {"Beetlejuice", {"Beetlejuice", "Lydia Deetz", "Sandworm"}},
        {"Coraline", {"Coraline", "The Other Mother", "The Cat"}},
        {"Hocus Pocus", {"Sanderson Sisters", "Binx", "Winifred"}},
        {"Animal Crossing", {"Isabelle", "Tom Nook", "K.K. Slider"}},
        {"Sailor Moon", {"Sailor Moon", "Luna", "Artemis", "Sailor Mercury"}},
        {"Café Mascots", {"Señor Taco", "Crème Brûlée", "Matcha Bär", "Smörgås Bear"}},
        {"Avatar: The Last Airbender", {"Aang", "Appa", "Momo", "Toph", "Zuko"}},
        {"Gremlins", {"Gizmo", "Stripe", "Mogwai"}},
    };
    return list;
}

// Position matters here as it does in franchises(): pick draws an index, so the same draw maps to
// a different theme if this list changes.
constexpr std::array<std::string_view, 64> kThemes = {"Cosplay",
                                                      "Floral",
                                                      "Glow in the Dark",
                                                      "Halloween",
                                                      "Holiday",
                                                      "Sequin",
                                                      "Chibi",
                                                      "Castle",
                                                      "Pastel",
                                                      "Glitter",
                                                      "Embroidered",
                                                      "Allover Print",
                                                      "Snacks",
                                                      "Pumpkin",
                                                      "Spring Blossom",
                                                      "Sherpa",
                                                      "Figural",
                                                      "Metallic",
                                                      "Heart",
                                                      "Balloon",
                                                      "Lenticular",
                                                      "Valentine",
                                                      "Picnic",
                                                      "Rainbow",
                                                      "Stained Glass",
                                                      "Celestial",
                                                      "Sweets",
                                                      "Beach Day",
                                                      "Camping",
                                                      "Tea Party",
                                                      "Ornament",
                                                      "Gingerbread",
                                                      "Day of the Dead",
                                                      "Pride",
                                                      "Retro",
                                                      "Neon",
                                                      "Plush",
                                                      "Quilted",
                                                      "Denim",
                                                      "Corduroy",
                                                      "Velvet",
                                                      "Mermaid Scales",
                                                      "Garden",
                                                      "Cherry Blossom",
                                                      "Ice Cream",
                                                      "Donut",
                                                      "Strawberry",
                                                      "Autumn Leaves",
                                                      "Snow Globe",
                                                      "Holographic",
                                                      "Bow",
                                                      "Polka Dot",
                                                      "Striped",
                                                      "Plaid",
                                                      "Moon and Stars",
                                                      "Comic Panel",
                                                      "Movie Poster",
                                                      "Anniversary",
                                                      "Reversible Sequin",
                                                      "Light-Up",
                                                      "Heritage",
                                                      "Vintage",
                                                      "Classic",
                                                      "Winter Wonderland"};

// "Mini Backpack" is listed four times, so pick chooses it with probability 4/15 and each other
// type with 1/15.
constexpr std::array<std::string_view, 15> kItemTypes = {
    "Mini Backpack", "Mini Backpack",     "Mini Backpack",       "Mini Backpack",
    "Crossbody Bag", "Zip Around Wallet", "Card Holder",         "Tote Bag",
    "Belt Bag",      "Passport Bag",      "Full-Size Backpack",  "Crossbody Purse",
    "Satchel",       "Wristlet",          "Convertible Backpack"};

constexpr std::array<std::string_view, 14> kExclusives = {"Hot Topic Exclusive",
                                                          "BoxLunch Exclusive",
                                                          "Disney Parks",
                                                          "Target Exclusive",
                                                          "Funko Shop Exclusive",
                                                          "Entertainment Earth Exclusive",
                                                          "shopDisney",
                                                          "Amazon Exclusive",
                                                          "NYCC 2023",
                                                          "SDCC 2022",
                                                          "SDCC 2024",
                                                          "Loungefly.com Exclusive",
                                                          "Her Universe",
                                                          "Walmart Exclusive"};

// Drawn from only for the one design in five whose brand is not Loungefly.
constexpr std::array<std::string_view, 4> kOtherBrands = {"Disney Parks", "Her Universe",
                                                          "Danielle Nicole", "Funko"};

constexpr std::array<std::string_view, 12> kStorage = {
    "Shelf A1", "Shelf A2", "Shelf B",        "Closet",       "Closet Bin 3", "Display Wall",
    "Tote 7",   "Tote 12",  "Cube Organizer", "Garage Bin 2", "Under Bed",    "Booth 14"};

// Shared by sold bags and by bags listed in a store.
constexpr std::array<std::string_view, 9> kSalesLocations = {
    "Mercari",  "eBay",         "Poshmark",  "Whatnot",     "Facebook Marketplace",
    "Booth 14", "Antique Mall", "Instagram", "Local pickup"};

constexpr std::array<std::string_view, 12> kNotes = {
    "Tags attached",        "Small scuff on the back",      "Strap adjusters loose",
    "Bought at the parks",  "Gift from my sister",          "Matching wallet in tote 7",
    "Pin trading day find", "Smells like smoke, aired out", "Zipper pull missing",
    "Dust bag included",    "Box damaged in shipping",      "Limited to 1,500 pieces"};

// The order follows weighted_status's bands: index 0 takes 48% of bags and index 5 ("Sold") takes
// the last 17%. bag_statuses hands out this same vector.
const std::vector<std::string> kStatuses = {"Personal Collection", "General Inventory",
                                            "Listed / In Store",   "Facebook Listed",
                                            "Reserved For Show",   "Sold"};

// Works alike for std::array and std::vector holding string_view or string. It takes exactly one
// draw and copies the chosen entry into a new string.
template <typename List>
std::string pick(Random& random, const List& list) {
    return std::string(list[random.below(list.size())]);
}

// Derives a separate seed for each (seed, stream, index) by folding stream and index in with two
// different multipliers. It then discards the first output of a Random on that seed and returns
// the second. Because record i depends on nothing else, generate_bags(1000) gives the first 1,000
// bags of generate_bags(100000), and make_design(k) gives the same design whichever caller asks
// for it.
std::uint64_t mix(std::uint64_t seed, std::uint64_t stream, std::uint64_t index) {
    Random r(seed ^ (stream * 0xD1B54A32D192ED03ull) ^ (index * 0x8CB92BA72F3D8DD7ull));
    r.next();
    return r.next();
}

// The stream numbers keep the draws for designs, bags and catalogue fields apart even at the same
// index, so bag 7 and catalogue entry 7 do not reuse each other's random values.
constexpr std::uint64_t kDesignStream = 1;
constexpr std::uint64_t kBagStream = 2;
constexpr std::uint64_t kCatalogueStream = 3;
// Draws added to catalogue entries later come from a stream of their own, so every field an
// earlier benchmark used keeps its value.
constexpr std::uint64_t kCatalogueUpkeepStream = 4;

// Catalogue designs that bags refer to; the catalogue may hold more.
constexpr std::size_t kCommonDesigns = 5000;
// Designs no catalogue of a realistic size holds, for bags the user made up.
constexpr std::size_t kOwnDesignBase = 10'000'000;

// Holds everything a catalogue entry and the bags copied from it have in common. make_design fills
// every field from one Random, and the price is kept in cents so it stays an integer.
struct Design {
    std::string franchise;
    std::string character;
    std::string theme;
    std::string item_type;
    std::string brand;
    std::string exclusive;
    int release_year = 2020;
    int msrp_cents = 7500;
    std::string name;
};

// Draws happen in a fixed order from one Random: franchise, character, theme, item type, brand,
// exclusivity, year, price, then the name choices. Adding or moving a draw changes the design for
// every index, and through it every catalogue entry and every bag that copies that design.
Design make_design(std::size_t index, std::uint64_t seed) {
    Random r(mix(seed, kDesignStream, index));
    Design d;
    const Franchise& f = franchises()[r.below(franchises().size())];
    d.franchise = std::string(f.name);
    d.character = pick(r, f.characters);
    d.theme = pick(r, kThemes);
    d.item_type = pick(r, kItemTypes);
    // 80% of designs are Loungefly. The others draw from kOtherBrands, and that second draw
    // happens only in this case.
    d.brand = r.chance(0.8) ? std::string("Loungefly") : pick(r, kOtherBrands);
    // 35% of designs carry an exclusivity. The rest leave it empty, which also rules out the
    // exclusivity suffix at the end of the name.
    if (r.chance(0.35)) d.exclusive = pick(r, kExclusives);
    // Release years run from 2016 through 2025, each equally likely.
    d.release_year = 2016 + static_cast<int>(r.below(10));
    static constexpr std::array<int, 10> kMsrp = {1800, 2800, 3500, 4500, 5500,
                                                  6500, 7000, 7500, 8000, 9500};
    // The price is one of ten fixed values, from $18.00 to $95.00, stored in cents.
    d.msrp_cents = kMsrp[r.below(kMsrp.size())];

    // Catalogue names: "<franchise> <character> <theme> <item type>", sometimes with the brand
    // in front, sometimes without the franchise when the character already says it all, and
    // sometimes with the exclusivity or a second theme word.
    std::string name;
    if (r.chance(0.12)) name += d.brand + " ";
    // The franchise is kept in 75% of names, and always when the character has the franchise's own
    // name. The next line then leaves the character out so the name is not written twice. For
    // example, franchise and character "Beetlejuice" with theme "Neon" and type "Tote Bag" give
    // "Beetlejuice Neon Tote Bag".
    if (!r.chance(0.25) || d.character == d.franchise) name += d.franchise + " ";
    if (d.character != d.franchise) name += d.character + " ";
    name += d.theme;
    // The second theme can be drawn equal to the first one, which gives a name such as "Neon
    // Neon".
    if (r.chance(0.15)) name += " " + pick(r, kThemes);
    name += " " + d.item_type;
    // Because && stops at an empty exclusivity, the chance draw happens only for designs that have
    // one.
    if (!d.exclusive.empty() && r.chance(0.3)) name += " - " + d.exclusive;
    d.name = name;
    return d;
}

// The way a collector types a catalogue name: shortened, lower-cased, a letter dropped or
// swapped, a condition note tacked on.
std::string retype_name(const std::string& name, Random& r) {
    // Works on a copy and applies the alterations in order, each guarded by its own draw from the
    // bag's Random. generate_bag takes its later draws after these, so any change here shifts the
    // bag's remaining fields.
    std::string out = name;
    // Only the first of the three type phrases that is found gets handled. It becomes " Mini BP"
    // or disappears: "Pixar Woody Neon Mini Backpack" turns into "Pixar Woody Neon Mini BP" or
    // "Pixar Woody Neon".
    if (r.chance(0.15)) {
        for (auto* w : {" Mini Backpack", " Crossbody Bag", " Zip Around Wallet"}) {
            auto pos = out.find(w);
            if (pos != std::string::npos) {
                out.replace(pos, std::string_view(w).size(),
                            r.chance(0.5) ? std::string_view(" Mini BP") : std::string_view(""));
                break;
            }
        }
    }
    if (r.chance(0.1)) {
        // Cuts everything from the first " - " onward, which drops an exclusivity suffix that
        // make_design appended.
        auto pos = out.find(" - ");
        if (pos != std::string::npos) out.erase(pos);
    }
    // Lower-cases ASCII letters only; the bytes of UTF-8 characters such as "é" are left
    // unchanged.
    if (r.chance(0.1)) {
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // k runs from 1 to size − 3, so k + 1 is at most size − 2 and stays in range, and the first
    // and last characters are never touched; a 10-byte name gives k in 1..7. Both bytes must be
    // ASCII, so no multi-byte UTF-8 character is ever split.
    if (out.size() > 4 && r.chance(0.12)) {
        std::size_t k = 1 + r.below(out.size() - 3);
        if (static_cast<unsigned char>(out[k]) < 0x80 &&
            static_cast<unsigned char>(out[k + 1]) < 0x80) {
            if (r.chance(0.5))
                std::swap(out[k], out[k + 1]);
            else
                out.erase(k, 1);
        }
    }
    // Appends a condition note or tag to 6% of names.
    if (r.chance(0.06)) out += r.chance(0.5) ? " (NWT)" : " *grail*";
    // Gives 3% of names two leading spaces and one trailing space.
    if (r.chance(0.03)) out = "  " + out + " ";
    return out;
}

// Formats a price the way it might be typed, using one or two draws. 5% of prices come back empty;
// otherwise unit() picks one of five forms. For 6599 cents these are "$65.99", "65", "65.9" (cents
// cut to tenths, not rounded), " $65 " and "65 USD". Only the first form adds a thousands comma,
// e.g. 125000 cents gives "$1,250.00".
std::string money_text(int cents, Random& r) {
    if (r.chance(0.05)) return "";
    int dollars = cents / 100, rest = cents % 100;
    char buf[64];
    double form = r.unit();
    if (form < 0.45) {
        if (dollars >= 1000)
            std::snprintf(buf, sizeof buf, "$%d,%03d.%02d", dollars / 1000, dollars % 1000, rest);
        else
            std::snprintf(buf, sizeof buf, "$%d.%02d", dollars, rest);
    } else if (form < 0.75) {
        std::snprintf(buf, sizeof buf, "%d", dollars);
    } else if (form < 0.88) {
        std::snprintf(buf, sizeof buf, "%d.%d", dollars, rest / 10);
    } else if (form < 0.95) {
        std::snprintf(buf, sizeof buf, " $%d ", dollars);
    } else {
        std::snprintf(buf, sizeof buf, "%d USD", dollars);
    }
    return buf;
}

// Converts the day count to a civil date and prints it as a zero-padded "YYYY-MM-DD", the form
// GeneratedBag stores.
std::string date_text(std::chrono::sys_days day) {
    std::chrono::year_month_day ymd(day);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buf;
}

// Splits one unit() draw into cumulative bands: 48% "Personal Collection", 15% "General
// Inventory", 12% "Listed / In Store", 4% each for the Facebook and show statuses, and the
// remaining 17% "Sold".
std::string weighted_status(Random& r) {
    double u = r.unit();
    if (u < 0.48) return kStatuses[0];
    if (u < 0.63) return kStatuses[1];
    if (u < 0.75) return kStatuses[2];
    if (u < 0.79) return kStatuses[3];
    if (u < 0.83) return kStatuses[4];
    return kStatuses[5];
}

// Each pair gives the upper bound of a cumulative band: 45% "New with Tags", 15% each for the next
// two, 12% "Gently Used", 8% "Used", 3% "Damaged" and 2% no condition. Since unit() is always
// below 1, the loop always returns and the final return is never reached.
std::string weighted_condition(Random& r) {
    static constexpr std::array<std::pair<double, std::string_view>, 7> kConditions = {{
        {0.45, "New with Tags"},
        {0.60, "New without Tags"},
        {0.75, "Like New"},
        {0.87, "Gently Used"},
        {0.95, "Used"},
        {0.98, "Damaged"},
        {1.00, ""},
    }};
    double u = r.unit();
    for (const auto& [limit, text] : kConditions)
        if (u < limit) return std::string(text);
    return "";
}

// Formats two draws as version-4 UUID text. The third group begins with the fixed digit 4, and the
// fourth group has its top two bits set to 10, so it starts with 8, 9, a or b.
std::string hex_id(Random& r) {
    char buf[40];
    std::uint64_t x = r.next(), y = r.next();
    std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(x >> 32),
                  static_cast<unsigned>((x >> 16) & 0xFFFF), static_cast<unsigned>(x & 0xFFF),
                  static_cast<unsigned>(0x8000 | ((y >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(y & 0xFFFFFFFFFFFFull));
    return buf;
}

}  // namespace

// Returns the same vector weighted_status draws from, so callers count by exactly the texts that
// bags carry.
const std::vector<std::string>& bag_statuses() {
    return kStatuses;
}

// Combines three Randoms. The design stream gives the name, brand, franchise, character, type and
// exclusivity. The catalogue stream gives the SKU, UPC, prices, rarity notes and aliases. The
// upkeep stream gives the image, status, review flag and franchise damage.
GeneratedCatalogueEntry generate_catalogue_entry(std::size_t index, std::uint64_t seed) {
    Design d = make_design(index, seed);
    Random r(mix(seed, kCatalogueStream, index));
    GeneratedCatalogueEntry e;
    e.bag_name = d.name;
    e.bag_brand = d.brand;
    e.franchise = d.franchise;
    e.character = d.character;
    e.item_type = d.item_type;
    e.exclusive = d.exclusive;
    char buf[32];
    // The SKU text is built before its chance draw: "LF", then the first two bytes of the
    // franchise, then the index modulo 100,000 in five digits. Franchise "Pixar" at index 42 gives
    // "LFPi00042". Indices 100,000 apart with the same franchise get the same SKU.
    std::snprintf(buf, sizeof buf, "LF%s%05zu", d.franchise.substr(0, 2).c_str(), index % 100000);
    // e.sku copies buf here, so reusing buf for the UPC below leaves the SKU unchanged.
    e.sku = r.chance(0.7) ? buf : "";
    // The UPC is "6710" followed by eight drawn digits. Its draw is taken even when the 50% chance
    // then leaves the field empty, so the number of draws here does not depend on that chance.
    std::snprintf(buf, sizeof buf, "6710%08llu",
                  static_cast<unsigned long long>(r.below(100'000'000)));
    e.upc = r.chance(0.5) ? buf : "";
    e.release_year = std::to_string(d.release_year);
    e.msrp = money_text(d.msrp_cents, r);
    // The estimated value is the MSRP plus up to $79.99.
    e.estimated_value = money_text(d.msrp_cents + static_cast<int>(r.below(8000)), r);
    if (r.chance(0.1)) e.rarity_notes = "Limited edition";
    if (r.chance(0.1)) e.aliases = d.character + " " + d.theme;

    // The state of a catalogue that has been filled from collections, snapshots and the online
    // catalogue: most entries carry a picture, some are local only, a few are waiting for
    // cleanup, were merged away or lack a franchise.
    Random u(mix(seed, kCatalogueUpkeepStream, index));
    // 15% of entries get no image. Every byte of the name that is not an ASCII letter or digit
    // becomes '_', including each byte of a UTF-8 character. Index 7 named "Pixar Woody Neon Tote
    // Bag" gives "catalog_Pixar_Woody_Neon_Tote_Bag_7.jpg", or .png for 30% of images.
    if (!u.chance(0.15)) {
        std::string stem;
        for (char c : e.bag_name)
            stem += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        ? c
                        : '_';
        e.image_filename =
            "catalog_" + stem + "_" + std::to_string(index) + (u.chance(0.7) ? ".jpg" : ".png");
    }
    const double state = u.unit();
    // Uses cumulative bands: 85% "approved", 10% "local_only", 2% "pending_review", and 1.5% each
    // for "merged" and "duplicate".
    e.catalog_status = state < 0.85    ? "approved"
                       : state < 0.95  ? "local_only"
                       : state < 0.97  ? "pending_review"
                       : state < 0.985 ? "merged"
                                       : "duplicate";
    // Only "local_only" entries get 0; "pending_review", "merged" and "duplicate" keep
    // public_visible at 1.
    e.public_visible = e.catalog_status == "local_only" ? 0 : 1;
    const double flag = u.unit();
    // Sets "possible_duplicate" for 3% of entries, "needs_image" for 2%, and leaves the rest
    // empty.
    e.review_flag = flag < 0.03 ? "possible_duplicate" : flag < 0.05 ? "needs_image" : "";
    // For 3% of entries the franchise is either cleared or wrapped in single spaces, e.g. " Pixar
    // ". Both the decision draw and the choice draw come from the upkeep stream.
    if (u.chance(0.03)) e.franchise = u.chance(0.5) ? "" : " " + e.franchise + " ";
    return e;
}

// Entry i is generate_catalogue_entry(i, seed) and nothing else, so a shorter catalogue is a
// prefix of a longer one.
std::vector<GeneratedCatalogueEntry> generate_catalogue(std::size_t n, std::uint64_t seed) {
    std::vector<GeneratedCatalogueEntry> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(generate_catalogue_entry(i, seed));
    return out;
}

// The bag's own draws come from the bag stream at this index, and its design comes from
// make_design. A bag of catalogue design k therefore carries the same base values as catalogue
// entry k.
GeneratedBag generate_bag(std::size_t index, std::uint64_t seed) {
    Random r(mix(seed, kBagStream, index));
    GeneratedBag bag;
    char id[32];
    // The number is one-based, so index 0 gives "LF-0001". From index 9999 on the number grows
    // past four digits, e.g. index 12344 gives "LF-12345".
    std::snprintf(id, sizeof id, "LF-%04zu", index + 1);
    bag.bag_id = id;

    // Popular designs come up more often, so collections hold duplicates as real ones do.
    std::size_t design_index;
    const bool from_catalogue = r.chance(0.75);
    if (from_catalogue) {
        double u = r.unit();
        // Squaring a uniform draw skews the choice toward low design numbers. u = 0.5 gives design
        // 1250, so half of the catalogue bags fall in the first quarter of the 5,000 designs and
        // repeated designs are common. design stays -1 for bags outside the catalogue.
        design_index = static_cast<std::size_t>(u * u * kCommonDesigns);
        bag.design = static_cast<int>(design_index);
    } else {
        // Made-up designs are numbered from kOwnDesignBase plus the bag index, so each such bag
        // gets a design that no other bag shares.
        design_index = kOwnDesignBase + index;
    }
    Design d = make_design(design_index, seed);
    // Only catalogue bags get a retyped name; made-up designs keep make_design's name, which no
    // catalogue entry carries.
    bag.bag_name = from_catalogue ? retype_name(d.name, r) : d.name;
    // Only a Loungefly brand can be blanked, 30% of the time. Because of &&, bags of other brands
    // take no draw here.
    bag.bag_brand = d.brand == "Loungefly" && r.chance(0.3) ? "" : d.brand;
    bag.franchise = r.chance(0.92) ? d.franchise : "";
    bag.character = r.chance(0.9) ? d.character : "";
    bag.exclusive = d.exclusive;
    bag.condition = weighted_condition(r);
    // The price paid is the MSRP minus $10 plus up to $29.99, so even the smallest MSRP of $18.00
    // leaves at least $8.00. 1% of bags then get an outlier from $1,000.00 to $2,499.99, which
    // money_text may print with a thousands comma.
    int paid = d.msrp_cents - 1000 + static_cast<int>(r.below(3000));
    if (r.chance(0.01)) paid = 100000 + static_cast<int>(r.below(150000));
    bag.purchase_price = money_text(paid, r);
    bag.estimated_value = money_text(d.msrp_cents + static_cast<int>(r.below(9000)), r);
    bag.storage_location = r.chance(0.8) ? pick(r, kStorage) : "";
    bag.notes = r.chance(0.25) ? pick(r, kNotes) : "";
    bag.status = weighted_status(r);
    double q = r.unit();
    // 85% of bags hold one piece, 10% hold two, and 5% hold three to five.
    bag.quantity = q < 0.85 ? 1 : q < 0.95 ? 2 : 3 + static_cast<int>(r.below(3));

    using namespace std::chrono;
    const sys_days first = sys_days(year{2019} / January / 1);
    // The date added falls on one of the 2,372 days starting at first, offset 0 to 2371.
    const sys_days added = first + days(static_cast<int>(r.below(2372)));  // to mid-2025
    bag.date_added = date_text(added);
    // Sold bags get a sale date 1 to 400 days after they were added, a sale price of the MSRP plus
    // up to $59.99, and a place. Listed bags get only a place. These extra draws happen only in
    // these branches, so a bag's status changes what its later draws produce.
    if (bag.status == "Sold") {
        bag.date_sold = date_text(added + days(1 + static_cast<int>(r.below(400))));
        bag.sale_price = money_text(d.msrp_cents + static_cast<int>(r.below(6000)), r);
        bag.sales_location = pick(r, kSalesLocations);
    } else if (bag.status == "Listed / In Store") {
        bag.sales_location = pick(r, kSalesLocations);
    }
    bag.is_grail = r.chance(0.05);
    // Only catalogue bags can be linked, 40% of them. The id is random and has no connection to
    // the bag's design number.
    if (from_catalogue && r.chance(0.4)) bag.catalog_id = hex_id(r);
    return bag;
}

// Bag i is generate_bag(i, seed) alone, so a smaller collection is a prefix of a larger one.
std::vector<GeneratedBag> generate_bags(std::size_t n, std::uint64_t seed) {
    std::vector<GeneratedBag> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(generate_bag(i, seed));
    return out;
}

// HOME points at home only while the program's own code creates the catalogue tables and opens the
// file, and is restored right after the open. The database handle already refers to that file, so
// the inserts below go to it.
void write_catalogue_file(const std::filesystem::path& home,
                          const std::vector<GeneratedCatalogueEntry>& entries) {
    // The program derives its data folder from HOME.
    const char* previous = std::getenv("HOME");
    const std::string previous_home = previous ? previous : "";
    ::setenv("HOME", home.c_str(), 1);
    quorlin::ensure_catalogue_tables();
    SQLite::Database db = base::open_database(quorlin::catalog_db_file());
    ::setenv("HOME", previous_home.c_str(), 1);
    // All inserts run in one transaction. If a step throws before commit, the Transaction's
    // destructor rolls back, and the file keeps no entries from this call.
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db, R"(INSERT INTO catalog_bags (bag_name, bag_brand, franchise,
        character, item_type, exclusive, sku, upc, release_year, msrp, estimated_value,
        rarity_notes, aliases, image_filename, catalog_status, public_visible, review_flag)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))");
    for (const GeneratedCatalogueEntry& e : entries) {
        int i = 0;
        // Placeholders 1 to 15 take the text fields in the column order of the INSERT, and
        // public_visible and review_flag follow as 16 and 17. A new column therefore needs a
        // matching place both in the statement and here.
        for (const std::string* text :
             {&e.bag_name, &e.bag_brand, &e.franchise, &e.character, &e.item_type, &e.exclusive,
              &e.sku, &e.upc, &e.release_year, &e.msrp, &e.estimated_value, &e.rarity_notes,
              &e.aliases, &e.image_filename, &e.catalog_status})
            insert.bind(++i, *text);
        insert.bind(++i, e.public_visible);
        insert.bind(++i, e.review_flag);
        insert.exec();
        // reset lets the same prepared statement run again for the next entry, whose bindings
        // replace the previous ones.
        insert.reset();
    }
    transaction.commit();
}

// ordered_json keeps the keys in the order written here. is_grail becomes 0 or 1, and design is
// not part of the object.
nlohmann::ordered_json to_json(const GeneratedBag& b) {
    return {{"bag_id", b.bag_id},
            {"bag_name", b.bag_name},
            {"bag_brand", b.bag_brand},
            {"franchise", b.franchise},
            {"character", b.character},
            {"exclusive", b.exclusive},
            {"condition", b.condition},
            {"purchase_price", b.purchase_price},
            {"estimated_value", b.estimated_value},
            {"storage_location", b.storage_location},
            {"notes", b.notes},
            {"status", b.status},
            {"quantity", b.quantity},
            {"date_added", b.date_added},
            {"date_sold", b.date_sold},
            {"sale_price", b.sale_price},
            {"sales_location", b.sales_location},
            {"is_grail", b.is_grail ? 1 : 0},
            {"catalog_id", b.catalog_id}};
}

// The keys follow the column order of write_catalogue_file's INSERT, and public_visible stays a
// number.
nlohmann::ordered_json to_json(const GeneratedCatalogueEntry& e) {
    return {{"bag_name", e.bag_name},
            {"bag_brand", e.bag_brand},
            {"franchise", e.franchise},
            {"character", e.character},
            {"item_type", e.item_type},
            {"exclusive", e.exclusive},
            {"sku", e.sku},
            {"upc", e.upc},
            {"release_year", e.release_year},
            {"msrp", e.msrp},
            {"estimated_value", e.estimated_value},
            {"rarity_notes", e.rarity_notes},
            {"aliases", e.aliases},
            {"image_filename", e.image_filename},
            {"catalog_status", e.catalog_status},
            {"public_visible", e.public_visible},
            {"review_flag", e.review_flag}};
}

}  // namespace bench
