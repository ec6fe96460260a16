#pragma once
// Writes an exported file where the user chooses, so that the chosen name holds either the
// complete new file or the old one untouched, never a half-written file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace cuadrix::host {

inline constexpr std::size_t kExportSizeLimit = 250'000'000;
inline const std::string kExportTooLarge = "El archivo supera el límite de exportación de 250 MB.";
inline const std::string kDefaultExportName = "Cuadrix.xlsx";
inline const std::string kSaveDialogTitle = "Guardar copia de Cuadrix";
inline const std::string kExcelFilterName = "Libro de Excel";
inline const std::string kExcelFilterExtension = "xlsx";

struct SaveRequest {
    std::string title;
    std::string suggestedName;
    std::optional<std::filesystem::path> startFolder;  // nothing: the dialog's own default
    bool excelFilter = false;                          // offer only "Libro de Excel" (*.xlsx)
};

// The platform's save dialog.
class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    // The chosen file, or nothing when the user cancels. Throws core::Failure with the
    // dialog's own text when the choice is not a local file path.
    virtual std::optional<std::filesystem::path> choose(const SaveRequest& request) = 0;
};

// The last component of `name` as a path, or "Cuadrix.xlsx" when it has none.
std::string suggestedExportName(const std::string& name);
// True when the name, ASCII letters lower-cased, ends in ".xlsx".
bool offersExcelFilter(const std::string& suggestedName);
// "Downloads" under the home folder when it exists.
std::optional<std::filesystem::path> downloadsFolder();

// Asks where to save and writes the bytes there; false when the user cancelled. Throws
// core::Failure with the writer's text; on failure the chosen file is as it was.
bool saveExport(std::span<const uint8_t> data, const std::string& name, SaveDialog& dialog);

// The writing alone: a fresh temporary file beside `target`, created exclusively with owner-only
// permissions, fully written and synchronised, then renamed onto `target`.
void writeFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> data);

}  // namespace cuadrix::host
