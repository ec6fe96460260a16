// Formula writes as local text substitutions on the worksheet XML.
#include <string>
#include <vector>

#include "practice/formula_scan.h"
#include "practice/workbook_package.h"
#include "practice/xml_text.h"

namespace cuadrix::practice {

namespace {

// Byte offsets of one element inside the worksheet XML. Any write that changes the text makes
// earlier spans stale, so callers search again after a rewrite.
struct ElementSpan {
    XmlTag open;
    std::size_t contentEnd = 0;  // start of the end tag (open.end when self-closing)
    std::size_t end = 0;         // one past the end tag
};

// Pairs the open tag with the next closing tag of the same name after it. When none is found, the
// span stays as if the element were self-closing, with contentEnd and end both at open.end.
ElementSpan spanOf(std::string_view xml, const XmlTag& open) {
    ElementSpan span{open, open.end, open.end};
    if (open.selfClosing) return span;
    if (auto close = nextTagNamed(xml, open.end, open.name, true)) {
        span.contentEnd = close->start;
        span.end = close->end;
    }
    return span;
}

// Returns the first c element whose decoded r attribute equals the address exactly and whose
// self-closing form matches the flag. With false, <c r="A1"/> is passed over, and with true, a
// cell with content is.
std::optional<ElementSpan> findCell(std::string_view xml, std::string_view address, bool selfClosing) {
    std::size_t p = 0;
    while (auto tag = nextTagNamed(xml, p, "c", false)) {
        const auto r = tagAttribute(xml, *tag, "r");
        if (r && decodeXml(*r) == address && tag->selfClosing == selfClosing) return spanOf(xml, *tag);
        p = tag->end;
    }
    return std::nullopt;
}

// The direct child element with this local name inside a cell's content.
std::optional<ElementSpan> childElement(std::string_view xml, const ElementSpan& cell, std::string_view name) {
    std::size_t p = cell.open.end;
    while (auto tag = nextTag(xml, p)) {
        if (tag->start >= cell.contentEnd) break;
        if (tag->closing) { p = tag->end; continue; }
        const ElementSpan child = spanOf(xml, *tag);
        if (tag->name == name) return child;
        // Each child is skipped as a whole span, so deeper elements are never compared with the
        // name.
        p = child.end;
    }
    return std::nullopt;
}

// Returns the namespace prefix with its colon, such as "x:" for an x:c tag, or an empty string
// when unprefixed, so new elements use the same prefix as their neighbours.
std::string prefixOf(std::string_view xml, const XmlTag& tag) {
    const std::string_view qualified = qualifiedName(xml, tag);
    const std::size_t colon = qualified.find(':');
    return colon == std::string_view::npos ? "" : std::string(qualified.substr(0, colon + 1));
}

std::string formulaElement(const std::string& prefix, const std::string& formula) {
    return "<" + prefix + "f>" + escapeXml(formula) + "</" + prefix + "f>";
}

// Every member of the shared group gets its own plain formula from the model.
void dissolveSharedGroup(PracticeSheet& sheet, std::string_view group) {
    struct Edit {
        std::size_t start, end;
        std::string text;
    };
    // Offsets are gathered against the unchanged text and applied from the last one backwards, so
    // replacing a later element never moves an earlier one.
    std::vector<Edit> edits;
    std::size_t p = 0;
    while (auto tag = nextTagNamed(sheet.xml, p, "c", false)) {
        const ElementSpan cell = spanOf(sheet.xml, *tag);
        // Moving to the end of the whole cell keeps the next search from starting inside this
        // cell's children.
        p = cell.end;
        if (tag->selfClosing) continue;
        const auto f = childElement(sheet.xml, cell, "f");
        if (!f) continue;
        const auto type = tagAttribute(sheet.xml, f->open, "t");
        const auto si = tagAttribute(sheet.xml, f->open, "si");
        if (!type || *type != "shared" || !si || *si != group) continue;
        const auto r = tagAttribute(sheet.xml, *tag, "r");
        // A member is left shared when the model holds no formula for it.
        const CellRecord* record = r ? sheet.cells.find(decodeXml(*r)) : nullptr;
        if (!record || !record->formula) continue;
        // The whole f element, with its t, si and any other attributes, becomes a plain one
        // holding the model's formula.
        edits.push_back({f->open.start, f->end, formulaElement(prefixOf(sheet.xml, f->open), *record->formula)});
    }
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit)
        sheet.xml.replace(edit->start, edit->end - edit->start, edit->text);
}

void storeFormula(PracticeSheet& sheet, const std::string& address, const std::string& formula) {
    sheet.cells.put({address, "", formula, "n"});
}

// Returns false and leaves the sheet unchanged when no cell with content has this address;
// self-closing cells are left to the callers.
bool rewriteCellWithContent(PracticeSheet& sheet, const std::string& address, const std::string& formula) {
    auto cell = findCell(sheet.xml, address, false);
    if (!cell) return false;
    if (auto f = childElement(sheet.xml, *cell, "f")) {
        const auto type = tagAttribute(sheet.xml, f->open, "t");
        const auto si = tagAttribute(sheet.xml, f->open, "si");
        if (type && *type == "shared" && si) {
            // The whole shared group is dissolved first, so the other members keep their formulas
            // once this cell's f changes; the cell is then found again because every offset moved.
            dissolveSharedGroup(sheet, std::string(*si));
            cell = findCell(sheet.xml, address, false);
        }
    }
    // Content kept except the value, the inline string and the old formula.
    std::string content;
    // A cell holding f, v and extLst children is rebuilt as its open tag, the new f, then the
    // extLst, and the cached value is dropped.
    std::size_t p = cell->open.end;
    while (auto tag = nextTag(sheet.xml, p)) {
        if (tag->start >= cell->contentEnd) break;
        if (tag->closing) { p = tag->end; continue; }
        const ElementSpan child = spanOf(sheet.xml, *tag);
        if (tag->name != "f" && tag->name != "v" && tag->name != "is")
            content += sheet.xml.substr(child.open.start, child.end - child.open.start);
        p = child.end;
    }
    // Dropping t keeps the cell from still being typed by its old value, such as a shared string;
    // other attributes stay as written.
    const std::string openTag =
        withoutAttribute(std::string_view(sheet.xml).substr(cell->open.start, cell->open.end - cell->open.start), "t");
    const std::string prefix = prefixOf(sheet.xml, cell->open);
    const std::string closeTag = sheet.xml.substr(cell->contentEnd, cell->end - cell->contentEnd);
    sheet.xml.replace(cell->open.start, cell->end - cell->open.start,
                      openTag + formulaElement(prefix, formula) + content + closeTag);
    return true;
}

// A missing, empty, non-digit or longer-than-seven-character r gives 0, which keeps std::stoi in
// range. Such a row never equals or exceeds a target row, so insertNewCell walks past it.
int rowNumberOf(std::string_view xml, const XmlTag& row) {
    const auto r = tagAttribute(xml, row, "r");
    if (!r || r->empty() || r->size() > 7) return 0;
    for (char c : *r)
        if (c < '0' || c > '9') return 0;
    return std::stoi(std::string(*r));
}

// Adds a cell when none has the address, placing it in its row or in a new row and keeping rows
// ordered by number and cells by column. Nothing is written when there is no sheetData element.
void insertNewCell(PracticeSheet& sheet, const std::string& address, const std::string& formula) {
    const auto [column, rowNumber] = parseAddress(address);
    std::string& xml = sheet.xml;
    auto data = nextTagNamed(xml, 0, "sheetData", false);
    if (!data) return;
    const std::string prefix = prefixOf(xml, *data);
    const std::string cell = "<" + prefix + "c r=\"" + escapeXml(address) + "\">" + formulaElement(prefix, formula) +
                             "</" + prefix + "c>";
    const std::string newRow = "<" + prefix + "row r=\"" + std::to_string(rowNumber) + "\">" + cell + "</" + prefix + "row>";
    if (data->selfClosing) {
        xml.replace(data->start, data->end - data->start,
                    "<" + prefix + "sheetData>" + newRow + "</" + prefix + "sheetData>");
        return;
    }
    const auto dataEnd = nextTagNamed(xml, data->end, "sheetData", true);
    if (!dataEnd) return;
    std::size_t p = data->end;
    while (auto row = nextTagNamed(xml, p, "row", false)) {
        if (row->start >= dataEnd->start) break;
        const int number = rowNumberOf(xml, *row);
        const ElementSpan span = spanOf(xml, *row);
        if (number == rowNumber) {
            if (row->selfClosing) {
                // A self-closing row is reopened by cutting "/>" and trailing blanks, so <row
                // r="4" /> becomes <row r="4"> followed by the cell and a closing row tag.
                std::string open = xml.substr(row->start, row->end - row->start);
                open.erase(open.size() - 2);
                while (!open.empty() && (open.back() == ' ' || open.back() == '\t')) open.pop_back();
                xml.replace(row->start, row->end - row->start,
                            open + ">" + cell + "</" + prefixOf(xml, *row) + "row>");
                return;
            }
            std::size_t q = row->end;
            while (auto c = nextTagNamed(xml, q, "c", false)) {
                if (c->start >= span.contentEnd) break;
                const auto r = tagAttribute(xml, *c, "r");
                // The cell goes before the first cell of a later column, passing over cells
                // without r. C4 in a row holding A4 and E4 lands between them.
                if (r && parseAddress(decodeXml(*r)).first > column) {
                    xml.insert(c->start, cell);
                    return;
                }
                q = spanOf(xml, *c).end;
            }
            xml.insert(span.contentEnd, cell);
            return;
        }
        // Rows are taken as ascending, so the first higher-numbered row marks where the new row
        // belongs.
        if (number > rowNumber) {
            xml.insert(row->start, newRow);
            return;
        }
        p = span.end;
    }
    // No row at or after the target, so the new row goes just before the closing sheetData tag.
    xml.insert(dataEnd->start, newRow);
}

}  // namespace

// Only a cell that already has content is rewritten; otherwise neither the XML nor the model
// changes.
void setCellFormula(PracticeSheet& sheet, const std::string& address, const std::string& formula) {
    if (rewriteCellWithContent(sheet, address, formula)) storeFormula(sheet, address, formula);
}

// Writes the formula whatever form the cell has: rewritten when it has content, reopened when
// self-closing, or created. The model record is replaced in every branch.
void writeFormulaCell(PracticeSheet& sheet, const std::string& address, const std::string& formula) {
    if (!rewriteCellWithContent(sheet, address, formula)) {
        if (auto cell = findCell(sheet.xml, address, true)) {
            std::string open = withoutAttribute(
                std::string_view(sheet.xml).substr(cell->open.start, cell->open.end - cell->open.start), "t");
            open.erase(open.size() - 2);
            while (!open.empty() && (open.back() == ' ' || open.back() == '\t')) open.pop_back();
            const std::string prefix = prefixOf(sheet.xml, cell->open);
            sheet.xml.replace(cell->open.start, cell->end - cell->open.start,
                              open + ">" + formulaElement(prefix, formula) + "</" + prefix + "c>");
        } else {
            insertNewCell(sheet, address, formula);
        }
    }
    storeFormula(sheet, address, formula);
}

}  // namespace cuadrix::practice
