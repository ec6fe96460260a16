/*
 * Builds the .cuadrix backup as indented JSON inside a wrapper holding format, version, export
 * time and the stored project, and reads such a wrapper, or a bare project, back as a new project.
 * Export names go through one chain in sanitizeExportName: the directory is dropped, control and
 * reserved characters are replaced, dots and spaces are trimmed at both ends, device names get a
 * leading '_', and the base is cut to 100 characters while a short alphanumeric extension is kept.
 * exportMediaType then picks the download type from that extension.
 */
#include "workbook/backup_file.h"

#include <array>
#include <cstddef>

#include "core/environment.h"
#include "core/json_input.h"
#include "core/json_writer.h"
#include "core/lifecycle.h"
#include "core/snapshot.h"
#include "core/text.h"
#include "core/utf8.h"

namespace cuadrix::workbook {
namespace {

using core::Json;

constexpr std::string_view kBackupExtension = ".cuadrix";

bool isAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Compares the lowercased stem before the first dot, so "CON.txt" and "com3" match, while
// "console" and "com0" do not.
bool isReservedDeviceName(std::string_view name) {
    static const std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
    const std::string lower = core::lowerAscii(name);
    const std::string_view stem = std::string_view(lower).substr(0, lower.find('.'));
    for (std::string_view reserved : kPlain) {
        if (stem == reserved) return true;
    }
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

}  // namespace

std::string backupFileName(const Json& project) {
    std::string name = core::textOf(project, "name");
    for (char& c : name) {
        // Only these nine characters are replaced; control characters, leading or trailing dots
        // and an empty name go through unchanged, the last one giving just the extension.
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
    }
    return name + std::string(kBackupExtension);
}

BackupFile backupFile(const Json& project) {
    std::string text;
    // The extra 256 bytes leave room for the wrapper members written around the project.
    text.reserve(core::JsonWriter::sizeHint(project) + 256);
    // Text that is not valid UTF-8 is replaced rather than refused: a backup must not fail.
    core::JsonWriter writer(text, 2, core::BadUtf8::replace);
    writer.beginObject();
    writer.member("format", "Cuadrix");
    writer.literalKey("version");
    writer.integer(1);
    writer.member("exportedAt", core::clock().nowIso());
    writer.literalKey("project");
    // Revisions as pieces, with the chunks the project itself holds written as ids alone.
    core::writeStoredProject(writer, project);
    writer.endObject();
    return {backupFileName(project), std::move(text)};
}

bool isBackupFileName(std::string_view fileName) {
    const std::string lower = core::lowerAscii(fileName);
    return endsWith(lower, kBackupExtension) || endsWith(lower, ".json");
}

Json readBackupFile(std::string_view text) {
    const Json value = core::readJson(text);
    // An object with a "project" member is read as the wrapper; any other value is taken as the
    // project itself.
    const bool wrapped = value.is_object() && value.contains("project");
    Json project = core::normalizeProject(wrapped ? value.at("project") : value);
    // A fresh id keeps the opened copy apart from the project it was saved from, and it always
    // opens unclosed.
    project["id"] = core::newId();
    project["closed"] = false;
    project["name"] = project["name"].get<std::string>() + std::string(kBackupNameSuffix);
    return project;
}

std::string sanitizeExportName(std::string_view proposed) {
    // Both separators are honoured, so "C:\\exports\\a.csv" and "dir/a.csv" both keep only
    // "a.csv".
    const std::size_t slash = proposed.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? proposed : proposed.substr(slash + 1));
    if (name.empty()) name = kFallbackExportName;

    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) c = '_';
    }

    const std::size_t first = name.find_first_not_of(". ");
    // Trims dots and spaces at both ends: " ..report. " becomes "report", and a name of dots alone
    // falls back to the default.
    name = first == std::string::npos ? "" : name.substr(first, name.find_last_not_of(". ") - first + 1);
    if (name.empty()) name = kFallbackExportName;

    // Runs before the extension is split off, so "con.txt" becomes "_con.txt".
    if (isReservedDeviceName(name)) name.insert(name.begin(), '_');

    std::string extension;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        const std::string_view tail = std::string_view(name).substr(dot + 1);
        // The tail after the last dot counts as an extension only at 1 to 16 ASCII letters or
        // digits: "a.tar.gz" keeps ".gz", while in "v 1.0 draft" the dot stays part of the base.
        bool alnum = !tail.empty() && tail.size() <= 16;
        for (char c : tail) alnum = alnum && isAsciiAlnum(c);
        if (alnum) extension = name.substr(dot);
    }
    const std::string_view base = std::string_view(name).substr(0, name.size() - extension.size());
    // Only the base is cut, so a long name never loses its extension.
    return std::string(core::firstCharacters(base, 100)) + extension;
}

std::string exportMediaType(std::string_view sanitizedName) {
    const std::size_t dot = sanitizedName.rfind('.');
    // The extension is lowercased, so "REPORT.XLSX" gets the spreadsheet type; a name with no dot
    // falls through to octet-stream.
    const std::string extension = dot == std::string_view::npos ? "" : core::lowerAscii(sanitizedName.substr(dot + 1));
    if (extension == "xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    if (extension == "cuadrix" || extension == "json") return "application/json";
    if (extension == "csv") return "text/csv;charset=utf-8";
    if (extension == "txt") return "text/plain;charset=utf-8";
    if (extension == "pdf") return "application/pdf";
    return "application/octet-stream";
}

}  // namespace cuadrix::workbook
