#pragma once
// Confirming many proposed operations at once: which of them the posting engine accepts, and
// why it refuses the others, so that a screen confirms only what will reach the books.
#include <string>
#include <vector>

#include "core/json.h"

namespace cuadrix::core {

struct RefusedOperation {
    std::string id;
    std::string description;
    std::string reason;  // the title of the posting engine's first finding about it
    std::string detail;  // and its detail
};

struct ConfirmationCheck {
    std::vector<std::string> confirmed;     // in project order
    std::vector<RefusedOperation> refused;  // in project order
    std::string notice;
    bool noticeIsError = false;
};

// Of the unconfirmed operations named by `ids` (others are ignored), those that the ledger posts
// once confirmed, and the others with the finding that kept each out of the books. The project
// is not changed.
ConfirmationCheck checkConfirmation(const Json& project, const std::vector<std::string>& ids);

Json toJson(const ConfirmationCheck& check);

}  // namespace cuadrix::core
