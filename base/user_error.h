#pragma once
// What the person using the program reads when something did not happen.
//
// Expected failures are values: an operation answers an `Outcome` (or a `Result<T>` when it also
// hands back a value) carrying the kind of failure and the sentence the user reads. The route
// picks the answer by the kind, never by the words: `status_for` gives the status, `error_page`
// the page. An error meant for the user that cannot travel as a value is a `UserError`: the
// request's error boundary shows it as a page; anything else that escapes a handler becomes a
// plain "something went wrong" page.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace base {

enum class Failure {
    none,       // done
    not_found,  // the thing asked for does not exist
    refused,    // the request cannot be done as asked (a taken name, a bad value...)
    damaged,    // a file to read from is damaged or not what it claims to be
    failed,     // the work was attempted and failed (a full disk, a read-only file...)
};

// 200 done, 404 not found, 400 refused, 422 damaged input, 500 a failed attempt.
int status_for(Failure kind);

struct Outcome {
    Failure failure = Failure::none;
    std::string message;  // what the user reads: why, when not done

    bool ok() const { return failure == Failure::none; }
    static Outcome done(std::string message = {}) {
        return {Failure::none, std::move(message)};
    }
    static Outcome fail(Failure kind, std::string message) {
        return {kind, std::move(message)};
    }
};

// An outcome that hands back a value when done.
template <class T>
struct Result : Outcome {
    std::optional<T> value;

    Result() = default;
    Result(T done_value) : value(std::move(done_value)) {}
    Result(Outcome outcome) : Outcome(std::move(outcome)) {}
};

struct PageLink {
    std::string label;
    std::string href;
};

struct UserError : std::runtime_error {
    UserError(int status, std::string title, const std::string& message,
              std::vector<PageLink> links = {})
        : std::runtime_error(message),
          status(status),
          title(std::move(title)),
          links(std::move(links)) {}
    int status;
    std::string title;
    std::vector<PageLink> links;
};

// The one answer for something asked for that does not exist: a 404 page titled `title`
// ("Bag not found"), saying `message`, with the way back.
UserError not_found(std::string title, const std::string& message,
                    std::vector<PageLink> links = {});

// The page of a failed outcome: its status from the kind, its sentence as the message.
UserError error_page(const Outcome& outcome, std::string title, std::vector<PageLink> links = {});

}  // namespace base
