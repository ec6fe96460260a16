/*
 * Builds workbook packages in memory from ordered (path, bytes) pairs and reads them back, so
 * tests can feed the reviewer real archive bytes and compare parts one by one. Cells go through
 * sheetDataXml into a SheetContent. workbookParts then wraps each sheet with the content-types,
 * workbook and relationship parts, and makeZip turns the list into archive bytes in the same
 * order. readZip returns entries in archive order, which lets a test compare a reviewed copy index
 * by index with the parts it was built from. openBook zips the sheets and parses them at once, for
 * tests that need the package rather than its bytes.
 */
#pragma once
// Small practice workbooks assembled part by part, the way a spreadsheet program stores them.
#include <zip.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "practice/formula_scan.h"
#include "practice/workbook_package.h"

namespace cuadrix::practice::testing {

using Parts = std::vector<std::pair<std::string, std::string>>;

// Each part becomes one entry, added in list order, inside a growable in-memory buffer; the
// finished archive is then copied out of that buffer as a string.
inline std::string makeZip(const Parts& parts) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // The extra reference keeps the buffer alive after zip_close frees the archive, which would
    // otherwise release the source together with the written bytes.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    for (const auto& [path, data] : parts) {
        // With a zero free flag libzip reads the data in place when the archive closes, so each
        // string in parts must outlive the archive.
        zip_source_t* entry = zip_source_buffer(archive, data.data(), data.size(), 0);
        const zip_int64_t index = zip_file_add(archive, path.c_str(), entry, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("zip add");
        // Stored entries keep large fixtures quick to build.
        if (data.size() > 1'000'000) zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    // Entries are compressed and written only when the archive closes, so the buffer has its final
    // content and size only after this call.
    if (zip_close(archive) != 0) throw std::runtime_error("zip close");
    zip_stat_t stat;
    zip_source_stat(buffer, &stat);
    std::string bytes(stat.size, '\0');
    zip_source_open(buffer);
    zip_source_read(buffer, bytes.data(), stat.size);
    zip_source_close(buffer);
    zip_source_free(buffer);
    return bytes;
}

// Entries come back in the order makeZip wrote them, with uncompressed contents, so index i of the
// result matches index i of the zipped parts.
inline Parts readZip(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The buffer source reads the caller's bytes in place, so the archive is discarded before
    // returning.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) throw std::runtime_error("not a zip");
    Parts parts;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        std::string data(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        zip_fread(file, data.data(), stat.size);
        zip_fclose(file);
        parts.emplace_back(stat.name, std::move(data));
    }
    zip_discard(archive);
    return parts;
}

// Returns the first part with exactly that path; an absent path throws, so a comparison cannot
// match an empty string by accident.
inline const std::string& partOf(const Parts& parts, const std::string& path) {
    for (const auto& [name, data] : parts)
        if (name == path) return data;
    throw std::runtime_error("missing part " + path);
}

// One cell: a number or text value, or a formula with its cached value.
struct Cell {
    std::string address;
    std::string value;
    std::string formula;  // without "="; empty for a plain value
    // When set and formula is empty, the value is written as an inline string instead of a number.
    bool text = false;
};

inline Cell number(std::string address, std::string value) { return {std::move(address), std::move(value), "", false}; }
inline Cell text(std::string address, std::string value) { return {std::move(address), std::move(value), "", true}; }
// The cached value defaults to "0", so every formula cell gets a <v> element.
inline Cell formula(std::string address, std::string f, std::string cached = "0") {
    return {std::move(address), std::move(cached), std::move(f), false};
}

inline std::string escape(const std::string& s) { return escapeXml(s); }

// Groups cells by the row number from parseAddress. std::map emits rows in ascending order, while
// cells inside a row keep the order given. For B5, A5, D7 this writes a row 5 holding B5 then A5,
// then a row 7 holding D7.
inline std::string sheetDataXml(const std::vector<Cell>& cells) {
    std::map<int, std::vector<const Cell*>> rows;
    for (const auto& cell : cells) rows[parseAddress(cell.address).second].push_back(&cell);
    std::string xml;
    for (const auto& [row, members] : rows) {
        xml += "<row r=\"" + std::to_string(row) + "\">";
        for (const Cell* c : members) {
            // A formula wins over the text flag, so a formula cell is never written as an inline
            // string.
            if (!c->formula.empty())
                xml += "<c r=\"" + c->address + "\"><f>" + escape(c->formula) + "</f><v>" + escape(c->value) + "</v></c>";
            else if (c->text)
                xml += "<c r=\"" + c->address + "\" t=\"inlineStr\"><is><t>" + escape(c->value) + "</t></is></c>";
            else
                xml += "<c r=\"" + c->address + "\"><v>" + escape(c->value) + "</v></c>";
        }
        xml += "</row>";
    }
    return xml;
}

inline std::string worksheetXml(const std::string& sheetData) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData>" +
           sheetData + "</sheetData></worksheet>";
}

// Raw sheetData XML lets a test supply content that Cell cannot express, such as a thousand rows
// of empty cells.
struct SheetContent {
    std::string name;
    std::string sheetData;  // content of sheetData
    std::string target;     // relationship target; worksheets/sheetN.xml when empty
};

inline SheetContent sheet(std::string name, const std::vector<Cell>& cells) {
    return {std::move(name), sheetDataXml(cells), ""};
}

// The parts of a minimal workbook; `extra` parts are appended as given.
inline Parts workbookParts(const std::vector<SheetContent>& sheets, const std::string& workbookTail = "",
                           const Parts& extra = {}) {
    // Declares defaults for .rels and .xml parts and an override for the workbook; the loop
    // appends one worksheet override per sheet.
    std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    std::string workbook =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
    std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    Parts sheetParts;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // Sheet i uses i+1 for its part path, sheetId and relationship id, so the third sheet is
        // xl/worksheets/sheet3.xml with sheetId 3 and rId3.
        const std::string n = std::to_string(i + 1);
        const std::string path = "xl/worksheets/sheet" + n + ".xml";
        // A custom target changes only the relationship; the part itself is still written at the
        // sheetN path.
        const std::string target = sheets[i].target.empty() ? "worksheets/sheet" + n + ".xml" : sheets[i].target;
        types += "<Override PartName=\"/" + path +
                 "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        workbook += "<sheet name=\"" + escape(sheets[i].name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"" +
                escape(target) + "\"/>";
        sheetParts.emplace_back(path, worksheetXml(sheets[i].sheetData));
    }
    types += "</Types>";
    // workbookTail goes after the sheet list inside <workbook>, for elements such as calcPr.
    workbook += "</sheets>" + workbookTail + "</workbook>";
    rels += "</Relationships>";
    // The order is content types, workbook, workbook relationships, sheets, then extras. Tests
    // rely on it, for instance by erasing index 1 to drop the workbook part.
    Parts parts{{"[Content_Types].xml", types}, {"xl/workbook.xml", workbook}, {"xl/_rels/workbook.xml.rels", rels}};
    parts.insert(parts.end(), sheetParts.begin(), sheetParts.end());
    parts.insert(parts.end(), extra.begin(), extra.end());
    return parts;
}

inline std::string workbookBytes(const std::vector<SheetContent>& sheets, const std::string& workbookTail = "",
                                 const Parts& extra = {}) {
    return makeZip(workbookParts(sheets, workbookTail, extra));
}

inline WorkbookPackage openBook(const std::vector<SheetContent>& sheets) { return readWorkbookPackage(workbookBytes(sheets)); }

}  // namespace cuadrix::practice::testing
