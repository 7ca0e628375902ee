#pragma once
// What the sales list actions tell the user on the next page. An action redirects with a flag
// (ground/flash.h) and the few values its sentence needs; the sentence is built here, so no link
// can put words of its own on a page.

namespace quorlin::facebook_flash {

inline constexpr const char* kCreated = "fb-created";                     // name
inline constexpr const char* kBannerIgnored = "fb-banner-ignored";        // (none)
inline constexpr const char* kSettingsSaved = "fb-saved";                 // (none)
inline constexpr const char* kBrandingRemoved = "fb-branding-removed";    // (none)
inline constexpr const char* kBrandingReplaced = "fb-branding-replaced";  // (none)
inline constexpr const char* kListed = "fb-listed";                       // bags, units, skipped
inline constexpr const char* kItemSaved = "fb-item-saved";                // id
inline constexpr const char* kItemMissing = "fb-item-missing";            // id
inline constexpr const char* kMarkedSold = "fb-sold";                     // id
inline constexpr const char* kMarkedAvailable = "fb-available";           // id
inline constexpr const char* kReturned = "fb-returned";                   // id, units
inline constexpr const char* kKeptApart = "fb-kept";                      // id, units
inline constexpr const char* kRemovedOnly = "fb-removed-only";            // id, status

// Registers the sentence of every flag above with the shell's flash messages.
void register_sentences();

}  // namespace quorlin::facebook_flash
