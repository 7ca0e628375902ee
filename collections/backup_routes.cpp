/*
 * Registers two GET routes, both marked as changing: one copies the active collection into the
 * backups folder and the other restores it from the newest backup. The flash sentences for both
 * flags are registered first, and each route's success redirect to /collection names one of those
 * flags. On success each route opens the backups folder on the desktop before redirecting. Every
 * failed outcome goes through answer_failure.
 */
#include "collections/backup_routes.h"

#include "collections/collections_routes.h"

#include "ground/data_folder.h"
#include "ground/desktop.h"
#include "ground/flash.h"
#include "ground/log.h"
#include "store/backups.h"

namespace quorlin {

namespace {

// Flash flags, each reading the value `file` (a restore also `kept`).
constexpr const char* kBackupMade = "backup";
constexpr const char* kBackupRestored = "restored";

// A not_found outcome gets a bare 404 text answer and is not logged. Every other failure is logged
// and shown as an error page whose status comes from the outcome's kind, with links back to the
// collection and to the collections manager.
void answer_failure(web::Response& response, const BackupOutcome& outcome,
                    const std::string& title) {
    if (outcome.failure == Failure::not_found)
        return web::send_text(response, 404, outcome.message);
    log_failure(title, outcome.message);
    web::send_error_page(
        response, status_for(outcome.failure), title, outcome.message,
        {{"Back to the collection", "/collection"}, {"Collections", "/collections"}});
}

}  // namespace

void register_backup_routes(web::Router& router) {
    flash::register_sentence(kBackupMade, [](const flash::ValueReader& value) {
        return flash::Sentence{"Backup made: " + value("file") +
                               ". Its folder was opened on your computer."};
    });
    flash::register_sentence(kBackupRestored, [](const flash::ValueReader& value) {
        std::string text = "Restored the active collection from " + value("file") + ".";
        // The second sentence is added only when the restore reported a non-empty kept name. If it
        // is blank, the message stops after naming the restored file.
        if (const std::string kept = value("kept"); !kept.empty())
            text += " What it held before is kept as " + kept +
                    " in your backups folder: to undo, import that file in the Collection "
                    "Manager.";
        return flash::Sentence{text};
    });
    // Both write files and open a folder on the desktop, so other sites may not trigger them.
    router.get("/backup-database", web::Access::changing,
               [](const web::Request&, web::Response& response) {
                   // No ensure step: a missing file is reported, not created, and a damaged one
                   // can still be copied away.
                   BackupOutcome outcome = backup_collection(active_collection());
                   if (!outcome.ok) return answer_failure(response, outcome, "Backup failed");
                   // The folder opens only after a successful copy, because a failed outcome has
                   // already returned through answer_failure.
                   open_on_desktop(db_backups_folder().string());
                   web::redirect(response,
                                 flash::location("/collection", kBackupMade,
                                                 {{"file", outcome.file.filename().string()}}));
               });
    router.get("/restore-database", web::Access::changing,
               [](const web::Request&, web::Response& response) {
                   // The outcome names the backup that was read (file) and, in safety_file, the
                   // copy that holds what the collection had before. The flash message shows both
                   // as `file` and `kept`.
                   BackupOutcome outcome = restore_newest_backup(active_collection());
                   if (!outcome.ok) return answer_failure(response, outcome, "Restore failed");
                   open_on_desktop(db_backups_folder().string());
                   web::redirect(
                       response,
                       flash::location("/collection", kBackupRestored,
                                       {{"file", outcome.file.filename().string()},
                                        {"kept", outcome.safety_file.filename().string()}}));
               });
}

}  // namespace quorlin
