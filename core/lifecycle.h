#pragma once
// Operations that create a Project or change its state as a whole. All pure: they return a
// new project (or throw Failure with one Spanish message) and never change their argument.
#include <cstddef>
#include <optional>
#include <string>

#include "core/json.h"

namespace cuadrix::core {

// The largest project Cuadrix writes: the compact JSON text of the whole project, history and
// document contents included. Every reader (engine channel, store, backup) accepts at least
// this, so a project that was written can always be opened again.
inline constexpr std::size_t kMaxProjectBytes = 256'000'000;
inline constexpr const char* kProjectTooLarge =
    "El proyecto pasaría de 256 MB, el tamaño máximo que Cuadrix puede guardar y volver a abrir, y este cambio no "
    "se aplicó. Quita documentos que ya no necesites o lleva parte del mes a otro proyecto.";
// Throws Failure(kProjectTooLarge) when the project, with `adding` more bytes, passes the limit.
void refuseOversizedProject(const Json& project, std::size_t adding = 0);

Json normalizeProject(const Json& value);
// The same checks on a value the caller gives up, without copying a large project.
Json normalizeProject(Json&& value);
Json newProject(const std::string& mode, const std::string& name = "", const std::string& period = "2026-01");
Json sampleProject(const std::string& mode);
Json addRevision(const Json& project, const std::string& label);
// The Revision addRevision appends, taken at `now`: {id, at, label, snapshot}. Screens holding
// a large project take this alone and append it themselves, sparing the copy of the project.
Json newRevision(const Json& project, const std::string& label, const std::string& now);
Json restoreRevision(const Json& project, const std::string& revisionId);
Json closeProject(const Json& project);
Json reopenProject(const Json& project, const std::string& reason);
Json applyProposal(const Json& project, const Json& proposal);

}  // namespace cuadrix::core
