#pragma once
#include <stdexcept>
#include <string>

namespace cuadrix::core {

// The one exception of Cuadrix: an operation stopped, and what() is the Spanish message
// shown to the user unchanged.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace cuadrix::core
