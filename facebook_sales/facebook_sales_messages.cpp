/*
 * Turns flash flags and their values into the sentences shown after Facebook list actions, each
 * tagged success, error or info. register_sentences registers one reader per flag, and each reader
 * asks sentence_for for its text. Values such as id, units, bags, skipped and status are read
 * through the ValueReader passed in. Numbers arrive as text and are only compared as text.
 */
#include "facebook_sales/facebook_sales_messages.h"

#include <optional>
#include <string>

#include "ground/flash.h"

namespace quorlin::facebook_flash {

namespace {

// Chooses the word by comparing the number's text with "1". Anything else, "0" and "" included,
// takes the plural form.
std::string counted(const std::string& number, const char* one, const char* many) {
    return number + " " + (number == "1" ? one : many);
}

using flash::Sentence;

std::optional<Sentence> sentence_for(const std::string& flag, const flash::ValueReader& value) {
    // Read once for every flag, even those whose sentence does not use it.
    const std::string id = value("id");
    if (flag == kCreated)
        return Sentence{"Created the sales list " + value("name") + ".", "success"};
    if (flag == kBannerIgnored)
        return Sentence{
            "Saved, but the banner was not stored: choose a JPG, PNG or WebP picture of "
            "at most 25 MB.",
            "error"};
    if (flag == kSettingsSaved) return Sentence{"Saved the list settings.", "success"};
    if (flag == kBrandingRemoved)
        return Sentence{
            "Removed the seller branding from this list. The image file stays on your "
            "computer.",
            "success"};
    if (flag == kBrandingReplaced) return Sentence{"Saved the new seller branding.", "success"};
    if (flag == kListed) {
        const std::string bags = value("bags");
        const std::string skipped = value("skipped");
        // Zero or missing bags gives "Nothing was listed." as an error. For example, bags "2",
        // units "5" and skipped "1" give "Listed 5 units of 2 bags. 1 bag was not listed: …".
        std::string text = bags == "0" || bags.empty()
                               ? std::string("Nothing was listed.")
                               : "Listed " + counted(value("units"), "unit", "units") + " of " +
                                     counted(bags, "bag", "bags") + ".";
        // The skipped clause is added only when the skipped count is present and not "0".
        if (!skipped.empty() && skipped != "0")
            text += " " + counted(skipped, "bag was", "bags were") +
                    " not listed: sold, reserved for a show, already listed, or no units left.";
        return Sentence{text, bags == "0" || bags.empty() ? "error" : "success"};
    }
    if (flag == kItemSaved) return Sentence{"Saved " + id + ".", "success"};
    if (flag == kItemMissing)
        return Sentence{id + " is no longer on this list; nothing was changed.", "info"};
    if (flag == kMarkedSold)
        return Sentence{"Marked " + id + " sold on this list. The inventory is unchanged.",
                        "success"};
    if (flag == kMarkedAvailable) return Sentence{"Marked " + id + " available again.", "success"};
    if (flag == kReturned)
        return Sentence{"Removed " + id + " from the list; " +
                            counted(value("units"), "unit", "units") +
                            " went back to the inventory.",
                        "success"};
    if (flag == kKeptApart)
        return Sentence{"Removed " + id +
                            " from the list. Its source bag is gone or sold, so its " +
                            counted(value("units"), "unit stays", "units stay") +
                            " in the inventory as " + id + ".",
                        "info"};
    if (flag == kRemovedOnly)
        return Sentence{"Removed " + id +
                            " from the list. Its inventory row is no longer Facebook "
                            "Listed (" +
                            value("status") + "), so no units were moved.",
                        "info"};
    // A flag with no branch has no sentence.
    return std::nullopt;
}

}  // namespace

void register_sentences() {
    for (const char* flag : {kCreated, kBannerIgnored, kSettingsSaved, kBrandingRemoved,
                             kBrandingReplaced, kListed, kItemSaved, kItemMissing, kMarkedSold,
                             kMarkedAvailable, kReturned, kKeptApart, kRemovedOnly})
        flash::register_sentence(flag, [flag = std::string(flag)](const flash::ValueReader& value) {
            // Every flag registered in the list above has a branch in sentence_for, so the
            // dereference always finds a sentence.
            return *sentence_for(flag, value);
        });
}

}  // namespace quorlin::facebook_flash
