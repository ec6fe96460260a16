#include "practice/workbook_package.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <functional>
#include <iterator>
#include <memory>
#include <pugixml.hpp>
#include <unordered_map>

#include "core/failure.h"
#include "core/text.h"
#include "practice/formula_scan.h"
#include "practice/xml_namespaces.h"
#include "practice/xml_text.h"

namespace cuadrix::practice {

using core::Failure;

namespace {

constexpr const char* tooLargeText = "El archivo supera el límite de 80 MB para una revisión local.";
constexpr const char* inflatedTooLargeText = "El contenido descomprimido supera 300 MB.";
constexpr const char* invalidBookText = "Se requiere un libro .xlsx/.xlsm válido, sin contraseña.";
// The archive reader's own texts are English; the student reads these instead.
constexpr const char* damagedBookText =
    "El libro está dañado: una de sus partes no se pudo descomprimir. Ábrelo y guárdalo de nuevo en tu hoja de cálculo.";
constexpr const char* writeFailedText = "No se pudo escribir el libro.";
constexpr const char* encryptedBookText =
    "El libro está protegido con una contraseña de apertura y no se puede leer. Ábrelo en Excel, quita la contraseña "
    "(Archivo > Información > Proteger libro > Cifrar con contraseña, deja el campo vacío), guárdalo y vuelve a "
    "cargarlo.";
constexpr const char* oldFormatText =
    "Este archivo es un libro de Excel 97-2003 (.xls). Ábrelo en tu hoja de cálculo, guárdalo como «Libro de Excel "
    "(.xlsx)» y vuelve a cargarlo.";
constexpr const char* strictBookText =
    "El libro está guardado como «Hoja de cálculo Open XML estricta», un formato que Cuadrix no lee. Ábrelo en "
    "Excel, guárdalo como «Libro de Excel (.xlsx)» y vuelve a cargarlo.";
constexpr const char* brokenCopyText =
    "No se entregó la copia corregida: una de sus partes no quedaría legible para Excel. Tu libro no cambió; ábrelo, "
    "guárdalo de nuevo como «Libro de Excel (.xlsx)» y vuelve a intentarlo.";
constexpr const char* climbsOutText = "La ruta de una hoja queda fuera del libro.";
constexpr const char* tooManyCellsText =
    "El libro es demasiado grande para revisarlo: tiene más de 2,000,000 de celdas. Divide la práctica en libros más "
    "pequeños (por ejemplo, un libro por hoja o por mes) y revísalos por separado.";
constexpr const char* tooManyStringsText =
    "El libro es demasiado grande para revisarlo: tiene más de 2,000,000 de textos distintos. Divide la práctica en "
    "libros más pequeños (por ejemplo, un libro por hoja o por mes) y revísalos por separado.";
constexpr const char* badTargetText = "La ruta de una hoja no es válida.";
constexpr const char* worksheetType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr const char* worksheetContentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr const char* calcPrAttributes = R"( calcId="191029" fullCalcOnLoad="1" forceFullCalc="1" calcMode="auto"/>)";
constexpr const char* strictNamespaces = "http://purl.oclc.org/ooxml/";
constexpr std::string_view compoundFileMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// The stream name of an encrypted package inside its compound file, in UTF-16LE.
constexpr std::string_view encryptedStreamName{"E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32};

std::string_view withoutBom(std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

// ---- ZIP ----------------------------------------------------------------------------------

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

PartMap readArchive(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // libzip only reads from this buffer; the caller's bytes are never written.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw Failure(invalidBookText);
    }
    // Not a ZIP archive (a workbook with a password is not one either) or a damaged directory.
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        zip_source_free(source);
        zip_error_fini(&error);
        throw Failure(invalidBookText);
    }
    zip_error_fini(&error);
    PartMap parts;
    std::size_t total = 0;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), zip_uint64_t(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
            !(stat.valid & ZIP_STAT_SIZE))
            throw Failure(damagedBookText);
        // The declared size is checked before this entry is inflated.
        if (stat.size > maxInflatedBytes || total + stat.size > maxInflatedBytes) throw Failure(inflatedTooLargeText);
        total += stat.size;
        std::string data(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive.get(), zip_uint64_t(index), 0);
        if (!file) throw Failure(damagedBookText);
        zip_int64_t read = stat.size ? zip_fread(file, data.data(), stat.size) : 0;
        char extra;
        const zip_int64_t beyond = read >= 0 && zip_uint64_t(read) == stat.size ? zip_fread(file, &extra, 1) : 0;
        zip_fclose(file);
        if (read < 0 || beyond < 0 || zip_uint64_t(read) != stat.size || beyond != 0) throw Failure(damagedBookText);
        parts.set(stat.name, std::move(data));
    }
    return parts;
}

std::string writeArchive(const PartMap& parts) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) {
        zip_error_fini(&error);
        throw Failure(writeFailedText);
    }
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(buffer);
        zip_error_fini(&error);
        throw Failure(writeFailedText);
    }
    const time_t now = std::time(nullptr);
    auto fail = [&]() {
        zip_discard(archive);
        zip_source_free(buffer);
        throw Failure(writeFailedText);
    };
    for (const auto& [path, data] : parts) {
        zip_int64_t index = -1;
        if (path.ends_with("/") && data.empty()) {
            index = zip_dir_add(archive, path.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* entry = zip_source_buffer(archive, data.data(), data.size(), 0);
            if (!entry) fail();
            index = zip_file_add(archive, path.c_str(), entry, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0) {
                zip_source_free(entry);
                fail();
            }
            if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 6) != 0) fail();
        }
        if (index < 0 || zip_file_set_mtime(archive, zip_uint64_t(index), now, 0) != 0) fail();
    }
    if (zip_close(archive) != 0) fail();
    std::string bytes;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(buffer, &stat) == 0 && zip_source_open(buffer) == 0) {
        bytes.resize(stat.size);
        const zip_int64_t read = zip_source_read(buffer, bytes.data(), stat.size);
        zip_source_close(buffer);
        if (read < 0 || zip_uint64_t(read) != stat.size) bytes.clear();
    }
    zip_source_free(buffer);
    if (bytes.empty()) throw Failure(writeFailedText);
    return bytes;
}

// ---- XML reading ----------------------------------------------------------------------------

std::string_view localName(const char* name) {
    std::string_view view(name);
    const std::size_t colon = view.find(':');
    return colon == std::string_view::npos ? view : view.substr(colon + 1);
}

pugi::xml_attribute attributeOf(pugi::xml_node node, std::string_view name) {
    for (pugi::xml_attribute attribute : node.attributes())
        if (localName(attribute.name()) == name) return attribute;
    return {};
}

pugi::xml_node childOf(pugi::xml_node node, std::string_view name) {
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element && localName(child.name()) == name) return child;
    return {};
}

// Parts that declare a document type are refused: no entity of the file is ever expanded.
void parseXml(pugi::xml_document& document, std::string_view text) {
    const std::string_view body = withoutBom(text);
    const std::string head = core::lowerAscii(body.substr(0, std::min<std::size_t>(body.size(), 4096)));
    if (head.find("<!doctype") != std::string::npos) throw Failure(invalidBookText);
    const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
    if (!document.load_buffer(body.data(), body.size(), options, pugi::encoding_utf8)) throw Failure(invalidBookText);
}

std::string elementText(pugi::xml_node node) {
    std::string text;
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
    return text;
}

// A shared-string item or inline string: its own t, or the t of every run; phonetic runs skipped.
std::string richText(pugi::xml_node item) {
    if (pugi::xml_node own = childOf(item, "t")) return elementText(own);
    std::string text;
    for (pugi::xml_node run : item.children())
        if (run.type() == pugi::node_element && localName(run.name()) == "r")
            if (pugi::xml_node t = childOf(run, "t")) text += elementText(t);
    return text;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t p = 0; p < text.size(); ++p) {
        if (text[p] != '%') { out += text[p]; continue; }
        if (p + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[p + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[p + 2])))
            throw Failure(badTargetText);
        out += char(std::stoi(std::string(text.substr(p + 1, 2)), nullptr, 16));
        p += 2;
    }
    return out;
}

// Path inside the package of a target relative to `folder` ("xl/", or "" for the root), or
// nothing when the target climbs above the root.
std::optional<std::string> resolvePath(std::string_view target, std::string_view folder) {
    std::string text(target);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (!text.starts_with("/")) text = std::string(folder) + text;
    std::vector<std::string> segments;
    std::size_t p = 0;
    while (p <= text.size()) {
        std::size_t slash = text.find('/', p);
        if (slash == std::string::npos) slash = text.size();
        const std::string segment = text.substr(p, slash - p);
        if (segment == "..") {
            if (segments.empty()) return std::nullopt;
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        p = slash + 1;
    }
    std::string path;
    for (const auto& segment : segments) path += (path.empty() ? "" : "/") + segment;
    return path;
}

std::string resolveTarget(const PartMap& files, std::string_view target, std::string_view folder) {
    const auto plain = resolvePath(target, folder);
    if (!plain) throw Failure(climbsOutText);
    if (files.contains(*plain)) return *plain;
    const auto decoded = resolvePath(percentDecode(target), folder);
    if (!decoded) throw Failure(badTargetText);
    return *decoded;
}

// Start tags with this local name, counted on the text so that a book too large to hold is
// refused before any of it is parsed. Tags inside comments count too: the count only errs high.
std::size_t countElements(std::string_view xml, std::string_view name) {
    std::size_t count = 0;
    for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
        std::size_t end = at + 1;
        while (end < xml.size() && !std::isspace(static_cast<unsigned char>(xml[end])) && xml[end] != '>' &&
               xml[end] != '/')
            ++end;
        std::string_view tag = xml.substr(at + 1, end - at - 1);
        if (const std::size_t colon = tag.find(':'); colon != std::string_view::npos) tag.remove_prefix(colon + 1);
        if (tag == name) ++count;
    }
    return count;
}

void readCells(PracticeSheet& sheet, const std::vector<std::string>& sharedStrings) {
    pugi::xml_document document;
    parseXml(document, sheet.xml);
    pugi::xml_node root = document.document_element();
    if (localName(root.name()) != "worksheet") return;  // a chart sheet has no cells
    pugi::xml_node data = childOf(root, "sheetData");
    struct SharedMember {
        std::string address;
        std::string group;
    };
    std::vector<SharedMember> members;
    std::size_t count = 0;
    for (pugi::xml_node row : data.children())
        if (row.type() == pugi::node_element) count += std::size_t(std::distance(row.begin(), row.end()));
    sheet.cells.reserve(count);
    for (pugi::xml_node row : data.children()) {
        if (row.type() != pugi::node_element || localName(row.name()) != "row") continue;
        for (pugi::xml_node c : row.children()) {
            if (c.type() != pugi::node_element || localName(c.name()) != "c") continue;
            CellRecord record;
            record.address = attributeOf(c, "r").value();
            if (pugi::xml_attribute t = attributeOf(c, "t")) record.type = t.value();
            pugi::xml_node v = childOf(c, "v");
            if (record.type == "s") {
                const std::string index = v ? elementText(v) : "";
                const bool digits = !index.empty() && index.size() < 10 &&
                                    std::all_of(index.begin(), index.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
                const std::size_t position = digits ? std::stoul(index) : sharedStrings.size();
                if (position < sharedStrings.size()) record.value = sharedStrings[position];
            } else if (record.type == "inlineStr") {
                if (pugi::xml_node is = childOf(c, "is")) record.value = richText(is);
            } else if (v) {
                record.value = elementText(v);
            }
            if (pugi::xml_node f = childOf(c, "f")) {
                record.formula = elementText(f);
                if (std::string_view(attributeOf(f, "t").value()) == "shared")
                    members.push_back({record.address, attributeOf(f, "si").value()});
            }
            sheet.cells.put(std::move(record));
        }
    }
    // Followers take the anchor's formula moved by their distance from it.
    std::unordered_map<std::string, std::string> anchors;  // group → anchor address
    for (const auto& member : members) {
        const CellRecord* cell = sheet.cells.find(member.address);
        if (cell && cell->formula && !cell->formula->empty() && !anchors.contains(member.group))
            anchors[member.group] = member.address;
    }
    for (const auto& member : members) {
        CellRecord* cell = sheet.cells.find(member.address);
        const auto anchor = anchors.find(member.group);
        if (!cell || !cell->formula || !cell->formula->empty() || anchor == anchors.end()) continue;
        const CellRecord* anchorCell = sheet.cells.find(anchor->second);
        const auto [ac, ar] = parseAddress(anchor->second);
        const auto [fc, fr] = parseAddress(member.address);
        if (!anchorCell || ac == 0 || fc == 0) continue;
        cell->formula = shiftFormula(*anchorCell->formula, fc - ac, fr - ar);
    }
}

}  // namespace

// ---- CellMap / PartMap ----------------------------------------------------------------------

std::optional<std::size_t> CellMap::positionOf(std::string_view address) const {
    const auto [column, row] = parseAddress(address);
    return positionOf(address, column, row);
}

std::optional<std::size_t> CellMap::positionOf(std::string_view address, int column, int row) const {
    if (column != 0)
        if (const std::size_t* hit = byPlace_.find(place(column, row)); hit && records_[*hit].address == address)
            return *hit;
    if (otherAddresses_.empty()) return std::nullopt;
    const auto hit = otherAddresses_.find(std::string(address));
    if (hit == otherAddresses_.end()) return std::nullopt;
    return hit->second;
}

const CellRecord* CellMap::find(std::string_view address) const {
    const auto position = positionOf(address);
    return position ? &records_[*position] : nullptr;
}

CellRecord* CellMap::find(std::string_view address) {
    const auto position = positionOf(address);
    return position ? &records_[*position] : nullptr;
}

const CellRecord* CellMap::at(int column, int row) const {
    const std::size_t* hit = byPlace_.find(place(column, row));
    return hit ? &records_[*hit] : nullptr;
}

void CellMap::reserve(std::size_t count) {
    records_.reserve(count);
    byPlace_.reserve(count);
    columnOrder_.reserve(count);
}

void CellMap::index(std::size_t position) {
    const auto [column, row] = parseAddress(records_[position].address);
    index(position, column, row);
}

void CellMap::index(std::size_t position, int column, int row) {
    const CellRecord& record = records_[position];
    if (column == 0 || !byPlace_.emplace(place(column, row), position).second) {
        otherAddresses_.emplace(record.address, position);
        return;
    }
    if (lastRowKnown_) lastRow_ = std::max(lastRow_, row);
    const std::pair entry{place(column, row), position};
    if (columnOrder_.empty() || columnOrder_.back() < entry) {
        columnOrder_.push_back(entry);
    } else if (columnOrderSorted_ && columnOrderWalked_) {
        // Once rectangles are being walked, a late insertion keeps the order instead of
        // forcing a full sort before the next walk.
        columnOrder_.insert(std::lower_bound(columnOrder_.begin(), columnOrder_.end(), entry), entry);
    } else {
        columnOrder_.push_back(entry);
        columnOrderSorted_ = false;
    }
}

void CellMap::put(CellRecord record) {
    const auto [column, row] = parseAddress(record.address);
    if (column != 0 && !byPlace_.contains(place(column, row))) {
        // A free grid position: the usual case while a sheet is read.
        records_.push_back(std::move(record));
        index(records_.size() - 1, column, row);
        return;
    }
    if (const auto position = positionOf(record.address, column, row)) {
        records_[*position] = std::move(record);
        return;
    }
    records_.push_back(std::move(record));
    index(records_.size() - 1, column, row);
}

void CellMap::erase(std::string_view address) {
    const auto found = positionOf(address);
    if (!found) return;
    const std::size_t position = *found;
    if (position + 1 == records_.size()) {
        // A temporary record added last is removed without renumbering the others.
        const auto [column, row] = parseAddress(address);
        const std::size_t* placed = column != 0 ? byPlace_.find(place(column, row)) : nullptr;
        if (placed && *placed == position) {
            byPlace_.erase(place(column, row));
            const std::pair entry{place(column, row), position};
            if (columnOrderSorted_) {
                const auto at = std::lower_bound(columnOrder_.begin(), columnOrder_.end(), entry);
                if (at != columnOrder_.end() && *at == entry) columnOrder_.erase(at);
            } else {
                std::erase(columnOrder_, entry);
            }
            if (row >= lastRow_) lastRowKnown_ = false;
        } else {
            otherAddresses_.erase(std::string(address));
        }
        records_.pop_back();
        return;
    }
    records_.erase(records_.begin() + std::ptrdiff_t(position));
    reindex();
}

void CellMap::reindex() {
    byPlace_.clear();
    otherAddresses_.clear();
    columnOrder_.clear();
    columnOrderSorted_ = true;
    columnOrderWalked_ = false;
    lastRow_ = 0;
    lastRowKnown_ = true;
    byPlace_.reserve(records_.size());
    for (std::size_t position = 0; position < records_.size(); ++position) index(position);
}

void CellMap::sortColumnOrder() const {
    if (!columnOrderSorted_) {
        std::sort(columnOrder_.begin(), columnOrder_.end());
        columnOrderSorted_ = true;
    }
    columnOrderWalked_ = true;
}

std::vector<std::size_t> CellMap::inside(int firstColumn, int firstRow, int lastColumn, int lastRow) const {
    sortColumnOrder();
    std::vector<std::size_t> positions;
    auto seek = [&](int column, int row) {
        return std::lower_bound(columnOrder_.begin(), columnOrder_.end(), std::pair{place(column, row), std::size_t(0)});
    };
    auto it = seek(firstColumn, firstRow);
    while (it != columnOrder_.end()) {
        const int column = int(it->first >> 32);
        const int row = int(std::uint32_t(it->first));
        if (column > lastColumn) break;
        if (row > lastRow) {
            it = seek(column + 1, firstRow);
        } else if (row < firstRow) {
            it = seek(column, firstRow);
        } else {
            positions.push_back(it->second);
            ++it;
        }
    }
    std::sort(positions.begin(), positions.end());
    return positions;
}

int CellMap::lastRow() const {
    if (!lastRowKnown_) {
        lastRow_ = 0;
        byPlace_.forEach([&](std::uint64_t key, std::size_t) { lastRow_ = std::max(lastRow_, int(std::uint32_t(key))); });
        lastRowKnown_ = true;
    }
    return lastRow_;
}

const std::string* PartMap::find(const std::string& path) const {
    for (const auto& [name, bytes] : parts_)
        if (name == path) return &bytes;
    return nullptr;
}

void PartMap::set(const std::string& path, std::string bytes) {
    if (!reading_ && std::find(written_.begin(), written_.end(), path) == written_.end()) written_.push_back(path);
    for (auto& [name, existing] : parts_) {
        if (name == path) {
            existing = std::move(bytes);
            return;
        }
    }
    parts_.emplace_back(path, std::move(bytes));
}

void PartMap::erase(const std::string& path) {
    std::erase_if(parts_, [&](const auto& part) { return part.first == path; });
    std::erase(written_, path);
}

// ---- Package --------------------------------------------------------------------------------

std::string escapeXml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

const PracticeSheet* findSheet(const WorkbookPackage& package, std::string_view name) {
    const std::string wanted = core::lowerAscii(core::trimText(name));
    for (const auto& sheet : package.sheets)
        if (core::lowerAscii(sheet.name) == wanted) return &sheet;
    return nullptr;
}

PracticeSheet* findSheet(WorkbookPackage& package, std::string_view name) {
    return const_cast<PracticeSheet*>(findSheet(static_cast<const WorkbookPackage&>(package), name));
}

std::string WorkbookPackage::folder() const {
    const std::size_t slash = workbookPath.rfind('/');
    return slash == std::string::npos ? "" : workbookPath.substr(0, slash + 1);
}

std::string WorkbookPackage::relationshipsPath() const {
    return folder() + "_rels/" + workbookPath.substr(folder().size()) + ".rels";
}

namespace {

// A compound file is what Excel writes for a book with a password to open, and for the old .xls.
void refuseCompoundFile(std::string_view bytes) {
    if (!bytes.starts_with(compoundFileMagic)) return;
    if (bytes.find(encryptedStreamName) != std::string_view::npos) throw Failure(encryptedBookText);
    throw Failure(oldFormatText);
}

struct Relationship {
    std::string id, type, target;
};

std::vector<Relationship> relationshipsOf(const std::string& part) {
    pugi::xml_document document;
    parseXml(document, part);
    std::vector<Relationship> out;
    for (pugi::xml_node node : document.document_element().children())
        if (node.type() == pugi::node_element && localName(node.name()) == "Relationship")
            out.push_back({attributeOf(node, "Id").value(), attributeOf(node, "Type").value(),
                           attributeOf(node, "Target").value()});
    return out;
}

const Relationship* relationshipOfType(const std::vector<Relationship>& relationships, std::string_view type) {
    for (const auto& relationship : relationships)
        if (std::string_view(relationship.type).ends_with(type)) return &relationship;
    return nullptr;
}

// The main part named by the package relationships; xl/workbook.xml when they name none.
std::string findWorkbookPart(const PartMap& files) {
    const std::string* packageRelationships = files.find("_rels/.rels");
    if (!packageRelationships) return "xl/workbook.xml";
    const auto relationships = relationshipsOf(*packageRelationships);
    const Relationship* main = relationshipOfType(relationships, "/officeDocument");
    if (!main) return "xl/workbook.xml";
    if (main->type.starts_with(strictNamespaces)) throw Failure(strictBookText);
    return resolveTarget(files, main->target, "");
}

// The namespace URI of the root element's name.
std::string rootNamespace(pugi::xml_node root) {
    const std::string_view name = root.name();
    const std::size_t colon = name.find(':');
    const std::string declaration = colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
    return root.attribute(declaration.c_str()).value();
}

}  // namespace

WorkbookPackage readWorkbookPackage(std::string_view bytes) {
    if (bytes.size() > maxPackageBytes) throw Failure(tooLargeText);
    refuseCompoundFile(bytes);
    WorkbookPackage package;
    package.files = readArchive(bytes);
    package.workbookPath = findWorkbookPart(package.files);
    const std::string* workbookPart = package.files.find(package.workbookPath);
    const std::string* relationshipsPart = package.files.find(package.relationshipsPath());
    if (!workbookPart || !relationshipsPart) throw Failure(invalidBookText);

    pugi::xml_document workbook;
    parseXml(workbook, *workbookPart);
    pugi::xml_node root = workbook.document_element();
    if (rootNamespace(root).starts_with(strictNamespaces) ||
        std::string_view(attributeOf(root, "conformance").value()) == "strict")
        throw Failure(strictBookText);
    const std::string folder = package.folder();
    const auto relationships = relationshipsOf(*relationshipsPart);
    std::unordered_map<std::string, std::string> targets;
    for (const auto& relationship : relationships) targets.emplace(relationship.id, relationship.target);

    const Relationship* stringsRelationship = relationshipOfType(relationships, "/sharedStrings");
    const std::string stringsPath =
        stringsRelationship ? resolveTarget(package.files, stringsRelationship->target, folder) : folder + "sharedStrings.xml";
    if (const std::string* strings = package.files.find(stringsPath)) {
        if (countElements(*strings, "si") > maxReviewCells) throw Failure(tooManyStringsText);
        pugi::xml_document document;
        parseXml(document, *strings);
        for (pugi::xml_node item : document.document_element().children())
            if (item.type() == pugi::node_element && localName(item.name()) == "si")
                package.sharedStrings.push_back(richText(item));
    }

    std::size_t cells = 0;
    for (pugi::xml_node sheetNode : childOf(root, "sheets").children()) {
        if (sheetNode.type() != pugi::node_element || localName(sheetNode.name()) != "sheet") continue;
        PracticeSheet sheet;
        sheet.name = attributeOf(sheetNode, "name").value();
        const auto target = targets.find(attributeOf(sheetNode, "id").value());
        if (target != targets.end()) sheet.path = resolveTarget(package.files, target->second, folder);
        const std::string* part = sheet.path.empty() ? nullptr : package.files.find(sheet.path);
        if (!part) throw Failure("Falta la hoja " + sheet.name + ".");
        cells += countElements(*part, "c");
        if (cells > maxReviewCells) throw Failure(tooManyCellsText);
        sheet.xml = std::string(withoutBom(*part));
        readCells(sheet, package.sharedStrings);
        package.sheets.push_back(std::move(sheet));
    }
    const std::string date1904 = core::lowerAscii(attributeOf(childOf(root, "workbookPr"), "date1904").value());
    package.date1904 = date1904 == "1" || date1904 == "true";
    package.files.markRead();
    return package;
}

void checkWrittenParts(const PartMap& files) {
    for (const std::string& path : files.written())
        if (const std::string* part = files.find(path); part && !namespaceProblem(*part).empty())
            throw Failure(brokenCopyText);
}

namespace {

// The element with this local name, from its start tag to one past its end tag.
std::optional<std::pair<std::size_t, std::size_t>> elementSpan(std::string_view xml, std::string_view name) {
    const auto open = nextTagNamed(xml, 0, name, false);
    if (!open) return std::nullopt;
    if (open->selfClosing) return std::pair{open->start, open->end};
    const auto close = nextTagNamed(xml, open->end, name, true);
    if (!close) return std::nullopt;
    return std::pair{open->start, close->end};
}

// The prefix of the element's written name, with its colon ("x:"), or "".
std::string namePrefix(std::string_view xml, const XmlTag& tag) {
    const std::string_view qualified = qualifiedName(xml, tag);
    const std::size_t colon = qualified.find(':');
    return colon == std::string_view::npos ? "" : std::string(qualified.substr(0, colon + 1));
}

// Adds `child` as the last child of the first element with this local name.
void appendChild(std::string& xml, std::string_view parent, const std::string& child) {
    const auto open = nextTagNamed(xml, 0, parent, false);
    if (!open) throw Failure(invalidBookText);
    if (open->selfClosing) {
        std::string start = xml.substr(open->start, open->end - open->start - 2);
        while (!start.empty() && std::isspace(static_cast<unsigned char>(start.back()))) start.pop_back();
        xml.replace(open->start, open->end - open->start,
                    start + ">" + child + "</" + std::string(qualifiedName(xml, *open)) + ">");
        return;
    }
    const auto close = nextTagNamed(xml, open->end, parent, true);
    if (!close) throw Failure(invalidBookText);
    xml.insert(close->start, child);
}

// calcPr in place, or where its schema puts it: after the sheets, function groups, external
// references and defined names.
void askForFullCalculation(std::string& workbook) {
    const auto root = nextTag(workbook, 0);
    if (!root) throw Failure(invalidBookText);
    const std::string element = "<" + namePrefix(workbook, *root) + "calcPr" + calcPrAttributes;
    if (const auto calcPr = elementSpan(workbook, "calcPr")) {
        workbook.replace(calcPr->first, calcPr->second - calcPr->first, element);
        return;
    }
    std::size_t at = 0;
    for (const char* before : {"sheets", "functionGroups", "externalReferences", "definedNames"})
        if (const auto span = elementSpan(workbook, before)) at = std::max(at, span->second);
    if (at == 0) {
        const auto close = nextTagNamed(workbook, root->end, root->name, true);
        if (!close) throw Failure(invalidBookText);
        at = close->start;
    }
    workbook.insert(at, element);
}

// Removes the element with this local name whose attribute has the value.
void eraseElement(std::string& xml, std::string_view name, std::string_view attribute,
                  const std::function<bool(std::string_view)>& matches) {
    std::size_t p = 0;
    while (auto tag = nextTagNamed(xml, p, name, false)) {
        const auto value = tagAttribute(xml, *tag, attribute);
        if (value && matches(decodeXml(*value))) {
            std::size_t end = tag->end;
            if (!tag->selfClosing)
                if (auto close = nextTagNamed(xml, tag->end, name, true)) end = close->end;
            xml.erase(tag->start, end - tag->start);
            p = tag->start;
        } else {
            p = tag->end;
        }
    }
}

// Excel rebuilds the chain on load; a stale one points at formulas the review changed.
void removeCalculationChain(WorkbookPackage& package) {
    const std::string relationshipsPath = package.relationshipsPath();
    std::string relationships = *package.files.find(relationshipsPath);
    const auto listed = relationshipsOf(relationships);
    const Relationship* chain = relationshipOfType(listed, "/calcChain");
    const auto path = chain ? resolvePath(chain->target, package.folder()) : package.folder() + "calcChain.xml";
    if (!chain && !package.files.contains(*path)) return;
    if (path) package.files.erase(*path);
    if (chain) {
        eraseElement(relationships, "Relationship", "Type",
                     [](std::string_view type) { return type.ends_with("/calcChain"); });
        package.files.set(relationshipsPath, std::move(relationships));
    }
    if (const std::string* typesPart = package.files.find("[Content_Types].xml"); typesPart && path) {
        std::string types = *typesPart;
        eraseElement(types, "Override", "PartName", [&](std::string_view name) { return name == "/" + *path; });
        package.files.set("[Content_Types].xml", std::move(types));
    }
}

}  // namespace

std::string finishPackage(WorkbookPackage& package) {
    for (const auto& sheet : package.sheets)
        if (const std::string* part = package.files.find(sheet.path); !part || withoutBom(*part) != sheet.xml)
            package.files.set(sheet.path, sheet.xml);
    std::string workbook = *package.files.find(package.workbookPath);
    askForFullCalculation(workbook);
    package.files.set(package.workbookPath, std::move(workbook));
    removeCalculationChain(package);
    checkWrittenParts(package.files);
    return writeArchive(package.files);
}

// ---- Review sheet ---------------------------------------------------------------------------

namespace {

// `prefix` is the one the sheet's SpreadsheetML elements carry ("x:" or "").
std::string reviewRowXml(int rowNumber, const std::vector<std::string>& values, const std::string& prefix = "") {
    std::string xml = "<" + prefix + "row r=\"" + std::to_string(rowNumber) + "\">";
    for (std::size_t j = 0; j < values.size(); ++j) {
        xml += "<" + prefix + "c r=\"" + columnLetters(int(j) + 1) + std::to_string(rowNumber) + "\" t=\"inlineStr\"><" +
               prefix + "is><" + prefix + "t xml:space=\"preserve\">" + escapeXml(values[j]) + "</" + prefix + "t></" +
               prefix + "is></" + prefix + "c>";
    }
    return xml + "</" + prefix + "row>";
}

std::string reviewSheetXml(const ReviewRows& rows) {
    const std::string ref = "A1:G" + std::to_string(rows.size());
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<dimension ref=\"" + ref + "\"/>"
        "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>"
        "<sheetFormatPr defaultRowHeight=\"30\"/>"
        "<cols><col min=\"1\" max=\"2\" width=\"22\" customWidth=\"1\"/>"
        "<col min=\"3\" max=\"7\" width=\"55\" customWidth=\"1\"/></cols><sheetData>";
    for (std::size_t i = 0; i < rows.size(); ++i) xml += reviewRowXml(int(i) + 1, rows[i]);
    return xml + "</sheetData><autoFilter ref=\"" + ref + "\"/></worksheet>";
}

// Largest number following `prefix` in the named attribute of the named tags.
long long largestNumbered(std::string_view xml, std::string_view tagName, std::string_view attribute,
                          std::string_view prefix) {
    long long largest = 0;
    std::size_t p = 0;
    while (auto tag = nextTagNamed(xml, p, tagName, false)) {
        p = tag->end;
        const auto value = tagAttribute(xml, *tag, attribute);
        if (!value || !value->starts_with(prefix)) continue;
        const std::string_view digits = value->substr(prefix.size());
        if (digits.empty() || digits.size() > 12 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        largest = std::max(largest, std::stoll(std::string(digits)));
    }
    return largest;
}

// The new <sheet> entry, named with the prefixes in scope inside <sheets>: the one its siblings
// use, and for r:id a prefix bound to the relationships namespace, declared here when the
// producer bound none there (openpyxl declares it on each sheet, not on the root).
std::string sheetEntry(std::string_view workbook, const std::string& name, long long number, const std::string& id) {
    const auto sheets = nextTagNamed(workbook, 0, "sheets", false);
    const auto scope = namespacesInside(workbook, "sheets");
    if (!sheets || !scope) throw Failure(invalidBookText);
    const std::string element = namePrefix(workbook, *sheets) + "sheet";
    std::string idAttribute = "xmlns:r=\"" + std::string(relationshipsNamespace) + "\" r:id";
    if (const auto bound = prefixBoundTo(*scope, relationshipsNamespace); bound && !bound->empty()) idAttribute = *bound + ":id";
    return "<" + element + " name=\"" + escapeXml(name) + "\" sheetId=\"" + std::to_string(number) + "\" " + idAttribute +
           "=\"" + id + "\"/>";
}

// An element for the root of a package part, with the root's own prefix.
std::string childOfRoot(std::string_view xml, const std::string& element) {
    const auto root = nextTag(xml, 0);
    if (!root) throw Failure(invalidBookText);
    return "<" + namePrefix(xml, *root) + element;
}

}  // namespace

PracticeSheet* findReviewSheet(WorkbookPackage& package) {
    for (auto& sheet : package.sheets) {
        const std::string name = core::lowerAscii(sheet.name);
        if (sheet.name == reviewSheetName || name == "cambios" || name == "cambios cuadrix") return &sheet;
    }
    return nullptr;
}

void addReviewSheet(WorkbookPackage& package, const ReviewRows& rows, const std::string& name) {
    const std::string xml = reviewSheetXml(rows);
    for (auto& sheet : package.sheets) {
        if (sheet.name != name) continue;
        sheet.xml = xml;
        sheet.cells = CellMap();
        package.files.set(sheet.path, xml);
        return;
    }
    const std::string relationshipsPath = package.relationshipsPath();
    std::string workbook = *package.files.find(package.workbookPath);
    std::string relationships = *package.files.find(relationshipsPath);
    const std::string* typesPart = package.files.find("[Content_Types].xml");
    if (!typesPart) throw Failure(invalidBookText);
    std::string types = *typesPart;

    long long number = largestNumbered(workbook, "sheet", "sheetId", "") + 1;
    std::string file = "sheet" + std::to_string(number) + "_cuadrix.xml";
    while (package.files.contains(package.folder() + "worksheets/" + file))
        file = "sheet" + std::to_string(++number) + "_cuadrix.xml";
    const std::string path = package.folder() + "worksheets/" + file;
    const std::string id = "rId" + std::to_string(largestNumbered(relationships, "Relationship", "Id", "rId") + 1);
    appendChild(workbook, "sheets", sheetEntry(workbook, name, number, id));
    appendChild(relationships, "Relationships",
                childOfRoot(relationships, "Relationship") + " Id=\"" + id + "\" Type=\"" + worksheetType +
                    "\" Target=\"worksheets/" + file + "\"/>");
    appendChild(types, "Types",
                childOfRoot(types, "Override") + " PartName=\"/" + escapeXml(path) + "\" ContentType=\"" +
                    worksheetContentType + "\"/>");
    package.files.set(package.workbookPath, std::move(workbook));
    package.files.set(relationshipsPath, std::move(relationships));
    package.files.set("[Content_Types].xml", std::move(types));
    package.files.set(path, xml);
}

void appendReviewRows(WorkbookPackage& package, const ReviewRows& rows) {
    PracticeSheet* sheet = findReviewSheet(package);
    if (!sheet) {
        addReviewSheet(package, rows);
        return;
    }
    int last = 0;
    for (const auto& cell : sheet->cells) last = std::max(last, parseAddress(cell.address).second);
    std::string added;
    const auto data = nextTagNamed(sheet->xml, 0, "sheetData", false);
    if (!data) throw Failure(invalidBookText);
    const std::string prefix = namePrefix(sheet->xml, *data);
    for (const auto& row : rows) added += reviewRowXml(++last, row, prefix);
    if (data->selfClosing) {
        sheet->xml.replace(data->start, data->end - data->start,
                           "<" + prefix + "sheetData>" + added + "</" + prefix + "sheetData>");
    } else if (auto close = nextTagNamed(sheet->xml, data->end, "sheetData", true)) {
        sheet->xml.insert(close->start, added);
    } else {
        throw Failure(invalidBookText);
    }
    if (auto dimension = nextTagNamed(sheet->xml, 0, "dimension", false)) {
        std::string tag = withoutAttribute(
            std::string_view(sheet->xml).substr(dimension->start, dimension->end - dimension->start), "ref");
        const std::size_t nameEnd = tag.find_first_of(" \t\r\n/>", 1);
        tag.insert(nameEnd, " ref=\"A1:G" + std::to_string(last) + "\"");
        sheet->xml.replace(dimension->start, dimension->end - dimension->start, tag);
    }
    // Keep the model in step so that a second append continues after these rows.
    int row = last - int(rows.size());
    for (const auto& values : rows) {
        ++row;
        for (std::size_t j = 0; j < values.size(); ++j)
            sheet->cells.put({columnLetters(int(j) + 1) + std::to_string(row), values[j], std::nullopt, "inlineStr"});
    }
}

}  // namespace cuadrix::practice
