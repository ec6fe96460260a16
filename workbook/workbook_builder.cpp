/*
 * Builds the exported workbook in three passes. First, each sheet is laid out from a fixed table
 * of names, headings and widths: title, subtitle, heading row and print setup. Next, the fill
 * functions write data in an order where later sheets can use rows placed by earlier ones. Last,
 * every data cell is restyled and each sheet gets its filter. BuildState carries the project, the
 * ledger, the book, the shared styles and the lookups that the fill passes use. The number helpers
 * read text the way a spreadsheet cell would, turning anything unreadable into NaN instead of
 * throwing.
 */
#include "workbook/workbook_builder.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "core/environment.h"
#include "core/text.h"
#include "core/utf8.h"
#include "workbook/builder_state.h"

namespace cuadrix::workbook {
namespace detail {
namespace {

// One sheet's layout: headings and widths run in parallel by column, so headings[c] heads the
// column whose width is widths[c].
struct Frame {
    std::string_view name;
    std::vector<std::string_view> headings;
    std::vector<double> widths;
};

// The order of this table is the workbook's tab order, because buildWorkbook creates sheet i from
// entry i. It is built once, on first call, and shared afterwards.
const std::vector<Frame>& frames() {
    static const std::vector<Frame> table = {
        {sheet::kIngreso, {"Fecha", "Póliza", "Código", "Cuenta", "Concepto", "Parcial", "Debe", "Haber"},
         {14, 18, 18, 42, 52, 18, 20, 20}},
        {sheet::kEgreso, {"Fecha", "Póliza", "Código", "Cuenta", "Concepto", "Parcial", "Debe", "Haber"},
         {14, 18, 18, 42, 52, 18, 20, 20}},
        {sheet::kDiario,
         {"Fecha", "Tipo póliza", "Código", "Cuenta", "Concepto", "Parcial", "Debe", "Haber", "Asiento ID", "Operación ID"},
         {14, 18, 18, 42, 52, 18, 20, 20, 38, 38}},
        {sheet::kMayor, {"Código", "Cuenta", "Debe", "Haber", "Saldo deudor", "Saldo acreedor"}, {20, 50, 22, 22, 22, 22}},
        {sheet::kBalanza, {"Código", "Cuenta", "Tipo", "Debe", "Haber", "Saldo deudor", "Saldo acreedor"},
         {20, 50, 18, 22, 22, 22, 22}},
        {sheet::kTarjetaPeps,
         {"Operación", "Producto", "Fecha", "Concepto", "Entradas", "Salidas", "Existencia", "Costo unitario",
          "Costo movimiento", "Saldo"},
         {38, 22, 14, 48, 16, 16, 17, 20, 22, 22}},
        {sheet::kTarjetaPromedio,
         {"Operación", "Producto", "Fecha", "Concepto", "Entradas", "Salidas", "Existencia", "Costo unitario",
          "Costo movimiento", "Saldo"},
         {38, 22, 14, 48, 16, 16, 17, 20, 22, 22}},
        {sheet::kResultados, {"Concepto", "Importe"}, {55, 28}},
        {sheet::kBalance, {"Concepto", "Importe"}, {55, 28}},
        {sheet::kConciliacion, {"Fecha", "Concepto", "Importe firmado", "Operación relacionada", "Estado"},
         {16, 60, 24, 38, 22}},
        {sheet::kOperaciones,
         {"ID", "Fecha", "Tipo", "Concepto", "Base sin IVA", "Tasa IVA", "Medio", "Cantidad", "Costo unitario",
          "Producto", "Confirmada", "Origen"},
         {38, 14, 20, 54, 20, 14, 15, 16, 18, 22, 16, 38}},
        {sheet::kCatalogo, {"Código", "Cuenta", "Tipo", "Naturaleza", "Código SAT"}, {18, 48, 20, 18, 18}},
        {sheet::kInventario,
         {"Operación", "Producto", "Fecha", "Concepto", "Entradas", "Salidas", "Existencia", "Costo unitario",
          "Costo movimiento", "Saldo calculado", "Costo validado motor"},
         {38, 22, 14, 48, 16, 16, 17, 20, 22, 22, 22}},
        {sheet::kPapeles, {"Concepto", "Importe / estado", "Observación"}, {46, 30, 90}},
        {sheet::kDocumentos, {"ID", "Archivo", "SHA-256", "UUID", "Importado", "Estado"}, {38, 55, 68, 40, 28, 22}},
        {sheet::kRevision, {"Nivel", "Código", "Ubicación", "Hallazgo", "Explicación", "Cómo resolver"},
         {16, 28, 32, 48, 72, 72}},
    };
    return table;
}

constexpr const char* kCalibri = "Calibri";
constexpr const char* kFooter = "Cuadrix · México · Página &P de &N";

// Digits with an optional fraction (or a fraction alone) and an optional exponent, all of it.
bool isDecimalLiteral(std::string_view s) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i - start;
    };
    std::size_t whole = digits();
    std::size_t fraction = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        fraction = digits();
    }
    // A lone "." is rejected, while "5." and ".5" are both accepted.
    if (whole == 0 && fraction == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        // An exponent needs at least one digit, so "1e" and "1e+" are rejected.
        if (digits() == 0) return false;
    }
    // Any leftover character rejects the whole text, as in "1.5x". A sign is not accepted here, so
    // the caller must strip it first.
    return i == s.size();
}

std::string methodLabel(const core::Json& project) {
    // The analytical system is checked first, so it wins over any valuation setting.
    if (core::textOf(project, "inventorySystem") == "analytical") return "Analítico";
    if (core::textOf(project, "valuation") == "average") return "Perpetuos / promedio móvil";
    return "Perpetuos / PEPS";
}

// Lays out rows 0 to 3 as title, subtitle, an empty row 2 and the headings in row 3. Data
// therefore starts at row 4, which finishSheet relies on.
void applyFrame(Sheet& sheet, const Frame& frame, const core::Json& project, const Styles& styles) {
    sheet.name = std::string(frame.name);
    sheet.columnWidths = frame.widths;
    sheet.defaultRowHeight = 20;
    // Freezing four rows, together with print titles 0 to 3, keeps the title block visible on
    // screen and repeats it on every printed page.
    sheet.frozenRows = 4;
    sheet.pageSetup.paperSize = 9;
    sheet.pageSetup.landscape = true;
    // One page wide and as many pages tall as the data needs.
    sheet.pageSetup.fitToWidth = 1;
    sheet.pageSetup.fitToHeight = 0;
    sheet.pageSetup.printTitleFirstRow = 0;
    sheet.pageSetup.printTitleLastRow = 3;
    sheet.pageSetup.oddFooter = kFooter;

    // The title merges always span at least two columns. "Importe" sheets with 2 headings get
    // lastColumn 1, and Operaciones with 12 headings gets lastColumn 11.
    const int lastColumn = static_cast<int>(std::max<std::size_t>(frame.headings.size(), 2)) - 1;
    sheet.merges.push_back(Range{0, 0, 0, lastColumn});
    sheet.merges.push_back(Range{1, 0, 1, lastColumn});

    Cell& title = sheet.cell(0, 0);
    title.value = core::textOf(project, "name") + " · " + std::string(frame.name);
    title.style = styles.title;
    // rows[0] can be indexed here because sheet.cell(0, 0) has just grown the rows. rows[3]
    // likewise exists after the heading loop, since every frame has headings.
    sheet.rows[0].height = 32;

    Cell& subtitle = sheet.cell(1, 0);
    subtitle.value = "México · " + core::textOf(project, "period") + " · " + core::textOf(project, "currency") + " · " +
                     methodLabel(project) + " · " + core::textOf(project, "ruleSetId");
    subtitle.style = styles.subtitle;

    for (std::size_t c = 0; c < frame.headings.size(); ++c) {
        Cell& heading = sheet.cell(3, static_cast<int>(c));
        heading.value = std::string(frame.headings[c]);
        heading.style = styles.heading;
    }
    sheet.rows[3].height = 26;
}

// styleIndex reuses an equal style, so repeated calls give stable indices. plain is 0, the default
// style the book starts with.
Styles makeStyles(Workbook& book) {
    Styles styles;
    styles.plain = 0;
    Style money;
    money.numberFormat = format::kMoney;
    styles.money = book.styleIndex(money);
    Style rate;
    rate.numberFormat = format::kRate;
    styles.rate = book.styleIndex(rate);
    Style unit;
    unit.numberFormat = format::kUnitCost;
    styles.unitCost = book.styleIndex(unit);
    Style title;
    title.font = Font{kCalibri, 17, true, false, std::string(colour::kWhite)};
    title.fillColor = colour::kDarkGreen;
    styles.title = book.styleIndex(title);
    Style subtitle;
    subtitle.font.size = 10;
    subtitle.font.color = colour::kSubtitleGrey;
    styles.subtitle = book.styleIndex(subtitle);
    Style heading;
    heading.font.bold = true;
    heading.font.color = colour::kDarkGreen;
    heading.fillColor = colour::kHeaderLime;
    styles.heading = book.styleIndex(heading);
    return styles;
}

// Data rows in the house font, top-aligned, long texts wrapped, even rows striped; then the
// automatic filter over the headings and data.
void finishSheet(Workbook& book, Sheet& sheet) {
    // The finished style of (style, wrap, zebra), four slots per style; 0 until first needed.
    std::vector<std::uint32_t> finished(book.styles.size() * 4, 0);
    // Rows 0 to 3 keep the styles applyFrame gave them; only data rows are restyled.
    for (std::size_t r = 4; r < sheet.rows.size(); ++r) {
        // Stripes fall on even sheet rows: zero-based r = 5 is sheet row 6, so it is striped,
        // while r = 4 is not.
        const bool zebra = (r + 1) % 2 == 0;
        for (Cell& cell : sheet.rows[r].cells) {
            if (cell.isEmpty()) continue;
            const auto* text = std::get_if<std::string>(&cell.value);
            // At most 50 bytes is at most 50 characters: no need to count them.
            const bool wrap = !cell.isFormula() && text && text->size() > 50 && core::characterCount(*text) > 50;
            // For example, base style 3, wrapped and not striped, gives slot 3 * 4 + 2 + 0 = 14.
            const std::size_t slot = std::size_t{cell.style} * 4 + (wrap ? 2 : 0) + (zebra ? 1 : 0);
            // The table was sized before this loop added any styles, so a cell may carry a style
            // added afterwards; the table grows to reach it.
            if (slot >= finished.size()) finished.resize(slot + 1, 0);
            std::uint32_t& found = finished[slot];
            // 0 can mark "not yet" because a finished style always names its font, so it never
            // equals the default style at index 0.
            if (found == 0) {
                // Copying the base style keeps its number format, so money and rates keep their
                // formats; only the font, the alignment, the wrap and the stripe fill change.
                Style style = book.styles.at(cell.style);
                style.font = Font{kCalibri, 11, false, false, std::string(colour::kDarkGreen)};
                style.vertical = VerticalAlignment::Top;
                if (wrap) style.wrap = true;
                if (zebra) style.fillColor = colour::kZebraGreen;
                found = book.styleIndex(style);
            }
            cell.style = found;
        }
    }
    const int lastRow = sheet.lastUsedRow();
    // The filter covers the heading row and all data, and is set only when at least one data row
    // holds a value.
    if (lastRow >= 4) sheet.autoFilter = Range{3, 0, lastRow, sheet.lastUsedColumn()};
}

}  // namespace

// Reads cell text like a spreadsheet. " -1.5e3 " gives -1500 and blank gives 0. "1e999" gives
// infinity, "1e-999" gives 0, and "abc" gives NaN.
double cellNumber(std::string_view raw) {
    const std::string trimmed = core::trimText(raw);
    std::string_view text = trimmed;
    if (text.empty()) return 0;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // Only the exact word is read, after an optional sign, so "-Infinity" gives negative infinity.
    if (text == "Infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    if (!isDecimalLiteral(text)) return kNaN;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // from_chars leaves value untouched on this error, so the sign of the exponent decides the
    // result instead.
    if (error == std::errc::result_out_of_range) {
        // Too large reads as infinite, too small as zero.
        const auto e = text.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    } else if (error != std::errc() || end != text.data() + text.size()) {
        return kNaN;
    }
    return negative ? -value : value;
}

// null reads as 0, a boolean as 1 or 0 and a string by the cell rules; any other JSON type, such
// as an array or object, gives NaN.
double jsonNumber(const core::Json& value) {
    if (value.is_null()) return 0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return cellNumber(value.get_ref<const std::string&>());
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    return std::numeric_limits<double>::quiet_NaN();
}

// Unlike cellNumber, blank text is absent here rather than 0, and infinite or NaN readings are
// absent too.
std::optional<double> finiteNumber(std::string_view text) {
    if (core::trimText(text).empty()) return std::nullopt;
    const double value = cellNumber(text);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

core::Decimal decimalOf(std::string_view text) {
    // Unparsable text gives a default-constructed Decimal rather than an error.
    return core::Decimal::parse(text).value_or(core::Decimal());
}

// The value goes through its plain text, so the cell reading rules apply to it as well.
double toDouble(const core::Decimal& value) { return cellNumber(value.toPlain()); }

void SheetWriter::text(int row, char column, std::string_view value) {
    // Empty text leaves the cell untouched, so it stays empty for lastUsedRow, the filter and
    // finishSheet.
    if (value.empty()) return;
    cell(row, column).value = std::string(value);
}

// An empty string is still a value, so the cell counts as used, unlike a skipped text().
void SheetWriter::emptyText(int row, char column) { cell(row, column).value = std::string(); }

void SheetWriter::number(int row, char column, double value, std::uint32_t style) {
    Cell& target = cell(row, column);
    target.value = value;
    target.style = style;
}

void SheetWriter::formula(int row, char column, std::string text, CellValue result, std::optional<std::uint32_t> style) {
    Cell& target = cell(row, column);
    const bool number = std::holds_alternative<double>(result);
    target.formula = std::move(text);
    target.value = std::move(result);
    // Without an explicit style, a numeric cached result gets the money format and any other
    // result gets the default style.
    target.style = style ? *style : (number ? styles_.money : styles_.plain);
}

BuildState::BuildState(const core::Json& project, const core::LedgerResult& ledger) : project(project), ledger(ledger) {
    book.properties.creator = "Cuadrix";
    book.properties.lastModifiedBy = "Cuadrix";
    // The only input not taken from project or ledger.
    book.properties.created = core::clock().nowIso();
    book.fullCalculationOnLoad = true;
    styles = makeStyles(book);
}

SheetWriter BuildState::writer(std::string_view sheetName) {
    Sheet* sheet = book.findSheet(sheetName);
    // Sheet names come from the frames table, so only a name missing from it throws.
    if (!sheet) throw std::logic_error("unknown sheet");
    return SheetWriter(*sheet, styles);
}

const core::Json* BuildState::operation(const std::string& id) const {
    auto found = operations.find(id);
    return found == operations.end() ? nullptr : found->second;
}

std::optional<int> BuildState::operationRow(const std::string& id) const {
    auto found = operationRows.find(id);
    if (found == operationRows.end()) return std::nullopt;
    return found->second;
}

const core::Json& BuildState::accounts() const { return core::arrayOf(project, "accounts"); }

// With 10 accounts this gives 14; with none or few it never drops below 5.
int BuildState::lastAccountRow() const { return std::max(5, static_cast<int>(accounts().size()) + 4); }

// For example, "It's" becomes "'It''s'!", ready for a cell reference to follow.
std::string sheetRef(std::string_view name) { return quotedSheet(name) + "!"; }

}  // namespace detail

Workbook buildWorkbook(const core::Json& project, const core::LedgerResult& ledger) {
    using namespace detail;
    BuildState state(project, ledger);
    // Every sheet exists and is framed before any fill runs, so writer() can find any sheet by
    // name.
    state.book.sheets.resize(frames().size());
    for (std::size_t i = 0; i < frames().size(); ++i) applyFrame(state.book.sheets[i], frames()[i], project, state.styles);

    // Later sheets refer to rows placed by earlier ones.
    fillOperaciones(state);
    fillCatalogo(state);
    fillInventario(state);
    fillDiario(state);
    fillIngresoEgreso(state);
    fillMayor(state);
    fillBalanza(state);
    fillTarjetas(state);
    fillResultados(state);
    fillBalance(state);
    fillConciliacion(state);
    fillPapeles(state);
    fillDocumentos(state);
    fillRevision(state);

    // Runs after every fill so that each data cell already carries its final base style.
    for (Sheet& sheet : state.book.sheets) finishSheet(state.book, sheet);
    return std::move(state.book);
}

}  // namespace cuadrix::workbook
