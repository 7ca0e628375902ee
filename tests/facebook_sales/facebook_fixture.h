/*
 * Test fixture on SellerTest with helpers that create a sales list, list one bag, return an item
 * and read an item's stored quantity. Each helper takes its own connection from db() and passes it
 * straight to the sales functions.
 */
#pragma once
// A fresh collection with sales lists, on top of the seller fixture's bag helpers.

#include <string>

#include "facebook_sales/facebook_moves.h"
#include "facebook_sales/facebook_sales.h"
#include "tests/seller/seller_fixture.h"

namespace quorlin::testing {

class FacebookTest : public SellerTest {
  protected:
    // Uses the default headline, so only the name varies, and returns the new list's id.
    long long add_list(const std::string& name = "Spring Sale") {
        SQLite::Database connection = db();
        NewFacebookList form;
        form.list_name = name;
        form.sale_headline = kDefaultSaleHeadline;
        return create_facebook_sales_list(connection, form);
    }

    // Lists one bag with shipping "$8" and notes "note". Passing nullopt posts no quantity at all.
    ListingOutcome list_bag(long long list_id, const std::string& bag_id,
                            std::optional<std::string> quantity, const std::string& price = "$50") {
        SQLite::Database connection = db();
        return list_bags_on_facebook_list(connection, list_id,
                                          {{bag_id, std::move(quantity), price, "$8", "note"}});
    }

    ItemReturn give_back(long long list_id, const std::string& bag_id) {
        SQLite::Database connection = db();
        return return_facebook_item(connection, list_id, bag_id);
    }

    // COALESCE turns a missing item into -1, so a test can tell an absent item from any stored
    // quantity.
    long long fb_item_qty(long long list_id, const std::string& bag_id) {
        return count(
            "SELECT COALESCE((SELECT quantity FROM facebook_sales_items WHERE "
            "fb_list_id = " +
            std::to_string(list_id) + " AND bag_id = '" + bag_id + "'), -1)");
    }
};

}  // namespace quorlin::testing
