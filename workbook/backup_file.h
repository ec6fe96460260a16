#pragma once
// The project backup (.cuadrix), the safe names of every exported file and their media types.
#include <string>
#include <string_view>

#include "core/json.h"

namespace cuadrix::workbook {

// Name used when a proposed export name leaves nothing usable.
inline constexpr std::string_view kFallbackExportName = "Cuadrix-exportacion";
// Appended to the name of a project opened from a backup.
inline constexpr std::string_view kBackupNameSuffix = " · respaldo";

struct BackupFile {
    std::string name;  // proposed name: the project name made file-safe, then ".cuadrix"
    std::string text;  // UTF-8 JSON, two-space indentation
};

// Writes the whole project as it is, without validation, so a backup never fails for lack
// of a field. The export time comes from core::clock().
BackupFile backupFile(const core::Json& project);

// The project name with < > : " / \ | ? * replaced by "_", followed by ".cuadrix".
std::string backupFileName(const core::Json& project);

// True for names ending in ".cuadrix" or ".json" in any letter case.
bool isBackupFileName(std::string_view fileName);

// Reads a backup (or a bare Project) as a new project: normalised, new id, open, and named
// with " · respaldo" appended. Throws core::Failure with the reader's or normaliser's message.
core::Json readBackupFile(std::string_view text);

// A file name safe on common desktop file systems.
std::string sanitizeExportName(std::string_view proposed);

// Media type of a browser download, chosen by the extension of the sanitised name.
std::string exportMediaType(std::string_view sanitizedName);

}  // namespace cuadrix::workbook
