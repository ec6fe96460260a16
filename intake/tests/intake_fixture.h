#pragma once
// Small helpers shared by the intake tests: a project to import into, a fixed clock and
// short ways to look at an ImportResult.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/json.h"
#include "core/lifecycle.h"

namespace cuadrix::intake::testing {

using core::Json;

class FixedClock final : public core::Clock {
public:
    std::string nowIso() override { return "2026-01-31T18:04:05.123Z"; }
};

// Installs the fixed clock for the lifetime of the object.
struct ClockScope {
    FixedClock clock;
    ClockScope() { core::useClock(&clock); }
    ~ClockScope() { core::useClock(nullptr); }
    ClockScope(const ClockScope&) = delete;
    ClockScope& operator=(const ClockScope&) = delete;
};

inline Json projectWithRfc(const std::string& rfc, const std::string& period = "2026-01") {
    Json project = core::newProject("business", "Comercial de prueba", period);
    project["rfc"] = rfc;
    return project;
}

inline std::vector<std::string> codesOf(const Json& issues) {
    std::vector<std::string> codes;
    for (const Json& issue : issues) codes.push_back(issue.value("code", ""));
    return codes;
}

inline const Json& findingWithCode(const Json& issues, const std::string& code) {
    static const Json kNone = Json::object();
    for (const Json& issue : issues)
        if (issue.value("code", "") == code) return issue;
    return kNone;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace cuadrix::intake::testing
