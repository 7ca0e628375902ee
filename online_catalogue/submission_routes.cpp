/*
 * Registers the pages and the JSON endpoint for sending local bags to the online catalogue. These
 * cover one bag at a time, a dispute about an online record, and a filtered page that screens the
 * whole collection and submits many bags. Each handler reads path parts and form fields, calls the
 * online-catalogue functions and renders a template from a json view. The contribution page
 * carries a submission token through its form, so mark_sent_rows can flag bags already sent under
 * that token.
 */
#include "online_catalogue/submission_routes.h"

#include <set>

#include "base/text.h"
#include "ground/log.h"
#include "ground/service_urls.h"
#include "inventory/inventory_routes.h"
#include "inventory/photos.h"
#include "inventory/values.h"
#include "online_catalogue/catalogue_issue_reports.h"
#include "online_catalogue/contributions.h"
#include "online_catalogue/submissions.h"
#include "store/collections.h"
#include "store/schema.h"

namespace quorlin {

using nlohmann::json;
using namespace online;

namespace {

// These caps limit only how many entries are shown, while the totals on the page still count every
// row.
constexpr size_t kShownCards = 60;
constexpr size_t kShownAlreadyOnline = 120;
constexpr size_t kShownMessages = 12;

json page_styles() {
    return json::array({"/static/online_catalogue.css"});
}

std::string edit_url(const std::string& bag_id) {
    return "/edit/" + base::url_encode(bag_id);
}

// A blank value shows as empty instead of going through parse_money and format_money.
std::string shown_money(const std::string& text) {
    return base::trim(text).empty() ? "" : format_money(parse_money(text));
}

// ---- Information page ----

void show_info(const web::Request&, web::Response& response) {
    web::render_page(
        response, "online_submissions_info.html",
        {{"page_title", "Quorlin Catalogue Submissions"}, {"page_styles", page_styles()}});
}

// ---- Submitting one bag ----

void show_submit_form(const web::Request& request, web::Response& response) {
    const Collection collection = ready_collection();
    const std::string bag_id = web::path_part(request);
    auto bag = get_local_bag_for_submission(collection, bag_id);
    // An unknown bag id throws bag_not_found before anything is asked of the service.
    if (!bag) throw bag_not_found(bag_id);
    // The quick check runs here too, so the collector sees a likely duplicate before sending.
    const DuplicateCheck check = check_online_submission_duplicate_candidates(*bag);
    // The preview gets an image address only when submission_image_file finds a file for the bag.
    const bool has_image = submission_image_file(*bag).has_value();
    json view = {{"page_title", "Submit Bag To Online Catalogue"},
                 {"page_styles", page_styles()},
                 {"bag_id", bag->id},
                 {"bag_name", bag->name},
                 {"brand", display_brand(*bag)},
                 {"franchise", bag->franchise},
                 {"character", bag->character},
                 {"exclusive", bag->exclusive},
                 {"value", shown_money(bag->value)},
                 {"image_url", has_image ? photo_url(bag->image_filename) : ""},
                 {"action", "/online-catalogue/submit/" + base::url_encode(bag->id)},
                 {"cancel_url", edit_url(bag->id)},
                 {"duplicate_warning", check.has_warning ? check.message : ""},
                 {"screening_note", check.unavailable ? check.message : ""}};
    web::render_page(response, "online_catalogue_submit.html", view);
}

// Shared by the form handler and the JSON handler, which differ only in how a named field is
// looked up.
SubmitResult submit_from(const Collection& collection, const std::string& bag_id,
                         const std::function<std::string(const char*)>& value) {
    return submit_local_bag_to_online_catalogue(collection, bag_id, value("submitter_name"),
                                                value("submitter_email"),
                                                value("submission_notes"));
}

void submit_page(const web::Request& request, web::Response& response) {
    const Collection collection = ready_collection();
    const std::string bag_id = web::path_part(request);
    // The bag is checked first, so an unknown id raises not-found instead of reaching the
    // submission with a bad id.
    if (!get_local_bag_for_submission(collection, bag_id)) throw bag_not_found(bag_id);
    const SubmitResult result = submit_from(
        collection, bag_id, [&](const char* name) { return web::field_or(request, name); });
    json view = {{"page_title", "Catalogue Submission Result"},
                 {"page_styles", page_styles()},
                 {"ok", result.ok},
                 {"bag_name", result.bag_name},
                 {"submission_id", result.submission_id.empty() ? "Pending" : result.submission_id},
                 {"image_uploaded", !result.image_url.empty()},
                 {"image_warning", base::trim(result.image_warning)},
                 {"duplicate_warning", result.duplicate_warning},
                 {"screening_note", result.screening_note},
                 {"message", result.message},
                 {"contributions_url", service_urls().submissions_page},
                 {"retry_url", "/online-catalogue/submit/" + base::url_encode(bag_id)},
                 {"bag_url", edit_url(bag_id)}};
    web::render_page(response, "online_catalogue_submit_result.html", view);
}

void submit_json(const web::Request& request, web::Response& response) {
    json body;
    if (base::starts_with(base::to_lower_ascii(request.get_header_value("Content-Type")),
                          "application/json")) {
        // A body that is not valid JSON, or not an object, becomes an empty object. Every field
        // then reads "", and the form fields are not consulted.
        body = json::parse(request.body, nullptr, false);
        if (!body.is_object()) body = json::object();
    }
    auto value = [&](const char* name) -> std::string {
        if (body.is_object()) {
            auto found = body.find(name);
            // A field that is present but not a string reads as "".
            return found != body.end() && found->is_string() ? found->get<std::string>() : "";
        }
        return web::field_or(request, name);
    };
    SubmitResult result;
    // Any exception becomes a failed result carrying its message and is logged. The caller always
    // gets a JSON answer, never an error page.
    try {
        result = submit_from(ready_collection(), web::path_part(request), value);
    } catch (const std::exception& error) {
        log_failure("submitting a bag to the online catalogue", error.what());
        result.message = error.what();
    }
    json answer = result.to_json();
    // The links to the web pages are added only on success.
    if (result.ok) {
        const ServiceUrls urls = service_urls();
        answer["orvane_web_contributions_url"] = urls.submissions_page;
        answer["orvane_web_grow_url"] = urls.grow_page;
    }
    web::send_json(response, answer);
}

// ---- Reporting a catalogue issue ----

json issue_type_options(const std::string& chosen) {
    json out = json::array();
    for (const auto& type : dispute_issue_types())
        out.push_back({{"value", type}, {"selected", type == chosen}});
    return out;
}

void render_dispute_form(web::Response& response, const std::string& bag_id, const json& values) {
    const std::string path =
        "/online-catalogue/dispute" + (bag_id.empty() ? "" : "/" + base::url_encode(bag_id));
    json view = {{"page_title", "Dispute Online Catalog Information"},
                 {"page_styles", page_styles()},
                 {"action", path},
                 {"cancel_url", bag_id.empty() ? "/collection" : edit_url(bag_id)},
                 {"issue_types", issue_type_options(values.value("issue_type", ""))}};
    // The values are copied last, so any key in values overrides the same key set just above.
    for (const auto& [key, value] : values.items()) view[key] = value;
    web::render_page(response, "online_catalogue_dispute.html", view);
}

void show_dispute_form(const web::Request& request, web::Response& response) {
    // A second match means the route captured a bag id.
    const std::string bag_id = request.matches.size() > 1 ? web::path_part(request) : "";
    json values = {{"catalog_id_text", ""}, {"bag_name", ""}, {"local_bag_id", bag_id}};
    if (!bag_id.empty()) {
        const Collection collection = ready_collection();
        // An id with no local bag leaves the catalogue id and name blank, while local_bag_id keeps
        // the id from the path.
        if (auto bag = get_local_bag_for_submission(collection, bag_id)) {
            values["catalog_id_text"] = bag->catalog_id;
            values["bag_name"] = bag->name;
            values["local_bag_id"] = bag->id;
        }
    }
    render_dispute_form(response, bag_id, values);
}

void submit_dispute(const web::Request& request, web::Response& response) {
    const std::string path_bag = request.matches.size() > 1 ? web::path_part(request) : "";
    auto value = [&](const char* name) { return web::field_or(request, name); };
    const DisputeResult result = submit_catalog_dispute_to_online(
        value("catalog_id_text"), value("bag_name"), value("issue_type"), value("issue_details"),
        value("suggested_correction"), value("local_bag_id"));
    // A local_bag_id posted in the form wins over the one in the path; the path id is used only
    // when the field is blank.
    std::string local_id = base::trim(value("local_bag_id"));
    if (local_id.empty()) local_id = path_bag;
    json view = {{"page_title", "Catalog Dispute Result"},
                 {"page_styles", page_styles()},
                 {"ok", result.ok},
                 {"message", result.message},
                 {"dispute_id", result.dispute_id},
                 {"bag_url", local_id.empty() ? "" : edit_url(local_id)},
                 {"retry_url", "/online-catalogue/dispute" +
                                   (local_id.empty() ? "" : "/" + base::url_encode(local_id))}};
    web::render_page(response, "online_catalogue_dispute_result.html", view);
}

// ---- The contribution page ----

ContributionFilters filters_of(const web::Request& request) {
    // Every filter is trimmed, so a value of only spaces means no filter.
    auto value = [&](const char* name) { return base::trim(web::field_or(request, name)); };
    return {value("brand"), value("franchise"), value("character"), value("status")};
}

json option_views(const std::vector<std::string>& values, const std::string& chosen) {
    json out = json::array();
    // found starts true when nothing is chosen, so an empty choice never adds an entry.
    bool found = chosen.empty();
    for (const auto& value : values) {
        out.push_back({{"value", value}, {"selected", value == chosen}});
        found = found || value == chosen;
    }
    // A chosen value no bag has any more stays chosen, so the form shows what was asked.
    if (!found) out.insert(out.begin(), json{{"value", chosen}, {"selected", true}});
    return out;
}

std::string plural_bags(size_t count) {
    return std::to_string(count) + " Bag" + (count == 1 ? "" : "s");
}

// Any status other than the two named ones reads "Ready To Submit".
const char* status_label(const ContributionRow& row) {
    if (row.status == "possible_duplicate") return "Needs Moderator Review";
    if (row.status == "needs_screening") return "Not Screened";
    return "Ready To Submit";
}

json card_view(const ContributionRow& row) {
    const Bag& bag = row.bag;
    const std::string brand = base::trim(display_brand(bag));
    return {{"id", bag.id},
            {"name", bag.name.empty() ? "(no name)" : bag.name},
            {"brand", brand.empty() ? "Unknown Brand" : brand},
            {"franchise", bag.franchise.empty() ? "No theme" : bag.franchise},
            {"character", bag.character},
            {"status", row.status},
            {"label", status_label(row)},
            {"review", row.status == "possible_duplicate"},
            {"will_include_photo", row.will_include_photo},
            {"photo_available", !row.will_include_photo && !base::trim(bag.image_filename).empty()},
            {"reason", row.reason},
            {"match_name", row.match_name},
            {"sent", row.sent},
            {"sent_id", row.sent_id}};
}

void render_contribution(web::Response& response, const ContributionFilters& filters,
                         bool include_photo, const std::string& contributor,
                         const std::string& token, const ContributionScreening& screening,
                         const std::optional<ContributionResult>& result) {
    // Cards: every bag that is not already online (without screening, all of them).
    json cards = json::array();
    size_t listed = 0, unsent = 0;
    // listed counts every row not already online. unsent also leaves out rows already sent and
    // rows not screened. Example: rows of ready and sent, ready, needs_screening and
    // already_online give listed 3 and unsent 1.
    for (const auto& row : screening.rows) {
        if (row.status == "already_online") continue;
        ++listed;
        if (!row.sent && row.status != "needs_screening") ++unsent;
        if (cards.size() < kShownCards) cards.push_back(card_view(row));
    }
    json already = json::array();
    // The override candidates are indexes into screening.rows, shown up to kShownAlreadyOnline.
    for (size_t i : screening.override_candidates) {
        if (already.size() >= kShownAlreadyOnline) break;
        const ContributionRow& row = screening.rows[i];
        already.push_back({{"id", row.bag.id},
                           {"name", row.bag.name},
                           {"brand", display_brand(row.bag)},
                           {"matched", row.match_name.empty() ? row.reason : row.match_name},
                           {"sent", row.sent}});
    }
    json view = {
        {"page_title", "Grow Orvane Web"},
        {"page_styles", page_styles()},
        {"available", screening.available},
        {"screening_error",
         screening.error.empty() ? std::string("Please try again later.") : screening.error},
        {"checked", screening.checked},
        {"already_online", screening.already_online},
        {"ready", screening.ready},
        {"needs_review", screening.needs_review},
        {"online_records", screening.online_records},
        {"brand", filters.brand},
        {"franchise", filters.franchise},
        {"character", filters.character},
        {"status", filters.status},
        {"brand_options", option_views(screening.brands, filters.brand)},
        {"franchise_options", option_views(screening.franchises, filters.franchise)},
        {"character_options", option_views(screening.characters, filters.character)},
        {"status_options", option_views(screening.statuses, filters.status)},
        {"include_photo", include_photo},
        {"contributor_name", contributor},
        {"token", token},
        {"has_listed", listed > 0},
        {"listed_heading", plural_bags(listed) + " May Help Grow Orvane Web"},
        {"submit_label", "Submit " + plural_bags(unsent) + " For Review"},
        {"can_submit", screening.available && unsent > 0},
        {"all_sent", screening.available && unsent == 0},
        {"cards", cards},
        {"more_cards", listed > kShownCards},
        {"shown_cards", kShownCards},
        {"listed", listed},
        {"has_already_online", !screening.override_candidates.empty()},
        {"already_online_rows", already},
        {"more_already_online", screening.override_candidates.size() > kShownAlreadyOnline},
        {"shown_already_online", kShownAlreadyOnline},
        {"contributions_url", service_urls().submissions_page},
        {"has_result", result.has_value()}};
    if (result) {
        json messages = json::array();
        // At most kShownMessages messages are shown, the first ones.
        for (size_t i = 0; i < result->messages.size() && i < kShownMessages; ++i)
            messages.push_back(result->messages[i]);
        // The three flags exclude one another: thanks needs no failures, partial needs some, and
        // none covers submitted == 0 however many failed.
        view["result"] = {{"thanks", result->submitted > 0 && result->failed == 0},
                          {"partial", result->submitted > 0 && result->failed > 0},
                          {"none", result->submitted == 0},
                          {"submitted", result->submitted},
                          {"failed", result->failed},
                          {"messages", messages}};
    }
    web::render_page(response, "online_catalogue_contribute.html", view);
}

void show_contribution(const web::Request& request, web::Response& response) {
    const Collection collection = ready_collection();
    const ContributionFilters filters = filters_of(request);
    const bool include_photo = web::field_or(request, "include_photo") == "yes";
    // The posted token is reused when there is one, so later visits in the same series keep the
    // same token.
    const std::string token = contribution_token_or_new(web::field_or(request, "submission_token"));
    ContributionScreening screening =
        screen_collection_for_contribution(collection, filters, include_photo);
    // Bags already sent under this token are marked in the rows before the cards and counts are
    // built.
    mark_sent_rows(collection, token, screening);
    render_contribution(response, filters, include_photo,
                        base::trim(web::field_or(request, "contributor_name")), token, screening,
                        std::nullopt);
}

void post_contribution(const web::Request& request, web::Response& response) {
    const std::string action = web::field_or(request, "action");
    // Any other action, such as a filter change sent by POST, only redraws the page.
    if (action != "submit_contribution" && action != "submit_selected_overrides")
        return show_contribution(request, response);
    const Collection collection = ready_collection();
    const ContributionFilters filters = filters_of(request);
    const bool include_photo = web::field_or(request, "include_photo") == "yes";
    const std::string contributor = base::trim(web::field_or(request, "contributor_name"));
    const std::string token = contribution_token_or_new(web::field_or(request, "submission_token"));
    // Override ids are trimmed, and the set drops duplicates.
    std::set<std::string> overrides;
    for (const auto& id : web::field_values(request, "override_bag_ids"))
        overrides.insert(base::trim(id));
    // The screening starts empty and is passed to submit_contribution. The page is rendered from
    // whatever it holds afterwards, next to the result.
    ContributionScreening screening;
    const ContributionResult result = submit_contribution(
        collection, filters, include_photo, contributor,
        action == "submit_contribution" ? ContributionAction::submit_contribution
                                        : ContributionAction::submit_selected_overrides,
        overrides, token, screening);
    render_contribution(response, filters, include_photo, contributor, token, screening, result);
}

}  // namespace

void register_submission_routes(web::Router& router) {
    // GET routes name their access level, while POST routes take none.
    router.get("/online-submissions-info", web::Access::reading, show_info);
    // The submit form asks the service for likely duplicates, so it is a changing route.
    router.get(R"(/online-catalogue/submit/([^/]+))", web::Access::changing, show_submit_form);
    router.post(R"(/online-catalogue/submit/([^/]+))", submit_page);
    router.post(R"(/api/orvane-link/submit-local-bag/([^/]+))", submit_json);
    router.get("/online-catalogue/dispute", web::Access::reading, show_dispute_form);
    router.get(R"(/online-catalogue/dispute/([^/]+))", web::Access::reading, show_dispute_form);
    router.post("/online-catalogue/dispute", submit_dispute);
    router.post(R"(/online-catalogue/dispute/([^/]+))", submit_dispute);
    // The contribution page is a changing GET like the submit form: it screens the collection and
    // marks sent rows before it renders.
    router.get("/online-catalogue/contribute-filtered", web::Access::changing, show_contribution);
    router.post("/online-catalogue/contribute-filtered", post_contribution);
}

}  // namespace quorlin
