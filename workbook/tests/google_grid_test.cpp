/*
 * Tests how a Workbook becomes the sheet JSON sent to the Google Sheets API, along with the A1
 * reference parser and the export arguments. Small hand-built workbooks each pin one rule: how a
 * cell value and its number pattern map to userEnteredValue and userEnteredFormat, how row 1 takes
 * a bold heading look, how trailing empty rows and style-only cells are dropped, and how much
 * spare grid room is declared. The ExportedGrid tests then build the real business sample through
 * buildLedger and buildWorkbook. They check that sheetsForGoogle reproduces its cells, formulas
 * and formats position by position.
 */
#include "workbook/google_grid.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/ledger.h"
#include "core/lifecycle.h"
#include "workbook/workbook_builder.h"

namespace cuadrix::workbook {
namespace {

using core::Json;

// Held as std::string so it can be placed inside Json values and passed to the helpers'
// std::string parameters.
const std::string kMoney(format::kMoney);

// Runs the action and returns the message of a core::Failure it throws, or an empty string when it
// completes; exceptions of other types are not caught here and fail the test on their own.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const core::Failure& failure) {
        return failure.what();
    }
    return "";
}

// Registers a style whose only setting is the number format and returns a Cell with no formula
// that points at that style. sheetsForGoogle later reads the format from the book's style table;
// an empty format means the cell declares none.
Cell valueCell(Workbook& book, CellValue value, std::string numberFormat = "") {
    Style style;
    style.numberFormat = std::move(numberFormat);
    return Cell{std::move(value), "", book.styleIndex(style)};
}

// The cached value plays the part of the last computed result stored beside the formula; the
// conversion cases check which of the two reaches the grid.
Cell formulaCell(Workbook& book, std::string formula, CellValue cached, std::string numberFormat = "") {
    Cell cell = valueCell(book, std::move(cached), std::move(numberFormat));
    cell.formula = std::move(formula);
    return cell;
}

// A sheet shaped like an exported one: merged title and subtitle rows, row 3 left empty,
// headings in row 4 and data from row 5.
Sheet framedSheet(Workbook& book, const std::string& name, int headings) {
    Sheet sheet;
    sheet.name = name;
    // The title cell repeats the sheet name, which the layout test expects as row 1's only value.
    sheet.cell(0, 0) = valueCell(book, name);
    sheet.cell(1, 0) = valueCell(book, std::string("México · 2026-01 · MXN"));
    for (int c = 0; c < headings; ++c) sheet.cell(3, c) = valueCell(book, "H" + std::to_string(c));
    // The merges are at least two columns wide: with 12 headings last is 11, so the title spans
    // columns 0 to 11, while a one-heading sheet still merges 0 to 1.
    const int last = std::max(headings, 2) - 1;
    // Ranges here are inclusive row and column pairs; the grid JSON turns them into half-open
    // indices.
    sheet.merges = {Range{0, 0, 0, last}, Range{1, 0, 1, last}};
    return sheet;
}

// Uses at() throughout, so a row or column the export did not emit throws and fails the test
// instead of quietly creating null entries.
const Json& cellIn(const Json& sheet, int row, int column) {
    return sheet.at("data").at(0).at("rowData").at(row).at("values").at(column);
}

// make receives the Workbook so the cell's style is registered in the same book that is then
// exported.
struct CellCase {
    const char* what;
    std::function<Cell(Workbook&)> make;
    Json expected;
};

TEST(GoogleGrid, ConvertsEachKindOfCell) {
    // NaN and infinity cover the values that cannot be written as a grid number.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto number = [](double value, const char* type, const std::string& pattern) {
        return Json{{"userEnteredValue", {{"numberValue", value}}},
                    {"userEnteredFormat", {{"numberFormat", {{"type", type}, {"pattern", pattern}}}}}};
    };
    // Non-finite plain values become this text and carry no number format, as the "not a number"
    // and "infinite" cases expect.
    const Json unavailable = {{"userEnteredValue", {{"stringValue", "Dato no disponible"}}}};

    // The pattern cases fix how the numberFormat type is chosen: a percent sign wins, then a
    // dollar, euro or pound sign gives CURRENCY, a pattern that begins with a y, d or m date token
    // in either case gives DATE, and the rest is NUMBER. "0 yyyy" stays NUMBER because its date
    // part is not at the start. Formulas, text, and numbers with no pattern or "General" keep only
    // their value.
    const std::vector<CellCase> cases = {
        {"formula with its cached number", [&](Workbook& b) { return formulaCell(b, "SUM(G5:G9)", 1500.5, kMoney); },
         {{"userEnteredValue", {{"formulaValue", "=SUM(G5:G9)"}}}}},
        {"formula already starting with =", [&](Workbook& b) { return formulaCell(b, "=A1", std::string("x")); },
         {{"userEnteredValue", {{"formulaValue", "=A1"}}}}},
        {"formula whose cached result is not finite", [&](Workbook& b) { return formulaCell(b, "E5*2", nan, kMoney); },
         {{"userEnteredValue", {{"formulaValue", "=E5*2"}}}}},
        {"money amount", [&](Workbook& b) { return valueCell(b, -15.2, kMoney); }, number(-15.2, "NUMBER", kMoney)},
        {"number without format", [&](Workbook& b) { return valueCell(b, 3.0); },
         {{"userEnteredValue", {{"numberValue", 3.0}}}}},
        {"number in General", [&](Workbook& b) { return valueCell(b, 3.0, "General"); },
         {{"userEnteredValue", {{"numberValue", 3.0}}}}},
        {"rate", [&](Workbook& b) { return valueCell(b, 0.16, "0.00%"); }, number(0.16, "PERCENT", "0.00%")},
        {"dollar", [&](Workbook& b) { return valueCell(b, 1.0, "$#,##0.00"); }, number(1.0, "CURRENCY", "$#,##0.00")},
        {"euro", [&](Workbook& b) { return valueCell(b, 1.0, "#,##0.00 €"); }, number(1.0, "CURRENCY", "#,##0.00 €")},
        {"pound", [&](Workbook& b) { return valueCell(b, 1.0, "£0"); }, number(1.0, "CURRENCY", "£0")},
        {"percent wins over currency", [&](Workbook& b) { return valueCell(b, 1.0, "$0%"); },
         number(1.0, "PERCENT", "$0%")},
        {"year first", [&](Workbook& b) { return valueCell(b, 46023.0, "yyyy-mm-dd"); },
         number(46023.0, "DATE", "yyyy-mm-dd")},
        {"day first, upper case", [&](Workbook& b) { return valueCell(b, 46023.0, "DD/MM/YYYY"); },
         number(46023.0, "DATE", "DD/MM/YYYY")},
        {"month first", [&](Workbook& b) { return valueCell(b, 46023.0, "mm-yy"); }, number(46023.0, "DATE", "mm-yy")},
        {"m/d", [&](Workbook& b) { return valueCell(b, 46023.0, "m/d/yy"); }, number(46023.0, "DATE", "m/d/yy")},
        {"d/m", [&](Workbook& b) { return valueCell(b, 46023.0, "D/M/YYYY"); }, number(46023.0, "DATE", "D/M/YYYY")},
        {"date part not at the start", [&](Workbook& b) { return valueCell(b, 1.0, "0 yyyy"); },
         number(1.0, "NUMBER", "0 yyyy")},
        {"unit cost", [&](Workbook& b) { return valueCell(b, 12.5, "#,##0.000000"); },
         number(12.5, "NUMBER", "#,##0.000000")},
        {"not a number", [&](Workbook& b) { return valueCell(b, nan, kMoney); }, unavailable},
        {"infinite", [&](Workbook& b) { return valueCell(b, -inf, kMoney); }, unavailable},
        {"yes/no", [&](Workbook& b) { return valueCell(b, true); }, {{"userEnteredValue", {{"boolValue", true}}}}},
        {"text", [&](Workbook& b) { return valueCell(b, std::string("Sí")); },
         {{"userEnteredValue", {{"stringValue", "Sí"}}}}},
        {"text in a money column", [&](Workbook& b) { return valueCell(b, std::string("SUMAS IGUALES"), kMoney); },
         {{"userEnteredValue", {{"stringValue", "SUMAS IGUALES"}}}}},
        {"empty text", [&](Workbook& b) { return valueCell(b, std::string()); },
         {{"userEnteredValue", {{"stringValue", ""}}}}},
    };

    // A fresh book for each case keeps the style table down to the single style that case
    // registered.
    for (const CellCase& c : cases) {
        Workbook book;
        Sheet sheet;
        sheet.name = "Hoja";
        sheet.cell(1, 0) = c.make(book);  // row 2: no heading formatting
        book.sheets.push_back(sheet);
        // The whole emitted object is compared, so an unexpected extra key such as
        // userEnteredFormat makes the case fail.
        EXPECT_EQ(cellIn(sheetsForGoogle(book).at(0), 1, 0), c.expected) << c.what;
    }
}

TEST(GoogleGrid, LaysOutTheFramedSheet) {
    Workbook book;
    // Twelve headings give a merge up to column 11 and a used width of twelve columns.
    Sheet sheet = framedSheet(book, "Operaciones", 12);
    sheet.cell(4, 0) = valueCell(book, std::string("op-1"));
    sheet.cell(4, 4) = valueCell(book, 6000.0, kMoney);  // columns B to D left empty
    Style filledOnly;
    filledOnly.fillColor = "E9F1ED";
    // A cell with a style but no value must not extend the row, so row 5 still ends at column E.
    sheet.cell(4, 9).style = book.styleIndex(filledOnly);  // styled but empty: not part of the row
    // Pushed first, Ingreso becomes sheetId 0 and Operaciones sheetId 1, because ids follow the
    // position in book.sheets.
    book.sheets.push_back(framedSheet(book, "Ingreso", 8));
    book.sheets.push_back(sheet);

    const Json sheets = sheetsForGoogle(book);
    ASSERT_EQ(sheets.size(), 2u);
    const Json& grid = sheets.at(1);
    // columnCount 13 is the twelve used columns plus one spare; rowCount stays at the 100-row
    // minimum since only five rows are used.
    EXPECT_EQ(grid["properties"],
              (Json{{"sheetId", 1},
                    {"title", "Operaciones"},
                    {"gridProperties", {{"rowCount", 100}, {"columnCount", 13}, {"frozenRowCount", 1}}}}));
    // The inclusive Range{0, 0, 0, 11} becomes end indices 1 and 12 in the half-open form.
    EXPECT_EQ(grid["merges"], (Json::array({
                                  {{"sheetId", 1}, {"startRowIndex", 0}, {"startColumnIndex", 0}, {"endRowIndex", 1}, {"endColumnIndex", 12}},
                                  {{"sheetId", 1}, {"startRowIndex", 1}, {"startColumnIndex", 0}, {"endRowIndex", 2}, {"endColumnIndex", 12}},
                              })));
    EXPECT_EQ(sheets.at(0)["properties"]["sheetId"], 0);
    EXPECT_EQ(sheets.at(0)["merges"].at(0)["sheetId"], 0);

    const Json& data = grid["data"];
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0]["startRow"], 0);
    EXPECT_EQ(data[0]["startColumn"], 0);
    const Json& rows = data[0]["rowData"];
    // Rows 1 to 5 are emitted, and nothing after the last row holding a value.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[2], (Json{{"values", Json::array()}}));  // row 3 is present and empty
    // The heading row has one value object per heading.
    EXPECT_EQ(rows[3]["values"].size(), 12u);
    // Row 5 stops at column E, the last cell holding a value; the styled-only column J is not
    // emitted.
    ASSERT_EQ(rows[4]["values"].size(), 5u);
    // The empty columns B to D are kept as empty objects so later values stay at their column
    // index.
    EXPECT_EQ(rows[4]["values"][1], Json::object());
    EXPECT_EQ(rows[4]["values"][4]["userEnteredValue"]["numberValue"], 6000.0);

    // Only row 1 carries the heading look.
    const Json heading = {{"textFormat", {{"bold", true}}},
                          {"backgroundColor", {{"red", 0.87}, {"green", 0.94}, {"blue", 0.91}}}};
    // Row 1 emits only the merged title cell, with the heading look added to its value.
    EXPECT_EQ(rows[0]["values"], (Json::array({{{"userEnteredValue", {{"stringValue", "Operaciones"}}},
                                                {"userEnteredFormat", heading}}})));
    // The subtitle in row 2 and the headings in row 4 get no heading formatting.
    EXPECT_FALSE(rows[1]["values"][0].contains("userEnteredFormat"));
    EXPECT_FALSE(rows[3]["values"][0].contains("userEnteredFormat"));
}

// Row 1 combines a cell's own number format with the heading look, and a gap before a later value
// is emitted as a formatted cell without a value.
TEST(GoogleGrid, FirstRowKeepsItsNumberFormatAndFormatsEmptyCells) {
    Workbook book;
    Sheet sheet;
    sheet.name = "Hoja";
    sheet.cell(0, 0) = valueCell(book, 0.16, "0.00%");
    // A value in column C forces the gap at column B to be emitted.
    sheet.cell(0, 2) = valueCell(book, std::string("fin"));
    book.sheets.push_back(sheet);

    const Json values = cellIn(sheetsForGoogle(book).at(0), 0, 0);
    EXPECT_EQ(values["userEnteredFormat"]["numberFormat"], (Json{{"type", "PERCENT"}, {"pattern", "0.00%"}}));
    EXPECT_EQ(values["userEnteredFormat"]["textFormat"]["bold"], true);
    // The gap in row 1 gets the bold heading format but no userEnteredValue.
    const Json gap = cellIn(sheetsForGoogle(book).at(0), 0, 1);
    EXPECT_EQ(gap["userEnteredFormat"]["textFormat"]["bold"], true);
    EXPECT_FALSE(gap.contains("userEnteredValue"));
}

// One sizing case: where the last used cell sits and which rowCount and columnCount the grid
// should declare.
struct SizeCase {
    int lastRow;     // zero-based row of the last used cell, -1 for an empty sheet
    int lastColumn;  // zero-based column of the last used cell
    int rowCount;
    int columnCount;
};

// The declared size is max(100, used rows + 5) by max(12, used columns + 1). For example, a last
// row of 399 gives 400 + 5 = 405, and a last column of 19 gives 20 + 1 = 21.
TEST(GoogleGrid, DeclaresRoomAroundTheData) {
    const std::vector<SizeCase> cases = {
        {-1, 0, 100, 12},    // nothing at all
        {3, 5, 100, 12},     // a frame of 4 rows, at most 6 cells
        {94, 10, 100, 12},   // 95 rows + 5 = 100, 11 columns + 1 = 12
        {95, 11, 101, 13},   // 96 rows, 12 columns
        {399, 11, 405, 13},  // 400 rows, 12 columns
        {9, 19, 100, 21},    // 20 columns
    };
    for (const SizeCase& c : cases) {
        Workbook book;
        Sheet sheet;
        sheet.name = "Hoja";
        // The last column is set in row 1 and the last row in column A, so each limit comes from
        // its own cell.
        if (c.lastRow >= 0) {
            sheet.cell(0, c.lastColumn) = valueCell(book, 1.0);
            sheet.cell(c.lastRow, 0) = valueCell(book, 2.0);
        }
        // Empty rows past the last value must not count toward rowData or the declared size; for
        // the empty sheet this resizes to 9 empty rows.
        sheet.rows.resize(c.lastRow + 10);  // rows that were reached but hold nothing
        book.sheets.push_back(sheet);
        const Json grid = sheetsForGoogle(book).at(0);
        EXPECT_EQ(grid["properties"]["gridProperties"]["rowCount"], c.rowCount) << c.lastRow;
        EXPECT_EQ(grid["properties"]["gridProperties"]["columnCount"], c.columnCount) << c.lastColumn;
        // rowData has one entry per row up to the last used one, and none for an empty sheet.
        EXPECT_EQ(grid["data"][0]["rowData"].size(), static_cast<std::size_t>(c.lastRow + 1));
    }
}

TEST(GoogleGrid, ExportArgumentsCarryTitleAndTrimmedConfiguration) {
    Workbook book;
    book.sheets.push_back(framedSheet(book, "Ingreso", 8));
    // newProject takes the project type, name and period; the title below is built from the last
    // two.
    const Json project = core::newProject("business", "Taller", "2026-02");

    // The title joins the project name, the period and the app name with " · ".
    EXPECT_EQ(googleTitle(project), "Taller · 2026-02 · Cuadrix");
    // The client configuration is passed on with the surrounding spaces and the newline trimmed.
    const Json arguments = googleExportArguments(project, book, "  123-abc.apps.googleusercontent.com\n");
    EXPECT_EQ(arguments["clientConfig"], "123-abc.apps.googleusercontent.com");
    EXPECT_EQ(arguments["title"], "Taller · 2026-02 · Cuadrix");
    EXPECT_EQ(arguments["sheets"], sheetsForGoogle(book));

    // A configuration of whitespace only counts as missing and raises a core::Failure with this
    // message.
    EXPECT_EQ(failureOf([&] { googleExportArguments(project, book, " \t\n"); }),
              "Configura un cliente OAuth de Google de tipo aplicación de escritorio. Puedes pegar su client ID o el "
              "JSON de credenciales de tu proyecto de Google Cloud.");
}

TEST(CellReference, ReadsA1References) {
    // Positions are zero-based {row, column}. Letters read in base 26 with A as 1, so AA is 1·26 +
    // 1 = 27, which is column 26, and az is 1·26 + 26 = 52, which is column 51. A single $ may
    // precede the letters and the digits, and lower case is accepted.
    const std::vector<std::pair<std::string, CellPosition>> accepted = {
        {"A1", {0, 0}},   {"B7", {6, 1}},       {"$C$3", {2, 2}},   {"c3", {2, 2}},
        {"$d10", {9, 3}}, {"AA10", {9, 26}},    {"az2", {1, 51}},
        {"BA1", {0, 52}}, {"XFD1048576", {1048575, 16383}},
    };
    for (const auto& [text, position] : accepted) {
        EXPECT_EQ(cellReference(text), position) << text;
    }

    // Rejected inputs include a missing letter or digit part, a doubled or misplaced $, ranges,
    // sheet prefixes, spaces, signs, decimals, non-ASCII letters, row 0, and rows or columns that
    // are too large. The message repeats the input.
    for (const std::string text : {"", "A", "7", "$", "A$", "$$A1", "A$$1", "A1:B2", " A1", "A1 ", "A 1", "Z9$",
                                   "Hoja!A1", "A-1", "A1.5", "Ñ1", "A0", "A99999999999", "ZZZZZZZZ1"}) {
        EXPECT_EQ(failureOf([&] { cellReference(text); }), "Referencia no compatible: " + text) << text;
    }
}

// The real export, walked end to end.
class ExportedGrid : public ::testing::Test {
protected:
    // Throws instead of returning null, so a missing or renamed sheet stops the test with its
    // name.
    static const Sheet& sheetOf(const Workbook& book, std::string_view name) {
        const Sheet* sheet = book.findSheet(name);
        if (sheet == nullptr) throw std::runtime_error("missing sheet " + std::string(name));
        return *sheet;
    }
};

TEST_F(ExportedGrid, MirrorsEveryCellOfTheBusinessSample) {
    const Json project = core::sampleProject("business");
    const Workbook book = buildWorkbook(project, core::buildLedger(project));
    const Json sheets = sheetsForGoogle(book);

    // There is one grid per kSheetOrder entry, in that order, so index s pairs a grid with
    // book.sheets[s].
    ASSERT_EQ(sheets.size(), kSheetOrder.size());
    std::size_t formulas = 0;
    for (std::size_t s = 0; s < kSheetOrder.size(); ++s) {
        const Json& grid = sheets[s];
        const Sheet& sheet = book.sheets[s];
        EXPECT_EQ(grid["properties"]["title"], std::string(kSheetOrder[s]));
        // Each grid has one rowData entry per row up to the sheet's last used row.
        ASSERT_EQ(grid["data"][0]["rowData"].size(), static_cast<std::size_t>(sheet.lastUsedRow() + 1)) << sheet.name;
        for (int r = 0; r <= sheet.lastUsedRow(); ++r) {
            const Json& values = grid["data"][0]["rowData"][r]["values"];
            // Columns are walked only as far as the emitted values go, matching each emitted
            // position with the cell at the same position.
            for (int c = 0; c < static_cast<int>(values.size()); ++c) {
                const Cell& cell = *sheet.cellAt(r, c);
                const Json& object = values[c];
                if (cell.isFormula()) {
                    ++formulas;
                    // Stored formulas carry no leading =, and the grid value gains one.
                    EXPECT_EQ(object["userEnteredValue"]["formulaValue"], "=" + cell.formula);
                    // Row 1 is exempt because its cells receive the heading format.
                    if (r > 0) {
                        EXPECT_FALSE(object.contains("userEnteredFormat"));
                    }
                } else if (const double* number = std::get_if<double>(&cell.value)) {
                    EXPECT_EQ(object["userEnteredValue"]["numberValue"], *number) << sheet.name << " " << r << "," << c;
                } else if (const std::string* text = std::get_if<std::string>(&cell.value)) {
                    EXPECT_EQ(object["userEnteredValue"]["stringValue"], *text);
                }
            }
        }
    }
    // The lower bound shows that the loop went through the formula branch and not only through
    // plain values.
    EXPECT_GT(formulas, 100u);
}

TEST_F(ExportedGrid, JournalAmountsAndRates) {
    const Json project = core::sampleProject("business");
    const Workbook book = buildWorkbook(project, core::buildLedger(project));
    const Json sheets = sheetsForGoogle(book);

    const Sheet& diario = sheetOf(book, sheet::kDiario);
    // Index 2 is Diario, the third tab in kSheetOrder.
    const Json& diarioGrid = sheets[2];
    bool sawLinked = false;
    bool sawPlain = false;
    const int debe = 6;  // column G
    // Starts at index 4, the first data row under the frame.
    for (int r = 4; r <= diario.lastUsedRow(); ++r) {
        const Cell* cell = diario.cellAt(r, debe);
        // Skips cells in G that hold no number, such as text.
        if (cell == nullptr || !std::holds_alternative<double>(cell->value)) continue;
        const Json& object = cellIn(diarioGrid, r, debe);
        // Amounts linked to Operaciones keep the sheet prefix behind the added =, and formula
        // cells outside row 1 carry no format.
        if (cell->isFormula() && cell->formula.starts_with("'Operaciones'!")) {
            sawLinked = true;
            EXPECT_TRUE(object["userEnteredValue"]["formulaValue"].get<std::string>().starts_with("='Operaciones'!"));
            EXPECT_FALSE(object.contains("userEnteredFormat"));
        } else if (!cell->isFormula() && std::get<double>(cell->value) > 0) {
            sawPlain = true;  // the opening entry is not linked to any operation
            EXPECT_EQ(object["userEnteredFormat"]["numberFormat"], (Json{{"type", "NUMBER"}, {"pattern", kMoney}}));
        }
    }
    EXPECT_TRUE(sawLinked);
    EXPECT_TRUE(sawPlain);

    // Operaciones F5: the first operation's VAT rate.
    const Json& rate = cellIn(sheets[10], 4, 5);
    EXPECT_EQ(rate["userEnteredValue"]["numberValue"], 0.16);
    EXPECT_EQ(rate["userEnteredFormat"]["numberFormat"], (Json{{"type", "PERCENT"}, {"pattern", "0.00%"}}));

    // The title spans the twelve headings of Operaciones.
    EXPECT_EQ(sheets[10]["merges"][0], (Json{{"sheetId", 10},
                                              {"startRowIndex", 0},
                                              {"startColumnIndex", 0},
                                              {"endRowIndex", 1},
                                              {"endColumnIndex", 12}}));
}

}  // namespace
}  // namespace cuadrix::workbook
