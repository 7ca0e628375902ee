#pragma once
// An error meant for the person using the program: a status, a title and a sentence they can act
// on, and where to go next. The request's error boundary shows it as a page; anything else that
// escapes a handler becomes a plain "something went wrong" page.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace base {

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

}  // namespace base
