#pragma once
// How an operation of the collection store ended, in its own terms: the routes decide what the
// browser is answered (a status, a page, a redirect), the operations only say what happened.

namespace quorlin {

enum class Failure {
    none,       // done
    not_found,  // the collection, backup or restore point asked for does not exist
    refused,    // the request cannot be done as asked (a taken name, the active collection...)
    damaged,    // a file to read from is damaged or not what it claims to be
    failed,     // the work was attempted and failed (a full disk, a read-only file...)
};

}  // namespace quorlin
