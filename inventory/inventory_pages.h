#pragma once
// The view records of the inventory pages: the collection workspace (active and sold bags), the
// edit page of one bag and the wishlist.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "inventory/bags.h"
#include "inventory/statistics.h"
#include "inventory/wishlist.h"

namespace quorlin {

// The add form as the page shows it: empty with today's date, or as the user sent it when it
// was refused (then it opens by itself with the reason).
struct AddFormState {
    BagForm values;
    std::string error;
};
AddFormState empty_add_form();

// The bag views of a list as JSON for a <script type="application/json"> element:
// {"fields": [view keys], "rows": [[values of one bag], ...]}.
std::string bag_views_for_script(const std::vector<Bag>& bags);
void append_bag_views_for_script(std::string& out, const std::vector<Bag>& bags);

// The view of the collection page; its bag rows (bag_views_for_script) are added to the rendered
// page by the route.
nlohmann::json collection_page_view(const Collection& collection, BagList list,
                                    const std::vector<Bag>& bags, const CollectionStats& stats,
                                    const AddFormState& add_form);

// The form values showing a stored bag.
BagForm form_from_bag(const Bag& bag);
// The posted add or edit form, read by the form field names of the bag's fields. `field` answers
// the posted text of a field, nothing when it was not sent.
BagForm read_bag_form(const std::function<std::optional<std::string>(const char*)>& field);

// `values` are what the form shows: the stored bag, or what the user sent when the edit was
// refused (with `error`). `catalog_image_protected` explains a refused display photo choice.
nlohmann::json edit_page_view(const Collection& collection, const Bag& bag, const BagForm& values,
                              bool saved, const std::string& error,
                              bool catalog_image_protected = false);

nlohmann::json wishlist_page_view(const Collection& collection,
                                  const std::vector<WishlistItem>& items);

}  // namespace quorlin
