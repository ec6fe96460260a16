/*
 * Runs reviewPractice and repairWorkbook on the practice workbook and on small purpose-built
 * books. The tests check the audit before and after, the ordered changes and connections, the
 * pending findings and questions, and the review sheet written into the returned copy. Helpers
 * look up findings and questions by id and read cells and review-sheet rows back out of
 * result.data through readWorkbookPackage. Answers map finding ids to user text; the tests pass
 * correct, malformed and cyclic answers and compare the results against a run without answers.
 */
#include "practice/review_run.h"

#include <gtest/gtest.h>

#include <set>

#include "core/failure.h"
#include "practice/formula_scan.h"
#include "practice/review_sheet.h"
#include "practice_fixture.h"

namespace cuadrix::practice {
namespace {

using namespace testing;

// The tests expect this sentence appended to a question's explanation when its answer is rejected;
// it starts with a space because it follows the original text directly.
const char* const retry = " La respuesta anterior no identifica una referencia válida o produciría un ciclo.";

// Keeps finding order, so comparing two id lists also checks their ordering.
std::vector<std::string> idsOf(const std::vector<WorkbookFinding>& findings) {
    std::vector<std::string> ids;
    for (const auto& f : findings) ids.push_back(f.id);
    return ids;
}

// Returns the first finding with that id, or nullptr so tests can assert absence.
const WorkbookFinding* findingById(const std::vector<WorkbookFinding>& findings, const std::string& id) {
    for (const auto& f : findings)
        if (f.id == id) return &f;
    return nullptr;
}

const ReviewQuestion* questionById(const ReviewResult& result, const std::string& id) {
    for (const auto& q : result.questions)
        if (q.id == id) return &q;
    return nullptr;
}

// The rows of the review sheet, read back from the copy.
std::vector<std::vector<std::string>> reviewSheetRows(const std::string& data) {
    WorkbookPackage package = readWorkbookPackage(data);
    const PracticeSheet* sheet = findReviewSheet(package);
    // A copy without a review sheet yields no rows, which the size checks then reject.
    if (!sheet) return {};
    // One entry per row up to the last used row, so rows without cells stay as empty vectors.
    std::vector<std::vector<std::string>> rows(std::size_t(sheet->cells.lastRow()));
    for (const auto& cell : sheet->cells) {
        const auto [column, row] = parseAddress(cell.address);
        // Addresses are 1-based. Each row grows only to its highest used column, so cells A1, C1
        // and B2 give a first row of three values with an empty middle and a second row of two
        // with an empty first.
        auto& values = rows[std::size_t(row - 1)];
        if (values.size() < std::size_t(column)) values.resize(std::size_t(column));
        values[std::size_t(column - 1)] = cell.value;
    }
    return rows;
}

std::string cellValue(const WorkbookPackage& package, const std::string& sheet, const std::string& address) {
    const PracticeSheet* s = findSheet(package, sheet);
    const CellRecord* cell = s ? s->cells.find(address) : nullptr;
    // A marker value makes a missing sheet or cell show up in the failure message instead of
    // dereferencing null.
    return cell ? cell->value : "<sin celda>";
}

std::optional<std::string> cellFormula(const WorkbookPackage& package, const std::string& sheet, const std::string& address) {
    const PracticeSheet* s = findSheet(package, sheet);
    const CellRecord* cell = s ? s->cells.find(address) : nullptr;
    // Returns nullopt for a missing sheet or cell as well as for a cell without a formula.
    return cell ? cell->formula : std::nullopt;
}

TEST(ReviewPracticeTest, PracticeIsRepairedLinkedAndAsked) {
    const std::string bytes = practiceWorkbook();
    const std::string copy = bytes;
    const ReviewResult result = reviewPractice(bytes, "practica.xlsx");
    // The caller's bytes are compared after the run to show they were left as they were.
    EXPECT_EQ(bytes, copy);

    // Every fault of the audit is seen before anything changes.
    std::set<std::string> codes;
    // Codes come from result.before, the audit of the input as given.
    for (const auto& f : result.before.findings) codes.insert(f.code);
    for (const char* code : {"LOCALIZED_FORMULA", "SELF_SUM", "CIRCULAR_REFERENCE", "BROKEN_REFERENCE", "CACHED_ERROR",
                             "HARDCODED_CHECK", "PERIOD_CONFLICT", "STUDENT_MISSING_LINK"})
        EXPECT_TRUE(codes.contains(code)) << code;
    EXPECT_EQ(result.before.filename, "practica.xlsx");
    EXPECT_EQ(result.before.sheets.size(), 5u);

    // Certain repairs first, in finding order: SUMA becomes SUM, the subtotal stops above itself.
    ASSERT_GE(result.changes.size(), 2u);
    EXPECT_EQ(result.changes[0].id, "LOCALIZED_FORMULA:Diario:D11");
    EXPECT_EQ(result.changes[0].replacement, "SUM(D5:D10)");
    EXPECT_EQ(result.changes[1].id, "SELF_SUM:Diario:E11");
    EXPECT_EQ(result.changes[1].replacement, "SUM(E5:E10)");

    // Then one change and one connection per link written.
    ASSERT_EQ(result.changes.size(), 2 + result.connections.size());
    for (std::size_t i = 0; i < result.connections.size(); ++i) {
        const WorkbookFinding& change = result.changes[i + 2];
        EXPECT_EQ(change.code, "STUDENT_MISSING_LINK");
        EXPECT_EQ(result.connections[i].target, cellKey(change.sheet, change.cell));
        EXPECT_EQ(result.connections[i].description, change.title);
    }
    const WorkbookFinding* bancos = findingById(result.changes, "STUDENT_MISSING_LINK:Esquemas de mayor:A3");
    ASSERT_TRUE(bancos);
    // Bancos appears on journal rows 5 and 10, so its debit side becomes a SUMIF over the account
    // column B5:B10 with the debit column D5:D10.
    EXPECT_EQ(bancos->replacement, "SUMIF('Diario'!$B$5:$B$10,\"Bancos\",'Diario'!$D$5:$D$10)");
    const WorkbookFinding* statement = findingById(result.changes, "STUDENT_MISSING_LINK:Balance general:B7");
    ASSERT_TRUE(statement);
    // B7 sits beside Almacén and takes that account's final debit, F5, from row 5 of the trial
    // balance.
    EXPECT_EQ(statement->replacement, "'Balanza de comprobación'!F5");
    EXPECT_EQ(result.connections.front().source, "Diario!D5:D10");

    // What stays open, and the questions in the order of pending.
    EXPECT_EQ(idsOf(result.pending),
              (std::vector<std::string>{"HARDCODED_CHECK:Diario:D12", "CACHED_ERROR:Balance general:D10",
                                        "BROKEN_REFERENCE:Estado de resultados:B5",
                                        "CACHED_ERROR:Estado de resultados:B5", "PERIOD_CONFLICT:Diario:A1",
                                        "EMPTY_REPORT:Balanza de comprobación:",
                                        "STUDENT_MISSING_LINK:Esquemas de mayor:G3",
                                        "STUDENT_MISSING_LINK:Esquemas de mayor:H3"}));
    // Only the broken reference, the period conflict and the two Caja sides are asked about, in
    // the order they appear in pending.
    ASSERT_EQ(result.questions.size(), 4u);
    const ReviewQuestion& broken = result.questions[0];
    EXPECT_EQ(broken.id, "BROKEN_REFERENCE:Estado de resultados:B5");
    EXPECT_EQ(broken.title, "¿Cuál es la fuente de Estado de resultados!B5?");
    EXPECT_EQ(broken.explanation,
              "La fórmula contiene una referencia eliminada. Indicar la cuenta o celda original; no se puede "
              "reconstruir solo a partir de #REF!.");
    EXPECT_EQ(broken.placeholder, "Diario!D8 o 'Balanza de comprobación'!D6:D10");
    const ReviewQuestion& period = result.questions[1];
    EXPECT_EQ(period.id, "PERIOD_CONFLICT:Diario:A1");
    EXPECT_EQ(period.title, "Confirma el ejercicio del encabezado Diario!A1");
    EXPECT_EQ(period.explanation,
              "Indica el año correcto. Solo se actualizarán encabezados con mes y año en las primeras ocho filas; las "
              "fechas de las operaciones se conservan.");
    EXPECT_EQ(period.placeholder, "2026");
    EXPECT_EQ(result.questions[2].id, "STUDENT_MISSING_LINK:Esquemas de mayor:G3");
    EXPECT_EQ(result.questions[3].id, "STUDENT_MISSING_LINK:Esquemas de mayor:H3");

    // The copy holds the formulas, asks for recalculation and explains itself.
    const WorkbookPackage reviewed = readWorkbookPackage(result.data);
    EXPECT_EQ(cellFormula(reviewed, "Diario", "E11"), "SUM(E5:E10)");
    EXPECT_EQ(cellFormula(reviewed, "Balance general", "B7"), "'Balanza de comprobación'!F5");
    // The workbook part must request a full recalculation on load; rewritten formulas such as D11
    // are written without a cached value.
    EXPECT_NE(reviewed.files.find("xl/workbook.xml")->find("fullCalcOnLoad=\"1\""), std::string::npos);
    const auto rows = reviewSheetRows(result.data);
    // One header row, one row per change, one per pending finding and a closing information row.
    ASSERT_EQ(rows.size(), 1 + result.changes.size() + result.pending.size() + 1);
    EXPECT_EQ(rows[0], reviewHeaderRow());
    EXPECT_EQ(rows[1], (std::vector<std::string>{"Conectado / corregido", "Diario", "D11",
                                                 "La función SUMA está guardada con nombre localizado dentro del archivo.",
                                                 "SUMA(D5:D10)", "SUM(D5:D10)",
                                                 "Fórmula en el libro original; requiere recálculo en Excel"}));
    // Pending rows start right after the change rows.
    const auto& firstPending = rows[1 + result.changes.size()];
    EXPECT_EQ(firstPending, (std::vector<std::string>{"Pendiente", "Diario", "D12",
                                                      "Una comprobación está escrita como cero, sin fórmula.", "",
                                                      "Comparar de forma independiente los totales que esta comprobación "
                                                      "debe verificar.",
                                                      "No certificado"}));
    EXPECT_EQ(rows.back(), (std::vector<std::string>{"Información", "", "", "Se conservan hojas, datos capturados y "
                                                     "componentes del archivo.", "", "",
                                                     "Las coincidencias de totales no certifican cobertura ni exactitud "
                                                     "integral."}));
    // The review sheet is not audited as part of the practice.
    EXPECT_EQ(result.after.sheets.size(), 5u);
}

TEST(ReviewPracticeTest, UntouchedPartsAreByteIdentical) {
    // Building the parts directly keeps the original contents at hand for a byte comparison with
    // the entries of the copy.
    const Parts original = workbookParts(practiceSheets(), "<calcPr calcId=\"171027\"/>", practiceExtraParts());
    const ReviewResult result = reviewPractice(makeZip(original), "practica.xlsx");
    const Parts reviewed = readZip(result.data);
    // Sheets the run edited, the three parts that register the review sheet, and the new sheet.
    const std::set<std::string> edited = {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml",
                                          "xl/worksheets/sheet3.xml", "xl/worksheets/sheet4.xml",
                                          "xl/workbook.xml",          "xl/_rels/workbook.xml.rels",
                                          "[Content_Types].xml"};
    // The copy has exactly one more entry and keeps every original entry at its original index.
    ASSERT_EQ(reviewed.size(), original.size() + 1);
    for (std::size_t i = 0; i < original.size(); ++i) {
        EXPECT_EQ(reviewed[i].first, original[i].first);
        // sheet5, Estado de resultados, is not in the edited set: without answers its broken
        // reference is only reported, so its part must come back unchanged, as must the extras.
        if (!edited.contains(original[i].first)) {
            EXPECT_EQ(reviewed[i].second, original[i].second) << original[i].first;
        }
    }
    // The review sheet is appended last, as the sixth worksheet part.
    EXPECT_EQ(reviewed.back().first, "xl/worksheets/sheet6_cuadrix.xml");
    // Inside an edited sheet, cells the run did not touch keep their bytes.
    const std::string& diario = partOf(reviewed, "xl/worksheets/sheet1.xml");
    // D7 was not touched, so its formula and cached value keep their exact bytes.
    EXPECT_NE(diario.find("<c r=\"D7\"><f>SUM(C8:C9)</f><v>5000</v></c>"), std::string::npos);
    // The rewritten D11 has its new formula text and no cached <v> element.
    EXPECT_NE(diario.find("<c r=\"D11\"><f>SUM(D5:D10)</f></c>"), std::string::npos);
}

TEST(ReviewPracticeTest, AnswersAreAppliedOrAskedAgain) {
    // Answers are keyed by finding id; the range answer carries surrounding spaces to show they
    // are ignored.
    const Answers answers = {
        {"STUDENT_MISSING_LINK:Esquemas de mayor:G3", " Diario!C8:C9 "},
        {"BROKEN_REFERENCE:Estado de resultados:B5", "Diario!E6"},
        {"PERIOD_CONFLICT:Diario:A1", "2026"},
    };
    const ReviewResult result = reviewPractice(practiceWorkbook(), "practica.xlsx", answers);

    const WorkbookFinding* range = findingById(result.changes, "STUDENT_MISSING_LINK:Esquemas de mayor:G3");
    ASSERT_TRUE(range);
    // A range answer becomes a SUM over the range, with the sheet name quoted.
    EXPECT_EQ(range->replacement, "SUM('Diario'!C8:C9)");
    const WorkbookFinding* cell = findingById(result.changes, "BROKEN_REFERENCE:Estado de resultados:B5");
    ASSERT_TRUE(cell);
    // The cell answer replaces the #REF! inside the existing SUM, keeping the formula text around
    // it.
    EXPECT_EQ(cell->replacement, "SUM('Diario'!E6)");
    EXPECT_EQ(cell->original, "SUM(#REF!)");
    // The id of a year change appends the changed sheet and cell to the conflict id, so one answer
    // can yield one change per rewritten header.
    const WorkbookFinding* year = findingById(result.changes, "PERIOD_CONFLICT:Diario:A1:Diario:A1");
    ASSERT_TRUE(year);
    EXPECT_EQ(year->original, "Libro diario de enero 2025");
    EXPECT_EQ(year->replacement, "Libro diario de enero 2026");
    EXPECT_TRUE(year->repairable);

    // Both answered references must produce a connection, and a range answer and a validated cell
    // answer each get their own description.
    bool fromRange = false, fromCell = false;
    for (const auto& c : result.connections) {
        if (c.target == "Esquemas de mayor!G3") {
            fromRange = true;
            EXPECT_EQ(c.source, "Diario!C8:C9");
            EXPECT_EQ(c.description, "Fuente indicada por el usuario.");
        }
        if (c.target == "Estado de resultados!B5") {
            fromCell = true;
            EXPECT_EQ(c.source, "Diario!E6");
            EXPECT_EQ(c.description, "Referencia indicada por el usuario y validada dentro de este libro.");
        }
    }
    EXPECT_TRUE(fromRange && fromCell);

    // Answered questions are gone.
    EXPECT_FALSE(questionById(result, "STUDENT_MISSING_LINK:Esquemas de mayor:G3"));
    EXPECT_FALSE(questionById(result, "BROKEN_REFERENCE:Estado de resultados:B5"));
    EXPECT_FALSE(questionById(result, "PERIOD_CONFLICT:Diario:A1"));

    // Only the header changed year; the operation's description keeps its own.
    const WorkbookPackage reviewed = readWorkbookPackage(result.data);
    // A1 is rewritten as an inline string with xml:space="preserve", while F7, an operation
    // description in the same month, keeps 2025.
    EXPECT_EQ(cellValue(reviewed, "Diario", "A1"), "Libro diario de enero 2026");
    EXPECT_EQ(cellValue(reviewed, "Diario", "F7"), "Compra de enero 2025");
    EXPECT_NE(findSheet(reviewed, "Diario")->xml.find("<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">Libro "
                                                      "diario de enero 2026</t></is></c>"),
              std::string::npos);
    EXPECT_EQ(cellFormula(reviewed, "Esquemas de mayor", "G3"), "SUM('Diario'!C8:C9)");
}

TEST(ReviewPracticeTest, WrongAnswersKeepTheirQuestion) {
    // Each answer is wrong in a different way: a sheet that does not exist, a reference that would
    // form a cycle, and a year written in words.
    const Answers answers = {
        {"STUDENT_MISSING_LINK:Esquemas de mayor:G3", "Hoja inexistente!A1"},
        // The cell itself: a cycle.
        {"BROKEN_REFERENCE:Estado de resultados:B5", "'Estado de resultados'!B5"},
        {"PERIOD_CONFLICT:Diario:A1", "dos mil veintiséis"},
    };
    const std::string bytes = practiceWorkbook();
    const ReviewResult plain = reviewPractice(bytes, "practica.xlsx");
    const ReviewResult result = reviewPractice(bytes, "practica.xlsx", answers);
    // Rejected answers change nothing: the changes and the question order equal those of a run
    // without answers.
    EXPECT_EQ(idsOf(result.changes), idsOf(plain.changes));
    ASSERT_EQ(result.questions.size(), plain.questions.size());
    for (std::size_t i = 0; i < plain.questions.size(); ++i) {
        const ReviewQuestion& asked = result.questions[i];
        EXPECT_EQ(asked.id, plain.questions[i].id);
        // Only the two rejected references get the retry sentence; the year question and H3 keep
        // their original explanation.
        const bool withSentence = asked.id.starts_with("STUDENT_MISSING_LINK:Esquemas de mayor:G3") ||
                                  asked.id.starts_with("BROKEN_REFERENCE");
        EXPECT_EQ(asked.explanation, plain.questions[i].explanation + (withSentence ? retry : "")) << asked.id;
    }
    // The review sheet is still added to the copy.
    EXPECT_EQ(readWorkbookPackage(result.data).sheets.size(), 6u);
}

TEST(ReviewPracticeTest, YearAnswersChangeOnlyHeaders) {
    // The title sits on row 2 of a statement; the journal mentions the same month in an operation.
    const auto book = [](const std::string& title) {
        return workbookBytes(
            {sheet("Diario", {text("A1", "Diario"), text("B3", "Cuenta"), text("C3", "Debe"), text("D3", "Haber"),
                              text("A4", "Compra de enero 2025"), text("B4", "Bancos"), number("C4", "10"),
                              text("A9", "Notas de enero 2025")}),
             sheet("Balance general", {text("A2", title), text("A3", "Cifras de enero 2026")})});
    };
    // The conflict sits on A4, a journal operation row, so the answer is keyed to that id even
    // though only header cells change.
    const std::string conflictId = "PERIOD_CONFLICT:Diario:A4";
    struct Case {
        const char* what;
        std::string title;
        std::string answer;
        std::string expectedTitle;
        bool asked;  // the question is there after the run
    };
    // Only the first case rewrites the title: 1899 and 26 are not taken as the year, and a title
    // that already names 2026 needs no change.
    const std::vector<Case> cases = {
        {"title moves to the answer", "Estados financieros al 31 de enero 2025", "2026",
         "Estados financieros al 31 de enero 2026", false},
        {"answer too old", "Estados financieros al 31 de enero 2025", "1899", "Estados financieros al 31 de enero 2025",
         false},
        {"not a year", "Estados financieros al 31 de enero 2025", "26", "Estados financieros al 31 de enero 2025", false},
        {"already the answer", "Estados financieros al 31 de enero 2026", "2026", "Estados financieros al 31 de enero 2026",
         false},
    };
    for (const auto& c : cases) {
        const ReviewResult result = reviewPractice(book(c.title), "b.xlsx", {{conflictId, c.answer}});
        const WorkbookPackage reviewed = readWorkbookPackage(result.data);
        EXPECT_EQ(cellValue(reviewed, "Balance general", "A2"), c.expectedTitle) << c.what;
        EXPECT_EQ(cellValue(reviewed, "Diario", "A4"), "Compra de enero 2025") << c.what;
        EXPECT_EQ(cellValue(reviewed, "Diario", "A9"), "Notas de enero 2025") << c.what;
        const bool changed = c.expectedTitle != c.title;
        // The change id is the conflict id followed by Balance general:A2, and it exists only when
        // the title changed.
        EXPECT_EQ(findingById(result.changes, conflictId + ":Balance general:A2") != nullptr, changed) << c.what;
        EXPECT_EQ(result.changes.size(), changed ? 1u : 0u) << c.what;
        // The conflict sits in an operation row: it stays pending but is never asked about.
        EXPECT_TRUE(findingById(result.pending, conflictId)) << c.what;
        EXPECT_FALSE(questionById(result, conflictId)) << c.what;
    }
}

TEST(ReviewPracticeTest, HeaderCells) {
    const WorkbookPackage package = openBook(
        {sheet("Diario", {text("A1", "Enero 2026"), text("A2", "Enero 2026"), number("B2", "5"),
                          formula("A3", "\"Enero 2026\""), text("A5", "Cuenta"), text("B5", "Debe"), text("C5", "Haber"),
                          text("A6", "Enero 2026"), text("A9", "Enero 2026")}),
         sheet("Otra", {text("A8", "Enero 2026"), text("A9", "Enero 2026")})});
    // The Cuenta, Debe and Haber row 5 of Diario makes the one journal block; Otra has none.
    const auto blocks = findJournalBlocks(package);
    ASSERT_EQ(blocks.size(), 1u);
    struct Case {
        const char* sheet;
        const char* cell;
        bool header;
    };
    // Otra has no journal table, so its A8 and A9 differ only by row, matching the eight-row limit
    // stated in the period question.
    for (const Case& c : std::vector<Case>{{"Diario", "A1", true},
                                           {"Diario", "A2", false},  // an amount on the same row
                                           {"Diario", "A3", false},  // a formula
                                           {"Diario", "A5", true},   // the table's own header row
                                           {"Diario", "A6", false},  // inside the table
                                           {"Otra", "A8", true},
                                           {"Otra", "A9", false}}) {
        const PracticeSheet* sheet = findSheet(package, c.sheet);
        EXPECT_EQ(isHeaderCell(*sheet, *sheet->cells.find(c.cell), blocks), c.header) << c.sheet << "!" << c.cell;
    }
}

TEST(ReviewPracticeTest, ReviewSheetIsAddedAppendedOrLeftAlone) {
    // clean gives the review nothing to change, while the SUMA on B3 of faulty gives one certain
    // repair.
    const std::vector<Cell> clean = {text("A1", "Notas"), number("B2", "5")};
    const std::vector<Cell> faulty = {number("B2", "5"), formula("B3", "SUMA(B2)", "5")};
    // These are the rows of an earlier review: the header and one information row.
    const std::vector<std::vector<std::string>> earlier = {reviewHeaderRow(), {"Información", "", "", "Antes"}};
    const auto withSheet = [&](const std::vector<Cell>& cells, const std::string& reviewName) {
        std::vector<Cell> rows;
        for (std::size_t r = 0; r < earlier.size(); ++r)
            for (std::size_t c = 0; c < earlier[r].size(); ++c)
                rows.push_back(text(columnLetters(int(c) + 1) + std::to_string(r + 1), earlier[r][c]));
        return workbookBytes({sheet("Hoja1", cells), sheet(reviewName, rows)});
    };

    // Nothing to change and no review sheet: header, the pending rows and the closing row.
    const ReviewResult fresh = reviewPractice(workbookBytes({sheet("Hoja1", clean)}), "a.xlsx");
    EXPECT_TRUE(fresh.changes.empty());
    // Even with nothing to change, the review writes a header, one row per pending finding and a
    // closing row.
    EXPECT_EQ(reviewSheetRows(fresh.data).size(), 2 + fresh.pending.size());

    // A review sheet already there and nothing to change: its part stays as it was.
    const std::string reviewedBefore = withSheet(clean, "Revisión Cuadrix");
    const ReviewResult again = reviewPractice(reviewedBefore, "a.xlsx");
    EXPECT_TRUE(again.changes.empty());
    EXPECT_EQ(partOf(readZip(again.data), "xl/worksheets/sheet2.xml"),
              partOf(readZip(reviewedBefore), "xl/worksheets/sheet2.xml"));

    // A sheet named Cambios takes the new rows after its own, starting with the header again.
    const ReviewResult appended = reviewPractice(withSheet(faulty, "Cambios"), "a.xlsx");
    ASSERT_FALSE(appended.changes.empty());
    const WorkbookPackage package = readWorkbookPackage(appended.data);
    EXPECT_EQ(package.sheets.size(), 2u);
    // No new sheet part is written when rows are appended.
    EXPECT_FALSE(package.files.contains("xl/worksheets/sheet3_cuadrix.xml"));
    const auto rows = reviewSheetRows(appended.data);
    ASSERT_EQ(rows.size(), earlier.size() + 1 + appended.changes.size() + appended.pending.size() + 1);
    EXPECT_EQ(rows[1][3], "Antes");
    EXPECT_EQ(rows[2], reviewHeaderRow());
    EXPECT_EQ(rows[3][0], "Conectado / corregido");
    // Column F of a change row holds the replacement formula.
    EXPECT_EQ(rows[3][5], "SUM(B2)");
}

TEST(RepairWorkbookTest, CertainRepairsOnlyWithTheShortSheet) {
    const std::string bytes = practiceWorkbook();
    // Applies only the two certain repairs and writes the shorter review sheet.
    const RepairResult result = repairWorkbook(bytes, "practica.xlsx");
    EXPECT_EQ(idsOf(result.changes), (std::vector<std::string>{"LOCALIZED_FORMULA:Diario:D11", "SELF_SUM:Diario:E11"}));
    EXPECT_EQ(result.changes[1].replacement, "SUM(E5:E10)");
    // No links are proposed here: the missing links are not even findings.
    for (const auto& f : result.pending) EXPECT_FALSE(f.code.starts_with("STUDENT_")) << f.id;
    // With E11 no longer summing itself, the audit of the repaired copy has no cycle at E11.
    EXPECT_FALSE(findingById(result.after.findings, "CIRCULAR_REFERENCE:Diario:E11"));

    const auto rows = reviewSheetRows(result.data);
    // Header, the two repairs, the pending rows and the closing row.
    ASSERT_EQ(rows.size(), 1 + 2 + result.pending.size() + 1);
    EXPECT_EQ(rows[1], (std::vector<std::string>{"Corregido", "Diario", "D11",
                                                 "La función SUMA está guardada con nombre localizado dentro del archivo.",
                                                 "SUMA(D5:D10)", "SUM(D5:D10)", "Requiere recálculo nativo"}));
    EXPECT_EQ(rows[3][0], "Pendiente");
    EXPECT_EQ(rows.back(), (std::vector<std::string>{"Información", "", "",
                                                     "Se conserva el libro original; esta copia tiene reparaciones "
                                                     "verificables.",
                                                     "", "", "El recálculo nativo y la auditoría integral no se han "
                                                     "certificado."}));

    // Repairing the copy again replaces its review sheet instead of adding a second one.
    const RepairResult second = repairWorkbook(result.data, "practica.xlsx");
    EXPECT_TRUE(second.changes.empty());
    const WorkbookPackage package = readWorkbookPackage(second.data);
    EXPECT_EQ(package.sheets.size(), 6u);
    EXPECT_EQ(reviewSheetRows(second.data).size(), 1 + second.pending.size() + 1);
}

TEST(ReviewPracticeTest, BadInputEndsInItsTextOrAFinding) {
    // Failures of the package reach the caller unchanged; the caller's bytes stay as they were.
    Parts noWorkbook = workbookParts({sheet("Diario", {})});
    // Index 1 is xl/workbook.xml in the order workbookParts produces, so this drops the workbook
    // part.
    noWorkbook.erase(noWorkbook.begin() + 1);
    for (const auto& [bytes, text] : std::vector<std::pair<std::string, std::string>>{
             {"esto no es un libro", "Se requiere un libro .xlsx/.xlsm válido, sin contraseña."},
             {makeZip(noWorkbook), "Se requiere un libro .xlsx/.xlsm válido, sin contraseña."},
             {workbookBytes({{"Diario", "", "../../fuera.xml"}}), "La ruta de una hoja queda fuera del libro."}}) {
        const std::string copy = bytes;
        // Both entry points must throw the same text for each input.
        for (int repair = 0; repair < 2; ++repair) {
            try {
                if (repair) repairWorkbook(bytes, "x.xlsx");
                else reviewPractice(bytes, "x.xlsx");
                // Reached only when no Failure was thrown.
                ADD_FAILURE() << text;
            } catch (const core::Failure& failure) {
                EXPECT_EQ(failure.what(), text);
            }
        }
        EXPECT_EQ(bytes, copy);
    }

    // A formula of a million characters and a million empty cells are reviewed like any other.
    std::string huge = "SUM(A1";
    while (huge.size() < 1'000'000) huge += "+A1";
    huge += ")+#REF!";
    const ReviewResult longFormula =
        reviewPractice(workbookBytes({sheet("Hoja1", {number("A1", "1"), formula("B1", huge, "#REF!")})}), "f.xlsx");
    EXPECT_TRUE(findingById(longFormula.pending, "BROKEN_REFERENCE:Hoja1:B1"));
    EXPECT_TRUE(findingById(longFormula.pending, "CACHED_ERROR:Hoja1:B1"));

    std::string empty;
    empty.reserve(20'000'000);
    // A thousand rows of a thousand empty cells make a million elements with no value; reserve
    // allocates space for the string up front.
    for (int row = 1; row <= 1000; ++row) {
        empty += "<row r=\"" + std::to_string(row) + "\">";
        for (int column = 1; column <= 1000; ++column) empty += "<c r=\"" + columnLetters(column) + std::to_string(row) + "\"/>";
        empty += "</row>";
    }
    const ReviewResult emptyCells = reviewPractice(workbookBytes({{"Vacía", empty, ""}}), "v.xlsx");
    EXPECT_TRUE(emptyCells.changes.empty());
    // Cells without a value do not count as populated.
    EXPECT_EQ(emptyCells.before.sheets.at(0).populated, 0);
    // Even with nothing to change, the copy gets a review sheet.
    EXPECT_FALSE(reviewSheetRows(emptyCells.data).empty());
}

}  // namespace
}  // namespace cuadrix::practice
