/*
 * Turns the workbook model into the bytes of an .xlsx file. writeWorkbook checks the sheet names
 * and collects defined names, then has one SheetWriter per sheet plan its rows. The planning
 * numbers cell formats in a single StyleTable in the order cells first use them; every last row is
 * numbered in a second pass after all sheets are planned. Each sheet's XML is then streamed row by
 * row into an XlsxPackage, followed by the workbook, theme, styles and property parts, and finish
 * returns the ZIP bytes. All sheets share the StyleTable and ColumnNames, and any invalid input
 * throws core::Failure with kWriteFailed.
 */
#include "workbook/xlsx_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/failure.h"
#include "core/text.h"
#include "core/utf8.h"
#include "workbook/workbook_builder.h"
#include "workbook/xlsx_package.h"
#include "workbook/xlsx_theme.h"

// The package is the SpreadsheetML that libxlsxwriter writes in constant-memory mode (inline
// strings, the same parts, attributes and defaults), produced by our own streaming writer: at
// this size libxlsxwriter's per-cell allocations and formatted printing took most of the export.
namespace cuadrix::workbook {
namespace {

using detail::XlsxPackage;

// The message of every core::Failure this writer throws, also handed to XlsxPackage::finish for
// archive failures.
constexpr const char* kWriteFailed = "No se pudo generar el archivo de Excel.";
// Written as an inline text in place of a plain cell's infinite or NaN number, which the file
// cannot hold as a value.
constexpr const char* kNotANumber = "Dato no disponible";
constexpr std::size_t kCellTextLimit = 32767;  // characters per cell accepted by the format
// Rows and columns are zero-based here, so these are exclusive bounds: the last valid row index is
// 1,048,575.
constexpr int kRowLimit = 1'048'576;
constexpr int kColumnLimit = 16'384;
constexpr std::size_t kFooterLimit = 255;     // characters of a header or footer
// Counted in characters as core::characterCount counts them, not in bytes.
constexpr std::size_t kSheetNameLimit = 31;

// Prefixed to every XML part of the package.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Declared on the root of the workbook and worksheet parts as the r: prefix.
constexpr std::string_view kRelationshipNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The text a C string of these bytes holds: up to the first NUL.
std::string_view untilNul(std::string_view text) { return text.substr(0, text.find('\0')); }

// Cuts a text to the cell limit without splitting a UTF-8 sequence.
std::string_view cellText(std::string_view text) { return core::firstCharacters(text, kCellTextLimit); }

// --- XML text --------------------------------------------------------------------------

enum Escape : std::uint8_t { kPlain = 0, kMarkup = 1, kQuote = 2, kControl = 4 };

// Each byte gets bit flags, so a caller's mask picks which classes it escapes. Tab and newline
// stay plain, and bytes from 0x80 up have no flags, so UTF-8 sequences pass through untouched.
constexpr std::array<std::uint8_t, 256> escapeTable() {
    std::array<std::uint8_t, 256> table{};
    table['&'] = table['<'] = table['>'] = kMarkup;
    table['"'] = kQuote;
    for (int c = 1; c < 0x20; ++c) {
        if (c != '\t' && c != '\n') table[c] = kControl;
    }
    return table;
}
// Built at compile time; appendEscaped does one table lookup per byte.
constexpr auto kEscapes = escapeTable();

// Appends text with the given escapes: markup characters as entities, quotes in attributes,
// control characters of cell texts as _xHHHH_.
void appendEscaped(std::string& out, std::string_view text, std::uint8_t escapes) {
    // start is the first byte not yet copied, so each run of plain bytes is appended in a single
    // call rather than byte by byte.
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A byte is escaped only when its class is in the mask: appendData leaves a double quote
        // as it is because kQuote is not requested.
        if ((kEscapes[c] & escapes) == 0) continue;
        out.append(text.data() + start, i - start);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // Only control bytes reach this branch, as markup and quotes are handled above.
            default: {
                char code[8];
                // Byte 0x01 becomes "_x0001_"; eight bytes hold the seven characters and the
                // terminator.
                std::snprintf(code, sizeof code, "_x%04X_", c);
                out += code;
            }
        }
        start = i + 1;
    }
    // Copies the run after the last escaped byte, or the whole text when nothing needed escaping.
    out.append(text.data() + start, text.size() - start);
}

// For element content: only &, < and > are replaced.
void appendData(std::string& out, std::string_view text) { appendEscaped(out, text, kMarkup); }
// For attribute values, which also need the double quote replaced since they are written between
// double quotes.
void appendAttribute(std::string& out, std::string_view text) { appendEscaped(out, text, kMarkup | kQuote); }

// 24 bytes hold any long long, whose longest form, with a minus sign, has 20 characters.
void appendInt(std::string& out, long long value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// printf's %.16g (or %.16G): the notation of every number in the package.
void appendNumber(std::string& out, double value, bool upperCase = false) {
    char digits[40];
    // General format with 16 significant digits: 0.1 gives "0.1" and 1e20 gives "1e+20", matching
    // %.16g.
    auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 16).ptr;
    // Cell values and formula results are written with this uppercase exponent, as in "1E+20".
    if (upperCase) std::replace(digits, end, 'e', 'E');
    out.append(digits, end);
}

// Column letters of zero-based columns, computed once each.
class ColumnNames {
public:
    // Fills the cache from its current size up to the requested column on demand. The returned
    // reference points into the vector, so it is only good until a later call asks for a larger
    // column.
    const std::string& operator[](int column) {
        if (column >= static_cast<int>(names_.size())) {
            for (int c = static_cast<int>(names_.size()); c <= column; ++c) names_.push_back(columnName(c));
        }
        return names_[column];
    }

private:
    std::vector<std::string> names_;
};

// Writes the column letters followed by the one-based row number.
void appendCell(std::string& out, ColumnNames& columns, int row, int column) {
    out += columns[column];
    appendInt(out, row + 1);
}

// "A1" or "A1:B2" (a single cell is not written as a range); `absolute` adds the dollars.
std::string rangeText(const Range& range, bool absolute = false) {
    // The absolute form puts a dollar before the column letters and before the one-based row.
    auto cell = [&](int row, int column) {
        return absolute ? "$" + columnName(column) + "$" + std::to_string(row + 1) : cellReference(row, column);
    };
    // A range of one cell is written as that cell alone, with no colon.
    if (range.firstRow == range.lastRow && range.firstColumn == range.lastColumn)
        return cell(range.firstRow, range.firstColumn);
    return cell(range.firstRow, range.firstColumn) + ":" + cell(range.lastRow, range.lastColumn);
}

// A sheet name as formulas and defined names quote it: only when it holds anything besides
// ASCII letters, digits, "_" and ".".
std::string quotedName(std::string_view name) {
    // A name that already starts with a quote is returned as given.
    if (!name.empty() && name.front() == '\'') return std::string(name);
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // isalnum is applied only to ASCII bytes, so the locale cannot make a non-ASCII byte count
        // as a letter.
        return (u < 0x80 && std::isalnum(u)) || c == '_' || c == '.';
    });
    return plain ? std::string(name) : quotedSheet(name);
}

// --- styles --------------------------------------------------------------------------

constexpr std::int64_t kNoColour = -1;
// Distinct from kNoColour, so a solid fill in the automatic colour and having no fill at all are
// different keys.
constexpr std::int64_t kNoFill = -2;
// Both are first cut at a NUL byte by field().
constexpr std::size_t kFormatFieldLimit = 127;  // bytes kept of a font name or number format

// "RRGGBB" or "AARRGGBB": the file always stores an opaque colour. Black (000000) is the
// "automatic" colour, as in Excel's own writers.
std::int64_t colourOf(const std::string& text) {
    // Keeps the last six characters, dropping any alpha: "80FF0000" becomes "FF0000".
    const std::string rgb = text.size() > 6 ? text.substr(text.size() - 6) : text;
    // strtoul stops at the first non-hex character, so text with no leading hex digits gives 0 and
    // is treated as automatic.
    const auto colour = static_cast<std::int64_t>(std::strtoul(rgb.c_str(), nullptr, 16) & 0xFFFFFF);
    return colour == 0 ? kNoColour : colour;
}

// The font part of a format key; equal FontKeys become one font entry in the styles part.
struct FontKey {
    std::string name;  // empty: the default font, written as Calibri
    double size;
    bool bold;
    bool italic;
    std::int64_t colour;
    // Member-wise comparison, which lets FormatKey use default comparison too and serve as a
    // std::map key.
    auto operator<=>(const FontKey&) const = default;

    // The name written to the file; the Calibri check in StyleTable::xml relies on this
    // substitution.
    std::string_view shownName() const { return name.empty() ? std::string_view("Calibri") : std::string_view(name); }
};

// What a cell format is made of in the file; styles of the model that differ only in ways
// the file cannot show (colour alpha, an out-of-range font size) share one format.
struct FormatKey {
    // Empty means the built-in general format (id 0).
    std::string numberFormat;
    FontKey font;
    std::int64_t fill;  // kNoFill, or a solid fill of a colour (kNoColour: automatic)
    HorizontalAlignment horizontal;
    VerticalAlignment vertical;
    bool wrap;
    Border border;
    // Orders keys member by member, so StyleTable's map finds a format already built from an equal
    // style.
    auto operator<=>(const FormatKey&) const = default;

    // Values equal to the defaults (General, Bottom, no wrap) need no alignment element.
    bool hasAlignment() const {
        return horizontal != HorizontalAlignment::General || vertical != VerticalAlignment::Bottom || wrap;
    }
};

// Cuts at the first NUL byte, then to kFormatFieldLimit bytes.
std::string field(const std::string& text) { return std::string(untilNul(text).substr(0, kFormatFieldLimit)); }

FormatKey keyOf(const Style& style) {
    FormatKey key;
    key.numberFormat = field(style.numberFormat);
    key.font.name = field(style.font.name);
    // Sizes outside 1..409 fall back to 11, so such styles share a key with an 11-point font.
    key.font.size = style.font.size >= 1 && style.font.size <= 409 ? style.font.size : 11;
    key.font.bold = style.font.bold;
    key.font.italic = style.font.italic;
    // An empty colour means automatic; "000000" also becomes kNoColour through colourOf.
    key.font.colour = style.font.color.empty() ? kNoColour : colourOf(style.font.color);
    // An empty fill colour means no fill at all, while black gives a solid fill in the automatic
    // colour.
    key.fill = style.fillColor.empty() ? kNoFill : colourOf(style.fillColor);
    key.horizontal = style.horizontal;
    key.vertical = style.vertical;
    key.wrap = style.wrap;
    key.border = style.border;
    return key;
}

// Always fully opaque: 0xFF0000 gives "FFFF0000". Callers pass only non-negative colours, as both
// sentinels are checked first.
std::string argb(std::int64_t colour) {
    char text[16];
    std::snprintf(text, sizeof text, "FF%06X", static_cast<unsigned>(colour));
    return text;
}

// Cell formats numbered in the order cells first use them (0 is the default format), and
// the fonts, fills, borders and number formats they need, numbered in the same order.
class StyleTable {
public:
    // byStyle_ has one slot per model style, all -1 until used. Format 0 is the key of a default
    // Style, so a model style equal to it also ends up as format 0.
    explicit StyleTable(const Workbook& book) : book_(book), byStyle_(book.styles.size(), -1) {
        formats_.push_back(keyOf(Style{}));
        index_.emplace(formats_.front(), 0);
    }

    // Whether the model style gets a format of its own (any style but the default one).
    bool styled(std::uint32_t style) const { return style != 0 && style < book_.styles.size(); }

    // The first call for a model style builds its key; emplace adds it only when no equal key
    // exists, so two model styles with the same key, say 3 and 7, get the same number. The result
    // is cached in byStyle_.
    std::uint32_t formatOf(std::uint32_t style) {
        if (!styled(style)) return 0;
        std::int64_t& known = byStyle_[style];
        if (known < 0) {
            FormatKey key = keyOf(book_.styles[style]);
            auto [found, added] = index_.emplace(std::move(key), static_cast<std::uint32_t>(formats_.size()));
            // formats_ keeps its own copy of the key; its position is the number written in the
            // cells' s attribute.
            if (added) formats_.push_back(found->first);
            known = found->second;
        }
        return static_cast<std::uint32_t>(known);
    }

    std::string xml() const;

private:
    const Workbook& book_;
    // A std::int64_t slot per model style, so -1 can mark an unused one.
    std::vector<std::int64_t> byStyle_;  // model style → format, -1 until first used
    std::vector<FormatKey> formats_;
    // Maps each distinct key to its position in formats_.
    std::map<FormatKey, std::uint32_t> index_;
};

// A first pass gives each format its number format, font, fill and border ids in the order
// formats_ lists them, reusing an id when an equal entry exists; the second pass writes the lists
// and the xf entries.
std::string StyleTable::xml() const {
    std::vector<std::string> numberFormats;  // custom formats from 164 on
    std::vector<const FontKey*> fonts;
    std::vector<std::int64_t> fills;
    // Border 0 is always None, so a format without a border needs no new entry.
    std::vector<Border> borders{Border::None};
    // The ids of formats_[i] are kept in ids[i].
    struct Ids {
        std::size_t numberFormat = 0, font = 0, fill = 0, border = 0;
    };
    std::vector<Ids> ids;
    for (const FormatKey& format : formats_) {
        Ids id;
        if (!format.numberFormat.empty()) {
            auto found = std::find(numberFormats.begin(), numberFormats.end(), format.numberFormat);
            // The id is taken before the push, so a missing format gets the index it is about to
            // have: the first custom format is 164, the next distinct one 165, and a repeat reuses
            // its id.
            id.numberFormat = 164 + (found - numberFormats.begin());
            if (found == numberFormats.end()) numberFormats.push_back(format.numberFormat);
        }
        // Fonts are held by pointer into formats_, which does not change while this const method
        // runs.
        auto font = std::find_if(fonts.begin(), fonts.end(), [&](const FontKey* f) { return *f == format.font; });
        // Format 0 comes first, so font 0 is always the default format's font.
        id.font = font - fonts.begin();
        if (font == fonts.end()) fonts.push_back(&format.font);
        if (format.fill != kNoFill) {
            auto fill = std::find(fills.begin(), fills.end(), format.fill);
            // Fill ids start at 2 because the two fixed fills, none and gray125, always come
            // first.
            id.fill = 2 + (fill - fills.begin());
            if (fill == fills.end()) fills.push_back(format.fill);
        }
        auto border = std::find(borders.begin(), borders.end(), format.border);
        // Same find-or-append scheme as above, starting from the None border.
        id.border = border - borders.begin();
        if (border == borders.end()) borders.push_back(format.border);
        ids.push_back(id);
    }

    std::string out(kDeclaration);
    out += "<styleSheet xmlns=\"";
    out += kMainNamespace;
    out += "\">";
    if (!numberFormats.empty()) {
        out += "<numFmts count=\"" + std::to_string(numberFormats.size()) + "\">";
        for (std::size_t i = 0; i < numberFormats.size(); ++i) {
            out += "<numFmt numFmtId=\"" + std::to_string(164 + i) + "\" formatCode=\"";
            appendAttribute(out, numberFormats[i]);
            out += "\"/>";
        }
        out += "</numFmts>";
    }
    out += "<fonts count=\"" + std::to_string(fonts.size()) + "\">";
    for (const FontKey* font : fonts) {
        out += "<font>";
        if (font->bold) out += "<b/>";
        if (font->italic) out += "<i/>";
        out += "<sz val=\"";
        appendNumber(out, font->size);
        out += "\"/>";
        // The automatic font colour is written as theme colour 1 rather than as an RGB value.
        out += font->colour == kNoColour ? "<color theme=\"1\"/>" : "<color rgb=\"" + argb(font->colour) + "\"/>";
        out += "<name val=\"";
        appendAttribute(out, font->shownName());
        out += "\"/><family val=\"2\"/>";
        // Only the Calibri font is tied to the theme's minor font scheme.
        if (font->shownName() == "Calibri") out += "<scheme val=\"minor\"/>";
        out += "</font>";
    }
    // The count includes the two fixed fills written right after it.
    out += "</fonts><fills count=\"" + std::to_string(fills.size() + 2) +
           "\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>";
    for (std::int64_t fill : fills) {
        // A fill in the automatic colour is written as solid with no fgColor.
        out += fill == kNoColour ? "<fill><patternFill patternType=\"solid\"/></fill>"
                                 : "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"" + argb(fill) +
                                       "\"/><bgColor indexed=\"64\"/></patternFill></fill>";
    }
    out += "</fills><borders count=\"" + std::to_string(borders.size()) + "\">";
    for (Border border : borders) {
        // Thin puts a thin automatic-colour line on all four sides; any other border is written
        // with empty sides.
        if (border == Border::Thin) {
            out += "<border>";
            for (const char* side : {"left", "right", "top", "bottom"}) {
                out += std::string("<") + side + " style=\"thin\"><color auto=\"1\"/></" + side + ">";
            }
            out += "<diagonal/></border>";
        } else {
            out += "<border><left/><right/><top/><bottom/><diagonal/></border>";
        }
    }
    // A single base style, to which every xf refers with xfId 0.
    out += "</borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";
    out += "<cellXfs count=\"" + std::to_string(formats_.size()) + "\">";
    for (std::size_t i = 0; i < formats_.size(); ++i) {
        const FormatKey& format = formats_[i];
        const Ids& id = ids[i];
        // One xf per format in formats_ order, so the i-th entry is what s="i" in a cell refers
        // to.
        out += "<xf numFmtId=\"" + std::to_string(id.numberFormat) + "\" fontId=\"" + std::to_string(id.font) +
               "\" fillId=\"" + std::to_string(id.fill) + "\" borderId=\"" + std::to_string(id.border) + "\" xfId=\"0\"";
        // Each apply flag is set only when its id is not the default 0.
        if (id.numberFormat > 0) out += " applyNumberFormat=\"1\"";
        if (id.font > 0) out += " applyFont=\"1\"";
        if (id.fill > 0) out += " applyFill=\"1\"";
        if (id.border > 0) out += " applyBorder=\"1\"";
        // A format with default alignment closes its xf here.
        if (!format.hasAlignment()) {
            out += "/>";
            continue;
        }
        out += " applyAlignment=\"1\"><alignment";
        switch (format.horizontal) {
            case HorizontalAlignment::Left: out += " horizontal=\"left\""; break;
            case HorizontalAlignment::Center: out += " horizontal=\"center\""; break;
            case HorizontalAlignment::Right: out += " horizontal=\"right\""; break;
            case HorizontalAlignment::General: break;
        }
        switch (format.vertical) {
            case VerticalAlignment::Top: out += " vertical=\"top\""; break;
            case VerticalAlignment::Center: out += " vertical=\"center\""; break;
            case VerticalAlignment::Bottom: break;
        }
        if (format.wrap) out += " wrapText=\"1\"";
        out += "/></xf>";
    }
    // A fixed tail: the Normal cell style, no differential formats and the default table and pivot
    // styles.
    out += "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
           "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" "
           "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>";
    return out;
}

// --- worksheets ------------------------------------------------------------------------

void requireCell(int row, int column) {
    // Row and column are zero-based and must lie below kRowLimit and kColumnLimit.
    if (row < 0 || column < 0 || row >= kRowLimit || column >= kColumnLimit) throw core::Failure(kWriteFailed);
}

// Excel's column width in characters of the default font (7-pixel digits, 5 pixels of padding).
double fileWidth(double width) {
    // Widths of 1 and above become digit pixels plus padding, smaller widths scale the padding
    // too. For 8.43: 8.43×7+0.5 rounds down to 59, plus 5 gives 64 pixels.
    constexpr double kDigit = 7, kPadding = 5;
    const auto pixels = width < 1 ? static_cast<std::uint16_t>(static_cast<std::uint32_t>(width * (kDigit + kPadding) + 0.5))
                                  : static_cast<std::uint16_t>(static_cast<std::uint32_t>(width * kDigit + 0.5) + kPadding);
    // Pixels back to characters, cut to a 256th: 64/7×256 = 2340.57 truncates to 2340, so the file
    // gets 9.140625; a width of 0.5 gives 6 pixels and 219/256.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(pixels / kDigit * 256.0)) / 256.0;
}

// One worksheet. plan() measures the sheet and numbers the formats of every row but the
// last; planLastRow() numbers the last row's, which Excel's own writers number only when the
// file is closed, after every other sheet; write() streams the XML.
class SheetWriter {
public:
    // Holds references to the sheet, the shared StyleTable and ColumnNames, which must outlive the
    // writer.
    SheetWriter(const Sheet& sheet, bool selected, StyleTable& styles, ColumnNames& columns)
        : sheet_(sheet), selected_(selected), styles_(styles), columns_(columns) {}

    // Must run once before planLastRow and write: it fills merges_, the dimension bounds and
    // lastWrittenRow_, which the other two rely on.
    void plan() {
        if (sheet_.rows.size() > static_cast<std::size_t>(kRowLimit)) throw core::Failure(kWriteFailed);
        // Negative frozen counts are rejected here, as writeHead uses them only when positive.
        if (sheet_.frozenRows < 0 || sheet_.frozenColumns < 0) throw core::Failure(kWriteFailed);
        for (const Range& merge : sheet_.merges) {
            // A merge with its corners reversed fails, unlike an autofilter range, which is
            // normalised.
            if (merge.firstRow > merge.lastRow || merge.firstColumn > merge.lastColumn) throw core::Failure(kWriteFailed);
            requireCell(merge.firstRow, merge.firstColumn);
            requireCell(merge.lastRow, merge.lastColumn);
            // Single-cell merges are validated but not kept, so they reach neither the mergeCells
            // list nor visitRow.
            if (merge.firstRow != merge.lastRow || merge.firstColumn != merge.lastColumn) merges_.push_back(&merge);
        }
        for (const Range* merge : merges_) {
            mergeRows_ = std::max(mergeRows_, merge->lastRow + 1);
            see(merge->lastRow, merge->lastColumn);  // a merge always claims its far corner
        }
        // Rows reached only by a merge count too, although the model has no Row for them.
        rowCount_ = std::max(static_cast<int>(sheet_.rows.size()), mergeRows_);
        for (int r = 0; r < rowCount_; ++r) {
            // A row with a custom height is written even when it has no cells.
            bool used = tall(r);
            visitRow(r, [&](int c, const Cell*, std::uint32_t) {
                requireCell(r, c);
                see(r, c);
                used = true;
            });
            // A tall row widens the dimension's rows but not its columns.
            if (tall(r)) {
                firstRow_ = std::min(firstRow_, r);
                lastRow_ = std::max(lastRow_, r);
            }
            if (used) lastWrittenRow_ = r;
        }
        // Every row before the last written one; the last one waits for planLastRow.
        for (int r = 0; r < lastWrittenRow_; ++r) numberFormats(r);
    }

    void planLastRow() {
        // A sheet that writes no rows has no last row to number.
        if (lastWrittenRow_ >= 0) numberFormats(lastWrittenRow_);
    }

    // Head, rows and tail in this order; the rows go through zip so they can be handed to the
    // compressors chunk by chunk.
    void write(XlsxPackage& zip) {
        std::string& out = zip.out();
        out += kDeclaration;
        out += "<worksheet xmlns=\"";
        out += kMainNamespace;
        out += "\" xmlns:r=\"";
        out += kRelationshipNamespace;
        out += "\">";
        writeHead(out);
        writeRows(zip);
        writeTail(zip.out());
    }

private:
    const PageSetup& page() const { return sheet_.pageSetup; }
    // Either fit count above zero turns on fit-to-page, both in sheetPr and in pageSetup.
    bool fitToPage() const { return page().fitToWidth > 0 || page().fitToHeight > 0; }
    // A negative model height means the 15-point default.
    double defaultRowHeight() const { return sheet_.defaultRowHeight < 0 ? 15 : sheet_.defaultRowHeight; }
    // Null past the model's rows, which happens for rows reached only by merges.
    const Row* rowAt(int r) const { return r < static_cast<int>(sheet_.rows.size()) ? &sheet_.rows[r] : nullptr; }
    // Only a positive height counts as custom.
    bool tall(int r) const {
        const Row* row = rowAt(r);
        return row && row->height > 0;
    }

    // Widens the used range to include the cell; the bounds start inverted, so the first cell seen
    // sets them.
    void see(int row, int column) {
        firstRow_ = std::min(firstRow_, row);
        lastRow_ = std::max(lastRow_, row);
        firstColumn_ = std::min(firstColumn_, column);
        lastColumn_ = std::max(lastColumn_, column);
    }

    // Whether a model cell puts anything in the file (a value, a formula or a format).
    bool writes(const Cell& cell) const {
        if (cell.isFormula()) return true;
        if (const auto* text = std::get_if<std::string>(&cell.value); text && !text->empty() && untilNul(*text).empty())
            return styles_.styled(cell.style);  // a text the file sees as empty: a formatted blank
        // Any other value writes, including a genuinely empty text, a number or a boolean.
        if (!std::holds_alternative<std::monostate>(cell.value)) return true;
        // A cell with no value writes only when it has a format.
        return styles_.styled(cell.style);
    }

    // Calls emit(column, cell, blankStyle) for every cell the row puts in the file, left to
    // right: a model cell that writes (blankStyle unused), or a formatted blank of a merge
    // (cell null, blankStyle the style of the merge's first cell; the last merge listed wins).
    template <typename Emit>
    void visitRow(int r, Emit&& emit) const {
        // cells counts the model's cells; columns may grow past it for merges.
        const Row* row = rowAt(r);
        const int cells = row ? static_cast<int>(row->cells.size()) : 0;
        int columns = cells;
        // Rows below mergeRows_ are the only ones that can lie in a merge, so the scan is skipped
        // for the rest.
        const bool merged = r < mergeRows_ && std::any_of(merges_.begin(), merges_.end(), [&](const Range* m) {
                                return r >= m->firstRow && r <= m->lastRow;
                            });
        if (merged) {
            for (const Range* m : merges_) {
                // A merge covering this row extends the scan to its last column even where the
                // model has no cells.
                if (r >= m->firstRow && r <= m->lastRow) columns = std::max(columns, m->lastColumn + 1);
            }
        }
        for (int c = 0; c < columns; ++c) {
            // A model cell that writes takes precedence over any merge blank at the same position.
            if (c < cells && writes(row->cells[c])) {
                emit(c, &row->cells[c], 0u);
                continue;
            }
            if (!merged) continue;
            const Range* merge = nullptr;
            for (const Range* m : merges_) {
                // Keeps scanning, so where merges overlap the one listed last wins.
                if (r >= m->firstRow && r <= m->lastRow && c >= m->firstColumn && c <= m->lastColumn) merge = m;
            }
            if (!merge) continue;
            const Cell* first = sheet_.cellAt(merge->firstRow, merge->firstColumn);
            // Blanks are written only when the merge's first cell is formatted: for a merge B2:D2
            // with B2 styled, C2 and D2 become blanks in B2's format.
            if (first && styles_.styled(first->style)) emit(c, nullptr, first->style);
        }
    }

    // Numbers the formats of every cell the row emits, in the same left-to-right order write()
    // will use.
    void numberFormats(int r) {
        visitRow(r, [&](int, const Cell* cell, std::uint32_t blankStyle) { styles_.formatOf(cell ? cell->style : blankStyle); });
    }

    void writeHead(std::string& out) {
        // colourOf maps black and unparsable text to kNoColour, so such a tab colour writes no
        // tabColor.
        const bool tab = colourOf(sheet_.tabColor) != kNoColour;
        if (tab || fitToPage()) {
            out += "<sheetPr>";
            if (tab) out += "<tabColor rgb=\"" + argb(colourOf(sheet_.tabColor)) + "\"/>";
            if (fitToPage()) out += "<pageSetUpPr fitToPage=\"1\"/>";
            out += "</sheetPr>";
        }

        out += "<dimension ref=\"";
        // firstRow_ still at its start value means nothing was seen: no cells, merges or tall
        // rows.
        if (firstRow_ == kRowLimit) {
            out += "A1";
        } else if (firstColumn_ == kColumnLimit) {
            // Only tall rows were seen, so the columns are still unset and column A stands in.
            out += rangeText(Range{firstRow_, 0, lastRow_, 0});  // only row heights: column A
        } else {
            out += rangeText(Range{firstRow_, firstColumn_, lastRow_, lastColumn_});
        }
        out += "\"/>";

        out += "<sheetViews><sheetView ";
        if (selected_) out += "tabSelected=\"1\" ";
        out += "workbookViewId=\"0\"";
        const int rows = sheet_.frozenRows, columns = sheet_.frozenColumns;
        // Frozen rows or columns need a pane; otherwise the sheetView closes itself.
        if (rows > 0 || columns > 0) {
            out += "><pane";
            if (columns > 0) out += " xSplit=\"" + std::to_string(columns) + "\"";
            if (rows > 0) out += " ySplit=\"" + std::to_string(rows) + "\"";
            // The first cell outside the frozen rows and columns.
            out += " topLeftCell=\"" + cellReference(rows, columns) + "\"";
            // Freezing both ways writes three selections, one per pane beside the frozen corner.
            if (rows > 0 && columns > 0) {
                out += " activePane=\"bottomRight\" state=\"frozen\"/>";
                const std::string right = cellReference(0, columns), below = cellReference(rows, 0);
                out += "<selection pane=\"topRight\" activeCell=\"" + right + "\" sqref=\"" + right + "\"/>";
                out += "<selection pane=\"bottomLeft\" activeCell=\"" + below + "\" sqref=\"" + below + "\"/>";
                out += "<selection pane=\"bottomRight\"/>";
            } else if (columns > 0) {
                out += " activePane=\"topRight\" state=\"frozen\"/><selection pane=\"topRight\"/>";
            } else {
                out += " activePane=\"bottomLeft\" state=\"frozen\"/><selection pane=\"bottomLeft\"/>";
            }
            out += "</sheetView>";
        } else {
            out += "/>";
        }
        out += "</sheetViews>";

        out += "<sheetFormatPr defaultRowHeight=\"";
        appendNumber(out, defaultRowHeight());
        // Any default height other than 15 points is marked as custom.
        out += defaultRowHeight() != 15 ? "\" customHeight=\"1\"/>" : "\"/>";

        bool anyWidth = false;
        for (std::size_t c = 0; c < sheet_.columnWidths.size(); ++c) {
            const double width = sheet_.columnWidths[c];
            // Zero, negative and NaN widths leave the column at the default width.
            if (!(width > 0)) continue;
            // Only columns with a width are checked against the limit.
            if (c >= static_cast<std::size_t>(kColumnLimit)) throw core::Failure(kWriteFailed);
            if (!anyWidth) out += "<cols>";
            anyWidth = true;
            out += "<col min=\"" + std::to_string(c + 1) + "\" max=\"" + std::to_string(c + 1) + "\" width=\"";
            appendNumber(out, fileWidth(width));
            // The default width of 8.43 is written without customWidth.
            out += width != 8.43 ? "\" customWidth=\"1\"/>" : "\"/>";
        }
        if (anyWidth) out += "</cols>";
    }

    // Leaves the c tag open after the closing quote of its last attribute; the caller writes ">"
    // with content or "/>".
    void openCell(std::string& out, int row, int column, std::uint32_t style, const char* type) {
        out += "<c r=\"";
        appendCell(out, columns_, row, column);
        // The format was numbered during planning, since plan and planLastRow visit the same
        // cells, so this lookup adds no new formats during writing.
        if (const std::uint32_t format = styles_.formatOf(style); format != 0) {
            out += "\" s=\"";
            appendInt(out, format);
        }
        if (type) {
            out += "\" t=\"";
            out += type;
        }
        out += "\"";
    }

    // Text is cut at a NUL, limited to the cell length, and has control bytes escaped as _xHHHH_.
    void writeText(std::string& out, int row, int column, std::uint32_t style, std::string_view value) {
        openCell(out, row, column, style, "inlineStr");
        out += "><is><t>";
        // Where the escaped text starts, right after the ">" of "<t>".
        const std::size_t start = out.size();
        appendEscaped(out, cellText(untilNul(value)), kMarkup | kControl);
        const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        // Inserting at start - 1 puts the attribute before that ">", so " a" is written as <t
        // xml:space="preserve"> a</t>. The test uses the escaped output, where tab and newline
        // stay raw.
        if (out.size() > start && (space(out[start]) || space(out.back()))) out.insert(start - 1, " xml:space=\"preserve\"");
        out += "</t></is></c>";
    }

    // text selects the str cell type for a text result; numeric and boolean results carry no type.
    void writeFormula(std::string& out, int row, int column, const Cell& cell, std::string_view result, bool text) {
        openCell(out, row, column, cell.style, text ? "str" : nullptr);
        out += "><f>";
        std::string_view source = untilNul(cell.formula);
        // A leading "=" is dropped, as formulas in the file are stored without it.
        if (!source.empty() && source.front() == '=') source.remove_prefix(1);
        appendData(out, source);
        out += "</f><v>";
        appendData(out, result);
        out += "</v></c>";
    }

    void writeCell(std::string& out, int row, int column, const Cell& cell) {
        if (cell.isFormula()) {
            // Only a finite number is written as a numeric result, in the uppercase notation.
            if (const auto* value = std::get_if<double>(&cell.value); value && std::isfinite(*value)) {
                std::string number;
                appendNumber(number, *value, true);
                writeFormula(out, row, column, cell, number, false);
            } else if (const auto* result = std::get_if<std::string>(&cell.value)) {
                writeFormula(out, row, column, cell, cellText(untilNul(*result)), true);
            } else if (const auto* flag = std::get_if<bool>(&cell.value)) {
                // A boolean result is written as 1 or 0.
                writeFormula(out, row, column, cell, *flag ? "1" : "0", false);
            } else {
                // No usable result: an empty one makes every program compute it.
                writeFormula(out, row, column, cell, "", true);
            }
            return;
        }
        // Plain cells: numbers, texts, booleans and blanks, tried in this order.
        if (const auto* value = std::get_if<double>(&cell.value)) {
            if (std::isfinite(*value)) {
                openCell(out, row, column, cell.style, nullptr);
                out += "><v>";
                appendNumber(out, *value, true);
                out += "</v></c>";
            } else {
                // Infinite or NaN numbers become the kNotANumber text in the cell's own format.
                writeText(out, row, column, cell.style, kNotANumber);
            }
        } else if (const auto* text = std::get_if<std::string>(&cell.value); text && !untilNul(*text).empty()) {
            writeText(out, row, column, cell.style, *text);
        } else if (text && text->empty()) {
            // An empty text would be a blank cell, which formulas read as 0;
            // the formula ="" keeps it an empty text for them.
            openCell(out, row, column, cell.style, "str");
            out += "><f>\"\"</f><v></v></c>";
        } else if (const auto* flag = std::get_if<bool>(&cell.value)) {
            openCell(out, row, column, cell.style, "b");
            out += *flag ? "><v>1</v></c>" : "><v>0</v></c>";
        } else {
            // No value, or a text starting with NUL; writes() lets these through only with a
            // format.
            writeBlank(out, row, column, cell.style);
        }
    }

    // A cell with only a format and no value.
    void writeBlank(std::string& out, int row, int column, std::uint32_t style) {
        openCell(out, row, column, style, nullptr);
        out += "/>";
    }

    void writeRows(XlsxPackage& zip) {
        // A sheet with no written rows gets an empty sheetData element.
        if (lastWrittenRow_ < 0) {
            zip.out() += "<sheetData/>";
            return;
        }
        zip.out() += "<sheetData>";
        // Rows after lastWrittenRow_ are neither used nor tall, so the loop stops there.
        for (int r = 0; r <= lastWrittenRow_; ++r) {
            std::string& out = zip.out();
            const Row* row = rowAt(r);
            bool opened = false;
            // Opens the row tag lazily, so a row with no cells and default height writes nothing.
            auto openRow = [&] {
                opened = true;
                out += "<row r=\"";
                appendInt(out, r + 1);
                out += "\"";
                // Excel's writers mark every height but the standard 15 points as custom.
                if (tall(r) && row->height != 15) {
                    out += " ht=\"";
                    appendNumber(out, row->height);
                    out += "\" customHeight=\"1\"";
                }
            };
            // The first emitted cell opens the row; later cells follow inside it.
            visitRow(r, [&](int c, const Cell* cell, std::uint32_t blankStyle) {
                if (!opened) {
                    openRow();
                    out += ">";
                }
                if (cell) {
                    writeCell(out, r, c, *cell);
                } else {
                    writeBlank(out, r, c, blankStyle);
                }
            });
            // A row that had cells is closed here; a tall row without cells is written as an empty
            // self-closing row.
            if (opened) {
                out += "</row>";
            } else if (tall(r)) {
                openRow();
                out += "/>";
            }
            // After each row, so the pending text is handed on once it reaches a chunk and never
            // grows far past it.
            zip.spill();
        }
        zip.out() += "</sheetData>";
    }

    // Elements are written in the order the worksheet schema requires: autoFilter, mergeCells,
    // pageMargins, pageSetup, headerFooter.
    void writeTail(std::string& out) {
        if (sheet_.autoFilter) {
            const Range& a = *sheet_.autoFilter;
            // The filter range's corners are checked here; definedNames only swaps them.
            requireCell(a.firstRow, a.firstColumn);
            requireCell(a.lastRow, a.lastColumn);
            out += "<autoFilter ref=\"" + rangeText(normalised(a)) + "\"/>";
        }
        if (!merges_.empty()) {
            out += "<mergeCells count=\"" + std::to_string(merges_.size()) + "\">";
            for (const Range* merge : merges_) out += "<mergeCell ref=\"" + rangeText(*merge) + "\"/>";
            out += "</mergeCells>";
        }
        // Fixed margins, the same on every sheet.
        out += "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>";
        out += "<pageSetup";
        const int paper = page().paperSize;
        // Paper size 0 means none is written; values outside 0..255 fail.
        if (paper < 0 || paper > 255) throw core::Failure(kWriteFailed);
        if (paper > 0) out += " paperSize=\"" + std::to_string(paper) + "\"";
        if (fitToPage()) {
            // A count of 1 is left out; other counts, 0 included, are written.
            if (page().fitToWidth != 1) out += " fitToWidth=\"" + std::to_string(page().fitToWidth) + "\"";
            if (page().fitToHeight != 1) out += " fitToHeight=\"" + std::to_string(page().fitToHeight) + "\"";
        }
        out += page().landscape ? " orientation=\"landscape\"/>" : " orientation=\"portrait\"/>";
        const std::string_view footer = untilNul(page().oddFooter);
        if (!footer.empty()) {
            // Longer footers fail rather than being cut.
            if (core::characterCount(footer) > kFooterLimit) throw core::Failure(kWriteFailed);
            out += "<headerFooter><oddFooter>";
            appendData(out, footer);
            out += "</oddFooter></headerFooter>";
        }
        out += "</worksheet>";
    }

    // Swaps reversed corners so the range runs from its top-left to its bottom-right cell.
    static Range normalised(Range range) {
        if (range.firstRow > range.lastRow) std::swap(range.firstRow, range.lastRow);
        if (range.firstColumn > range.lastColumn) std::swap(range.firstColumn, range.lastColumn);
        return range;
    }

    const Sheet& sheet_;
    bool selected_;
    StyleTable& styles_;
    ColumnNames& columns_;
    // Pointers into sheet_.merges, valid as long as the sheet.
    std::vector<const Range*> merges_;  // the merges the file keeps (a single cell is none)
    // One past the last row any kept merge reaches; visitRow skips merge checks below it.
    int mergeRows_ = 0;                 // rows reached by a merge
    int rowCount_ = 0;
    // -1 while no row is written; writeRows and planLastRow treat it as an empty sheet.
    int lastWrittenRow_ = -1;
    // Inverted start values, so the first see() sets both ends of each bound.
    int firstRow_ = kRowLimit, lastRow_ = -1, firstColumn_ = kColumnLimit, lastColumn_ = -1;
};

// --- workbook parts -------------------------------------------------------------------

struct DefinedName {
    std::string name;  // "_xlnm._FilterDatabase" or "_xlnm.Print_Titles"
    // The zero-based sheet index, written as localSheetId.
    std::size_t sheet;
    // The sheet name already quoted as formulas need it.
    std::string quotedSheet;
    std::string formula;
    // The filter name is hidden; print titles are visible and listed in the app part.
    bool hidden;
    // Excel's order: by name without its prefix, then by quoted sheet name, both in lower case.
    std::string sortName() const { return core::lowerAscii(name.substr(name.find('.') + 1)); }
};

void validateNames(const Workbook& book) {
    std::vector<std::string> seen;
    for (const Sheet& sheet : book.sheets) {
        const std::string_view name = untilNul(sheet.name);
        const bool valid = !name.empty() && core::characterCount(name) <= kSheetNameLimit &&
                           name.find_first_of("[]:*?/\\") == std::string_view::npos && name.front() != '\'' &&
                           name.back() != '\'';
        // Duplicates are compared in ASCII lower case, so "Hoja" and "HOJA" clash while non-ASCII
        // letters are compared as they are.
        std::string lower = core::lowerAscii(name);
        if (!valid || std::find(seen.begin(), seen.end(), lower) != seen.end()) throw core::Failure(kWriteFailed);
        seen.push_back(std::move(lower));
    }
}

// At most one filter name and one print-titles name per sheet, sorted into the order described on
// DefinedName.
std::vector<DefinedName> definedNames(const Workbook& book) {
    std::vector<DefinedName> names;
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        const Sheet& sheet = book.sheets[i];
        const std::string quoted = quotedName(untilNul(sheet.name));
        if (sheet.autoFilter) {
            Range a = *sheet.autoFilter;
            // Reversed filter corners are swapped before the absolute range is built.
            if (a.firstRow > a.lastRow) std::swap(a.firstRow, a.lastRow);
            if (a.firstColumn > a.lastColumn) std::swap(a.firstColumn, a.lastColumn);
            // An absolute range such as the sheet name, "!", then $A$1:$D$10 style references.
            names.push_back({"_xlnm._FilterDatabase", i, quoted, quoted + "!" + rangeText(a, true), true});
        }
        const PageSetup& page = sheet.pageSetup;
        // Print titles are written only when both the first and the last row are set.
        if (page.printTitleFirstRow && page.printTitleLastRow) {
            int first = *page.printTitleFirstRow, last = *page.printTitleLastRow;
            if (first > last) std::swap(first, last);
            // Checked after the swap, so reversed rows are accepted while negative or too large
            // ones fail.
            if (first < 0 || last >= kRowLimit) throw core::Failure(kWriteFailed);
            names.push_back({"_xlnm.Print_Titles", i, quoted,
                             quoted + "!$" + std::to_string(first + 1) + ":$" + std::to_string(last + 1), false});
        }
    }
    // A stable sort, so equal keys keep their sheet order.
    std::stable_sort(names.begin(), names.end(), [](const DefinedName& a, const DefinedName& b) {
        return std::make_tuple(a.sortName(), core::lowerAscii(a.quotedSheet)) < std::make_tuple(b.sortName(), core::lowerAscii(b.quotedSheet));
    });
    return names;
}

// Every sheet needs its own override; the part names must match those that writeWorkbook begins.
std::string contentTypes(std::size_t sheets) {
    std::string out(kDeclaration);
    out += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/docProps/app.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
           "<Override PartName=\"/docProps/core.xml\" "
           "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
           "<Override PartName=\"/xl/theme/theme1.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    for (std::size_t i = 1; i <= sheets; ++i) {
        out += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
               ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    }
    out += "</Types>";
    return out;
}

std::string packageRelationships() {
    std::string out(kDeclaration);
    out += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
           "officeDocument\" Target=\"xl/workbook.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
           "core-properties\" Target=\"docProps/core.xml\"/>"
           "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
           "extended-properties\" Target=\"docProps/app.xml\"/></Relationships>";
    return out;
}

// Sheets take rId1 to rIdN, matching the r:id values in workbookPart.
std::string workbookRelationships(std::size_t sheets) {
    const std::string prefix = "<Relationship Id=\"rId";
    const std::string type = "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::string out(kDeclaration);
    out += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (std::size_t i = 1; i <= sheets; ++i) {
        out += prefix + std::to_string(i) + type + "worksheet\" Target=\"worksheets/sheet" + std::to_string(i) + ".xml\"/>";
    }
    // With 3 sheets the theme is rId4 and the styles part rId5.
    out += prefix + std::to_string(sheets + 1) + type + "theme\" Target=\"theme/theme1.xml\"/>";
    out += prefix + std::to_string(sheets + 2) + type + "styles\" Target=\"styles.xml\"/>";
    out += "</Relationships>";
    return out;
}

std::string workbookPart(const Workbook& book, const std::vector<DefinedName>& names) {
    std::string out(kDeclaration);
    out += "<workbook xmlns=\"";
    out += kMainNamespace;
    out += "\" xmlns:r=\"";
    out += kRelationshipNamespace;
    out += "\"><fileVersion appName=\"xl\" lastEdited=\"4\" lowestEdited=\"4\" rupBuild=\"4505\"/>"
           "<workbookPr defaultThemeVersion=\"124226\"/><bookViews><workbookView xWindow=\"240\" yWindow=\"15\" "
           "windowWidth=\"16095\" windowHeight=\"9660\"/></bookViews><sheets>";
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        out += "<sheet name=\"";
        appendAttribute(out, untilNul(book.sheets[i].name));
        // sheetId and r:id are both the one-based position of the sheet.
        out += "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"rId" + std::to_string(i + 1) + "\"/>";
    }
    out += "</sheets>";
    if (!names.empty()) {
        out += "<definedNames>";
        for (const DefinedName& name : names) {
            // Names are written in sorted order; only the formula needs escaping, as the names
            // themselves contain no markup characters.
            out += "<definedName name=\"" + name.name + "\" localSheetId=\"" + std::to_string(name.sheet) + "\"";
            if (name.hidden) out += " hidden=\"1\"";
            out += ">";
            appendData(out, name.formula);
            out += "</definedName>";
        }
        out += "</definedNames>";
    }
    // With fullCalculationOnLoad the file asks the opening program to recalculate all formulas.
    out += book.fullCalculationOnLoad ? "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/>" : "<calcPr calcId=\"124519\"/>";
    out += "</workbook>";
    return out;
}

// Lists the sheet names and the visible defined names as titles of parts.
std::string appPart(const Workbook& book, const std::vector<DefinedName>& names) {
    std::vector<std::string> ranges;
    for (const DefinedName& name : names) {
        // Only print titles are visible, so each range reads as the quoted sheet, "!" and
        // "Print_Titles".
        if (!name.hidden) ranges.push_back(name.quotedSheet + "!" + name.name.substr(name.name.find('.') + 1));
    }
    std::string out(kDeclaration);
    out += "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
           "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
           "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
           "<HeadingPairs><vt:vector size=\"" +
           std::to_string(ranges.empty() ? 2 : 4) +
           "\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>" +
           std::to_string(book.sheets.size()) + "</vt:i4></vt:variant>";
    if (!ranges.empty()) {
        out += "<vt:variant><vt:lpstr>Named Ranges</vt:lpstr></vt:variant><vt:variant><vt:i4>" +
               std::to_string(ranges.size()) + "</vt:i4></vt:variant>";
    }
    out += "</vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"" +
           std::to_string(book.sheets.size() + ranges.size()) + "\" baseType=\"lpstr\">";
    for (const Sheet& sheet : book.sheets) {
        out += "<vt:lpstr>";
        appendData(out, untilNul(sheet.name));
        out += "</vt:lpstr>";
    }
    for (const std::string& range : ranges) {
        out += "<vt:lpstr>";
        appendData(out, range);
        out += "</vt:lpstr>";
    }
    out += "</vt:vector></TitlesOfParts><Company></Company><LinksUpToDate>false</LinksUpToDate>"
           "<SharedDoc>false</SharedDoc><HyperlinksChanged>false</HyperlinksChanged><AppVersion>12.0000</AppVersion>"
           "</Properties>";
    return out;
}

// Reads a "YYYY-MM-DDTHH:MM:SS" prefix as UTC; any text where fewer than six fields parse falls
// back to the current time.
time_t timeOf(const std::string& iso) {
    std::tm tm{};
    if (std::sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) != 6)
        return std::time(nullptr);
    // std::tm counts years from 1900 and months from zero.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm reads the fields as UTC, so the local time zone does not shift the stamp.
    return timegm(&tm);
}

// The created and modified stamps are the same instant, formatted in UTC with a Z suffix.
std::string corePart(const DocumentProperties& properties) {
    const time_t created = timeOf(properties.created);
    std::tm utc{};
    gmtime_r(&created, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // An empty lastModifiedBy falls back to the creator.
    const std::string& modifiedBy = properties.lastModifiedBy.empty() ? properties.creator : properties.lastModifiedBy;
    std::string out(kDeclaration);
    out += "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
           "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<dc:creator>";
    appendData(out, untilNul(properties.creator));
    out += "</dc:creator><cp:lastModifiedBy>";
    appendData(out, untilNul(modifiedBy));
    out += "</cp:lastModifiedBy><dcterms:created xsi:type=\"dcterms:W3CDTF\">";
    out += stamp;
    out += "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">";
    out += stamp;
    out += "</dcterms:modified></cp:coreProperties>";
    return out;
}

}  // namespace

// Names are validated and defined names built before any package member is added.
std::string writeWorkbook(const Workbook& book) {
    validateNames(book);
    const std::vector<DefinedName> names = definedNames(book);
    XlsxPackage zip;
    // Members are stored in the order they are added or begun, so these three come first in the
    // archive.
    zip.add("[Content_Types].xml", contentTypes(book.sheets.size()));
    zip.add("_rels/.rels", packageRelationships());
    zip.add("xl/_rels/workbook.xml.rels", workbookRelationships(book.sheets.size()));

    // One StyleTable and one ColumnNames are shared by all sheets, so format numbers and the
    // column-letter cache span the workbook.
    StyleTable styles(book);
    ColumnNames columns;
    std::vector<SheetWriter> sheets;
    // SheetWriter holds references, and reserving avoids moving writers while they are added.
    sheets.reserve(book.sheets.size());
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        // Only the first sheet is marked as the selected tab.
        sheets.emplace_back(book.sheets[i], i == 0, styles, columns);
        // Each sheet is planned before the next one is added, so formats are numbered sheet by
        // sheet.
        sheets.back().plan();
    }
    // Last rows are numbered only after every sheet's other rows, giving formats first used there
    // the higher numbers.
    for (SheetWriter& sheet : sheets) sheet.planLastRow();
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // Each sheet is streamed between begin and end, with part names matching the content types
        // and relationships.
        zip.begin("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml");
        sheets[i].write(zip);
        zip.end();
    }
    // The workbook part and the rest follow the sheets in the archive.
    zip.add("xl/workbook.xml", workbookPart(book, names));
    zip.add("xl/theme/theme1.xml", std::string(kDeclaration) + detail::kOfficeTheme);
    // Written after all sheets, once every format the cells use has its number.
    zip.add("xl/styles.xml", styles.xml());
    zip.add("docProps/core.xml", corePart(book.properties));
    zip.add("docProps/app.xml", appPart(book, names));
    // Waits for the compressors; a failing archive throws core::Failure with kWriteFailed.
    return zip.finish(kWriteFailed);
}

// Builds the workbook model from the project and ledger, then writes it as above.
std::string writeWorkbook(const core::Json& project, const core::LedgerResult& ledger) {
    return writeWorkbook(buildWorkbook(project, ledger));
}

}  // namespace cuadrix::workbook
