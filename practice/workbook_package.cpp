#include "practice/workbook_package.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iterator>
#include <memory>
#include <pugixml.hpp>
#include <unordered_map>

#include "core/failure.h"
#include "core/text.h"
#include "practice/formula_scan.h"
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
constexpr const char* calcPrElement = R"(<calcPr calcId="191029" fullCalcOnLoad="1" forceFullCalc="1" calcMode="auto"/>)";

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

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
    if (lower(body.substr(0, std::min<std::size_t>(body.size(), 4096))).find("<!doctype") != std::string::npos)
        throw Failure(invalidBookText);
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

// Path inside the package, or nothing when the target climbs above the root.
std::optional<std::string> resolvePath(std::string_view target) {
    std::string text(target);
    std::replace(text.begin(), text.end(), '\\', '/');
    std::vector<std::string> segments;
    if (!text.starts_with("/")) segments.push_back("xl");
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

std::string resolveTarget(const PartMap& files, std::string_view target) {
    const auto plain = resolvePath(target);
    if (!plain) throw Failure(climbsOutText);
    if (files.contains(*plain)) return *plain;
    const auto decoded = resolvePath(percentDecode(target));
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
    const std::string wanted = lower(core::trimText(name));
    for (const auto& sheet : package.sheets)
        if (lower(sheet.name) == wanted) return &sheet;
    return nullptr;
}

PracticeSheet* findSheet(WorkbookPackage& package, std::string_view name) {
    return const_cast<PracticeSheet*>(findSheet(static_cast<const WorkbookPackage&>(package), name));
}

WorkbookPackage readWorkbookPackage(std::string_view bytes) {
    if (bytes.size() > maxPackageBytes) throw Failure(tooLargeText);
    WorkbookPackage package;
    package.files = readArchive(bytes);
    const std::string* workbookPart = package.files.find("xl/workbook.xml");
    const std::string* relationshipsPart = package.files.find("xl/_rels/workbook.xml.rels");
    if (!workbookPart || !relationshipsPart) throw Failure(invalidBookText);

    pugi::xml_document workbook, relationships;
    parseXml(workbook, *workbookPart);
    parseXml(relationships, *relationshipsPart);
    std::unordered_map<std::string, std::string> targets;
    for (pugi::xml_node relationship : relationships.document_element().children())
        if (relationship.type() == pugi::node_element && localName(relationship.name()) == "Relationship")
            targets.emplace(attributeOf(relationship, "Id").value(), attributeOf(relationship, "Target").value());

    if (const std::string* strings = package.files.find("xl/sharedStrings.xml")) {
        if (countElements(*strings, "si") > maxReviewCells) throw Failure(tooManyStringsText);
        pugi::xml_document document;
        parseXml(document, *strings);
        for (pugi::xml_node item : document.document_element().children())
            if (item.type() == pugi::node_element && localName(item.name()) == "si")
                package.sharedStrings.push_back(richText(item));
    }

    pugi::xml_node root = workbook.document_element();
    std::size_t cells = 0;
    for (pugi::xml_node sheetNode : childOf(root, "sheets").children()) {
        if (sheetNode.type() != pugi::node_element || localName(sheetNode.name()) != "sheet") continue;
        PracticeSheet sheet;
        sheet.name = attributeOf(sheetNode, "name").value();
        const auto target = targets.find(attributeOf(sheetNode, "id").value());
        if (target != targets.end()) sheet.path = resolveTarget(package.files, target->second);
        const std::string* part = sheet.path.empty() ? nullptr : package.files.find(sheet.path);
        if (!part) throw Failure("Falta la hoja " + sheet.name + ".");
        cells += countElements(*part, "c");
        if (cells > maxReviewCells) throw Failure(tooManyCellsText);
        sheet.xml = std::string(withoutBom(*part));
        readCells(sheet, package.sharedStrings);
        package.sheets.push_back(std::move(sheet));
    }
    const std::string date1904 = lower(attributeOf(childOf(root, "workbookPr"), "date1904").value());
    package.date1904 = date1904 == "1" || date1904 == "true";
    return package;
}

std::string finishPackage(WorkbookPackage& package) {
    for (const auto& sheet : package.sheets) package.files.set(sheet.path, sheet.xml);

    std::string workbook = *package.files.find("xl/workbook.xml");
    if (auto calcPr = nextTagNamed(workbook, 0, "calcPr", false)) {
        std::size_t end = calcPr->end;
        if (!calcPr->selfClosing)
            if (auto close = nextTagNamed(workbook, calcPr->end, "calcPr", true)) end = close->end;
        workbook.replace(calcPr->start, end - calcPr->start, calcPrElement);
    } else if (auto extLst = nextTagNamed(workbook, 0, "extLst", false)) {
        workbook.insert(extLst->start, calcPrElement);
    } else if (auto close = nextTagNamed(workbook, 0, "workbook", true)) {
        workbook.insert(close->start, calcPrElement);
    }
    package.files.set("xl/workbook.xml", std::move(workbook));

    if (package.files.contains("xl/calcChain.xml")) {
        package.files.erase("xl/calcChain.xml");
        std::string relationships = *package.files.find("xl/_rels/workbook.xml.rels");
        std::size_t p = 0;
        while (auto tag = nextTagNamed(relationships, p, "Relationship", false)) {
            const auto type = tagAttribute(relationships, *tag, "Type");
            if (type && type->ends_with("/calcChain")) {
                std::size_t end = tag->end;
                if (!tag->selfClosing)
                    if (auto close = nextTagNamed(relationships, tag->end, "Relationship", true)) end = close->end;
                relationships.erase(tag->start, end - tag->start);
                p = tag->start;
            } else {
                p = tag->end;
            }
        }
        package.files.set("xl/_rels/workbook.xml.rels", std::move(relationships));
        if (const std::string* typesPart = package.files.find("[Content_Types].xml")) {
            std::string types = *typesPart;
            std::size_t q = 0;
            while (auto tag = nextTagNamed(types, q, "Override", false)) {
                const auto name = tagAttribute(types, *tag, "PartName");
                if (name && decodeXml(*name) == "/xl/calcChain.xml") {
                    std::size_t end = tag->end;
                    if (!tag->selfClosing)
                        if (auto close = nextTagNamed(types, tag->end, "Override", true)) end = close->end;
                    types.erase(tag->start, end - tag->start);
                    break;
                }
                q = tag->end;
            }
            package.files.set("[Content_Types].xml", std::move(types));
        }
    }
    return writeArchive(package.files);
}

// ---- Review sheet ---------------------------------------------------------------------------

namespace {

std::string reviewRowXml(int rowNumber, const std::vector<std::string>& values) {
    std::string xml = "<row r=\"" + std::to_string(rowNumber) + "\">";
    for (std::size_t j = 0; j < values.size(); ++j) {
        xml += "<c r=\"" + columnLetters(int(j) + 1) + std::to_string(rowNumber) +
               "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + escapeXml(values[j]) + "</t></is></c>";
    }
    return xml + "</row>";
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

void insertBefore(std::string& xml, std::string_view closingTag, const std::string& text) {
    const std::size_t at = xml.find(closingTag);
    if (at == std::string::npos) throw Failure(invalidBookText);
    xml.insert(at, text);
}

}  // namespace

PracticeSheet* findReviewSheet(WorkbookPackage& package) {
    for (auto& sheet : package.sheets) {
        const std::string name = lower(sheet.name);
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
    std::string workbook = *package.files.find("xl/workbook.xml");
    std::string relationships = *package.files.find("xl/_rels/workbook.xml.rels");
    const std::string* typesPart = package.files.find("[Content_Types].xml");
    if (!typesPart) throw Failure(invalidBookText);
    std::string types = *typesPart;

    const long long number = largestNumbered(workbook, "sheet", "sheetId", "") + 1;
    const std::string id = "rId" + std::to_string(largestNumbered(relationships, "Relationship", "Id", "rId") + 1);
    const std::string file = "sheet" + std::to_string(number) + "_cuadrix.xml";
    insertBefore(workbook, "</sheets>",
                 "<sheet name=\"" + escapeXml(name) + "\" sheetId=\"" + std::to_string(number) + "\" r:id=\"" + id + "\"/>");
    insertBefore(relationships, "</Relationships>",
                 "<Relationship Id=\"" + id + "\" Type=\"" + worksheetType + "\" Target=\"worksheets/" + file + "\"/>");
    insertBefore(types, "</Types>",
                 std::string("<Override PartName=\"/xl/worksheets/") + file + "\" ContentType=\"" + worksheetContentType + "\"/>");
    package.files.set("xl/workbook.xml", std::move(workbook));
    package.files.set("xl/_rels/workbook.xml.rels", std::move(relationships));
    package.files.set("[Content_Types].xml", std::move(types));
    package.files.set("xl/worksheets/" + file, xml);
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
    for (const auto& row : rows) added += reviewRowXml(++last, row);
    if (auto close = nextTagNamed(sheet->xml, 0, "sheetData", true)) {
        sheet->xml.insert(close->start, added);
    } else if (auto empty = nextTagNamed(sheet->xml, 0, "sheetData", false); empty && empty->selfClosing) {
        sheet->xml.replace(empty->start, empty->end - empty->start, "<sheetData>" + added + "</sheetData>");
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
