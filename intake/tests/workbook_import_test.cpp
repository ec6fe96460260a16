// Workbooks brought in as evidence: assembled part by part, written by our own exporter, and
// converted by LibreOffice from CSV (tests/data/*.xlsx, made with
// `soffice --headless --infilter="CSV:44,34,76,1" --convert-to xlsx` from the CSV files beside them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/ledger.h"
#include "core/lifecycle.h"
#include "intake/findings.h"
#include "intake/import_file.h"
#include "intake/tests/intake_fixture.h"
#include "practice/tests/package_fixture.h"
#include "workbook/xlsx_writer.h"

using namespace cuadrix::intake;
using namespace cuadrix::intake::testing;
namespace f = cuadrix::intake::finding;
namespace px = cuadrix::practice::testing;
using cuadrix::core::Failure;

namespace {

// Loads a checked-in workbook from intake/tests/data under CUADRIX_SOURCE_DIR, so the tests do not
// depend on the directory they run from.
std::string dataFile(const std::string& name) {
    return readFile(std::filesystem::path(CUADRIX_SOURCE_DIR) / "intake" / "tests" / "data" / name);
}

// Numbers as number cells, anything else as inline text.
px::Cell cell(const std::string& address, const std::string& value) {
    // A value counts as numeric when it is non-empty and made only of digits, dots and minus
    // signs. "46023" and even "2026-01-15" become number cells, while "$1,000.00", "1,160.02" and
    // "31/02/2026" stay text, so both kinds of cell reach the reader.
    bool numeric = !value.empty() && value.find_first_not_of("0123456789.-") == std::string::npos;
    return numeric ? px::number(address, value) : px::text(address, value);
}

using Row = std::vector<std::pair<std::string, std::string>>;  // column letters → value

// Stacks the rows from firstRow down, each value at its column letters plus its row. With firstRow
// 2, the third row's "G" value lands in G4.
px::SheetContent sheetOfRows(const std::string& name, int firstRow, const std::vector<Row>& rows) {
    std::vector<px::Cell> cells;
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (const auto& [column, value] : rows[i]) cells.push_back(cell(column + std::to_string(firstRow + int(i)), value));
    return px::sheet(name, cells);
}

// The operation without the parts that change from run to run.
Json withoutId(Json operation) {
    // Drops the id, which each import generates anew, so the other fields can be compared whole
    // against a fixed expectation.
    operation.erase("id");
    return operation;
}

// Takes one field from each item, with "" where the item lacks it, so lists with optional fields
// such as productId compare position by position.
std::vector<std::string> texts(const Json& list, const char* key) {
    std::vector<std::string> out;
    for (const Json& item : list) out.push_back(item.value(key, ""));
    return out;
}

class WorkbookImport : public ::testing::Test {
protected:
    ClockScope clock;
    // The project each import is checked against; tests add operations to it or replace it before
    // calling import.
    Json project = projectWithRfc("KIJ0906199R1");

    // Sends the bytes under a file name through importFile, the same entry point an upload takes.
    Json import(const std::string& bytes, const std::string& name = "practica.xlsx") {
        return importFile(FileInput{name, "", bytes}, project);
    }
    // The id of the first document in the result. Proposed operations, entries and issues are
    // expected to cite it.
    static std::string sourceOf(const Json& result) { return result["documents"][0]["id"]; }
    // Returns the message of a Failure thrown by run, or "" when run returns normally. Any other
    // exception escapes and fails the test.
    static std::string failureOf(const std::function<void()>& run) {
        try {
            run();
        } catch (const Failure& failure) {
            return failure.what();
        }
        return "";
    }
};

// ---- exercise sheets ----

TEST_F(WorkbookImport, ExerciseRowsBecomeSalesAndExpensesOrArePending) {
    // An operation already holding this folio. The sheet row whose folio differs only in case must
    // be dropped without an issue.
    project["operations"].push_back({{"id", "previa"}, {"invoiceId", "FOLIO-YA-CAPTURADO"}});
    // "Ingresos": A date, E folio, G description, H quantity, J base, K VAT, L total, M/N terms.
    const std::vector<Row> ingresos = {
        {{"A", "2026-01-15"}, {"E", "abc-123"}, {"G", "Venta de mercancía"}, {"H", "3"}, {"J", "1000"}, {"K", "160"},
         {"L", "1160"}, {"M", "Contado"}},
        {{"A", "2026-01-15"}, {"G", "Total que no cuadra"}, {"J", "1000"}, {"K", "160"}, {"L", "1170"}},  // pending
        {{"A", "2026-01-15"}, {"G", "IVA mixto"}, {"J", "1000"}, {"K", "120"}, {"L", "1120"}},            // pending
        {{"A", "2026-01-15"}, {"J", "1000"}, {"K", "160"}, {"L", "1160"}},                                // no description
        {{"A", "2026-01-15"}, {"G", "Base cero"}, {"J", "0"}, {"K", "0"}, {"L", "0"}},                    // pending
        {{"A", "46023"}, {"G", "Cemento gris 25kg"}, {"J", "500"}, {"K", "0"}, {"L", "500"}, {"M", "Efectivo"}},
        {{"A", "31/02/2026"}, {"G", "Fecha imposible"}, {"J", "1000"}, {"K", "160"}, {"L", "1160"}},      // pending
        {{"A", "2026-01-16"}, {"E", "folio-ya-capturado"}, {"G", "Ya en el proyecto"}, {"J", "1000"}, {"K", "160"},
         {"L", "1160"}},
        {{"A", "16/01/2026"}, {"G", "Cemento 50 kg"}, {"J", "1000"}, {"K", "80"}, {"L", "1080"}, {"M", "Contado"},
         {"N", "PPD"}},
        {{"A", "17/01"}, {"G", "Cemento blanco"}, {"J", "$1,000.00"}, {"K", "160"}, {"L", "1,160.02"}, {"M", "Crédito"}},
    };
    // "Gastos": A date, D description, G base, H subtracted, J VAT, K total, L/N terms.
    const std::vector<Row> gastos = {
        {{"A", "2026-01-10"}, {"D", "Papelería con descuento"}, {"G", "1000"}, {"H", "100"}, {"J", "144"},
         {"K", "1044"}, {"L", "Transferencia"}},
        {{"A", "2026-01-11"}, {"D", "Gasolina"}, {"G", "500"}, {"H", "sin descuento"}, {"J", "80"}, {"K", "580"},
         {"L", "cash"}},
        {{"A", "2026-01-12"}, {"D", "Cemento para reparación 25"}, {"G", "100"}, {"J", "16"}, {"K", "116"}},
        {{"A", "2026-01-13"}, {"D", "Descuento mayor que la base"}, {"G", "1000"}, {"H", "1200"}, {"J", "0"},
         {"K", "-200"}},                                                                                  // pending
        {{"A", "2026-01-14"}, {"D", "Tasa de 10 %"}, {"G", "1000"}, {"J", "100"}, {"K", "1100"}},         // pending
    };
    // The sheet name with capitals and a trailing space still selects the sales columns, and the
    // pending issue's title keeps the name as written.
    Json result = import(px::workbookBytes({sheetOfRows("INGRESOS ", 2, ingresos), sheetOfRows("Gastos", 2, gastos)}));
    const std::string source = sourceOf(result);
    const Json sources = Json::array({source});

    // Sales trace: four rows are pending (1170 misses 1000 + 160 by 10, 120/1000 is no known rate,
    // base 0, and 31 February), one has no description and is ignored, and one repeats a captured
    // folio. The last row passes because "$1,000.00" + 160 is off from "1,160.02" by exactly the
    // allowed 0.02. "Contado" alone gives bank, and with "PPD" beside it gives credit.
    const std::vector<Json> expected = {
        {{"date", "2026-01-15"}, {"type", "sale"}, {"description", "Venta de mercancía"}, {"amount", "1000.00"},
         {"vatRate", "0.16"}, {"paymentMethod", "bank"}, {"quantity", "3"}, {"invoiceId", "ABC-123"},
         {"sourceIds", sources}, {"confirmed", false}, {"taxDeductible", false}},
        {{"date", "2026-01-01"}, {"type", "sale"}, {"description", "Cemento gris 25kg"}, {"amount", "500.00"},
         {"vatRate", "0"}, {"paymentMethod", "cash"}, {"productId", "CEMENTO_25KG"}, {"sourceIds", sources},
         {"confirmed", false}, {"taxDeductible", false}},
        {{"date", "2026-01-16"}, {"type", "sale"}, {"description", "Cemento 50 kg"}, {"amount", "1000.00"},
         {"vatRate", "0.08"}, {"paymentMethod", "credit"}, {"productId", "CEMENTO_50KG"}, {"sourceIds", sources},
         {"confirmed", false}, {"taxDeductible", false}},
        {{"date", "2026-01-17"}, {"type", "sale"}, {"description", "Cemento blanco"}, {"amount", "1000.00"},
         {"vatRate", "0.16"}, {"paymentMethod", "credit"}, {"sourceIds", sources}, {"confirmed", false},
         {"taxDeductible", false}},
        {{"date", "2026-01-10"}, {"type", "expense"}, {"description", "Papelería con descuento"}, {"amount", "900.00"},
         {"vatRate", "0.16"}, {"paymentMethod", "bank"}, {"sourceIds", sources}, {"confirmed", false},
         {"taxDeductible", false}},
        {{"date", "2026-01-11"}, {"type", "expense"}, {"description", "Gasolina"}, {"amount", "500.00"},
         {"vatRate", "0.16"}, {"paymentMethod", "cash"}, {"sourceIds", sources}, {"confirmed", false},
         {"taxDeductible", false}},
        {{"date", "2026-01-12"}, {"type", "expense"}, {"description", "Cemento para reparación 25"},
         {"amount", "100.00"}, {"vatRate", "0.16"}, {"paymentMethod", "bank"}, {"sourceIds", sources},
         {"confirmed", false}, {"taxDeductible", false}},
    };
    // Expense trace: 1000 less the 100 deduction leaves 900, and 144/900 is 0.16. "sin descuento"
    // is no amount, so 500 stays. The cement expense gets no productId because only the sales
    // sheet looks for products. The 1200 deduction and the 10 % rate are the two pending rows.
    ASSERT_EQ(result["operations"].size(), expected.size()) << result["operations"].dump(1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(withoutId(result["operations"][i]), expected[i]) << i;
        // Generated ids are 36 characters long.
        EXPECT_EQ(result["operations"][i]["id"].get<std::string>().size(), 36u);
    }

    // One pending issue per exercise sheet, in sheet order, then the mapping summary. This
    // assembled workbook raises no audit findings.
    EXPECT_EQ(codesOf(result["issues"]),
              (std::vector<std::string>{f::SOURCE_ROWS_PENDING, f::SOURCE_ROWS_PENDING, f::WORKBOOK_MAPPING}));
    const Json& ingresosPending = result["issues"][0];
    EXPECT_EQ(ingresosPending["title"], "INGRESOS : registros que requieren captura");
    EXPECT_EQ(ingresosPending["detail"],
              "4 conceptos no tienen base/impuesto/total inequívocos o contienen impuestos mixtos. Se conserva su "
              "texto sin convertirlos en ceros.");
    EXPECT_EQ(ingresosPending["suggestion"], "Completa o desglosa cada operación con las instrucciones del ejercicio.");
    EXPECT_EQ(ingresosPending["severity"], "warning");
    EXPECT_EQ(ingresosPending["sourceId"], source);
    EXPECT_EQ(result["issues"][1]["title"], "Gastos: registros que requieren captura");
    // Two pending expense rows: the deduction larger than the base, and the 10 % rate.
    EXPECT_EQ(result["issues"][1]["detail"].get<std::string>().substr(0, 13), "2 conceptos n");
    const Json& mapping = result["issues"][2];
    EXPECT_EQ(mapping["title"], "Libro recibido y revisado");
    // Only proposed operations are counted: four sales and three expenses.
    EXPECT_EQ(mapping["detail"], "7 operaciones propuestas; requieren confirmación.");
    EXPECT_EQ(mapping["severity"], "info");
    EXPECT_EQ(mapping["suggestion"],
              "Revisa la copia reparada y confirma los datos mediante captura o el chat. No se usará una respuesta "
              "posiblemente equivocada como enunciado.");
}

TEST_F(WorkbookImport, SerialDatesFollowTheWorkbookDateSystem) {
    const std::vector<Row> row = {{{"A", "45000"}, {"G", "Venta"}, {"J", "100"}, {"K", "16"}, {"L", "116"}}};
    // The same serial gives dates 1462 days apart, depending on whether workbookPr selects the
    // 1904 date system.
    for (const auto& [tail, date] : {std::pair{"", "2023-03-15"}, std::pair{"<workbookPr date1904=\"TRUE\"/>", "2027-03-16"}}) {
        Json result = import(px::workbookBytes({sheetOfRows("Ingresos", 2, row)}, tail));
        ASSERT_EQ(result["operations"].size(), 1u) << tail;
        EXPECT_EQ(result["operations"][0]["date"], date) << tail;
    }
}

TEST_F(WorkbookImport, LibreOfficeConversionsOfExerciseSheets) {
    Json ingresos = import(dataFile("Ingresos.xlsx"), "Ingresos.xlsx");
    const Json& sales = ingresos["operations"];
    // The converted sales sheet yields three sales and one pending row; the third sale has neither
    // product nor folio, so those read as "".
    ASSERT_EQ(sales.size(), 3u) << sales.dump(1);
    // Dates are stored as serial numbers, texts as shared strings.
    EXPECT_EQ(texts(sales, "date"), (std::vector<std::string>{"2026-01-15", "2026-01-20", "2026-01-22"}));
    EXPECT_EQ(texts(sales, "amount"), (std::vector<std::string>{"5000.00", "2500.00", "1000.00"}));
    EXPECT_EQ(texts(sales, "vatRate"), (std::vector<std::string>{"0.16", "0.16", "0.08"}));
    EXPECT_EQ(texts(sales, "paymentMethod"), (std::vector<std::string>{"bank", "cash", "credit"}));
    EXPECT_EQ(texts(sales, "productId"), (std::vector<std::string>{"CEMENTO_25KG", "CEMENTO_50KG", ""}));
    EXPECT_EQ(texts(sales, "quantity"), (std::vector<std::string>{"40", "10", "1"}));
    EXPECT_EQ(texts(sales, "invoiceId"),
              (std::vector<std::string>{"AAAAAAAA-1111-4222-8333-444444444444", "BBBBBBBB-1111-4222-8333-444444444444", ""}));
    EXPECT_EQ(codesOf(ingresos["issues"]), (std::vector<std::string>{f::SOURCE_ROWS_PENDING, f::WORKBOOK_MAPPING}));
    // The count is never made singular: one pending row still reads "1 conceptos".
    EXPECT_EQ(ingresos["issues"][0]["detail"].get<std::string>().substr(0, 12), "1 conceptos ");

    Json gastos = import(dataFile("Gastos.xlsx"), "Gastos.xlsx");
    EXPECT_EQ(texts(gastos["operations"], "amount"), (std::vector<std::string>{"900.00", "500.00"}));
    EXPECT_EQ(texts(gastos["operations"], "paymentMethod"), (std::vector<std::string>{"bank", "cash"}));
    EXPECT_EQ(codesOf(gastos["issues"]), (std::vector<std::string>{f::SOURCE_ROWS_PENDING, f::WORKBOOK_MAPPING}));
}

// ---- exported operations and journal ----

TEST_F(WorkbookImport, ExportedOperationsReadFromALibreOfficeSheet) {
    // Makes the file's lo-op-2 collide with a project operation, so it is reported instead of
    // proposed.
    project["operations"].push_back({{"id", "lo-op-2"}});
    Json result = import(dataFile("Operaciones.xlsx"), "Operaciones.xlsx");
    const std::string source = sourceOf(result);
    const Json& operations = result["operations"];
    ASSERT_EQ(operations.size(), 2u) << operations.dump(1);
    // The file's id is kept, and amounts keep the spelling their cell gave ("12500.5", not
    // "12500.50"). Exported operations carry no taxDeductible flag, unlike exercise rows.
    EXPECT_EQ(operations[0], (Json{{"id", "lo-op-1"},
                                   {"date", "2026-01-05"},
                                   {"type", "purchase"},
                                   {"description", "Compra de mercancía"},
                                   {"amount", "12500.5"},
                                   {"vatRate", "0.16"},
                                   {"paymentMethod", "credit"},
                                   {"quantity", "50"},
                                   {"unitCost", "250.01"},
                                   {"productId", "OMEGA"},
                                   {"sourceIds", {source}},
                                   {"confirmed", false}}));
    // No id in the file: a new one; an unknown means of payment: credit.
    EXPECT_EQ(operations[1]["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(withoutId(operations[1]), (Json{{"date", "2026-01-12"},
                                              {"type", "expense"},
                                              {"description", "Gasto sin identificador"},
                                              {"amount", "800"},
                                              {"vatRate", "0"},
                                              {"paymentMethod", "credit"},
                                              {"sourceIds", {source}},
                                              {"confirmed", false}}));
    // lo-op-2 exists; lo-op-4 has no date; lo-op-5 is no operation type and is passed over.
    EXPECT_EQ(codesOf(result["issues"]),
              (std::vector<std::string>{f::OPERATION_REVISION, f::WORKBOOK_DATE, f::WORKBOOK_MAPPING}));
    const Json& revision = result["issues"][0];
    EXPECT_EQ(revision["title"], "Una operación ya existe");
    EXPECT_EQ(revision["detail"],
              "lo-op-2: se conserva el registro vigente; el archivo se trata como evidencia de otra revisión.");
    EXPECT_EQ(revision["suggestion"], "Compara cambios en el proyecto antes de reemplazar registros.");
    const Json& date = result["issues"][1];
    EXPECT_EQ(date["title"], "Fecha de operación pendiente");
    // The row number is the sheet's own, counting the heading rows above the data.
    EXPECT_EQ(date["detail"], "Fila 8: no se pudo interpretar la fecha.");
    EXPECT_EQ(date["suggestion"], "Confirma la fecha; no se sustituyó por el primer día del mes.");
    EXPECT_EQ(result["issues"][2]["detail"], "2 operaciones propuestas; requieren confirmación.");
}

// An Operaciones sheet keeps the Ingresos sheet from being read, whatever its heading. Only with
// "ID" in A4 does its row 5 become an operation, so with "Identificador" nothing is proposed at
// all.
TEST_F(WorkbookImport, AnOperacionesSheetDecidesAloneAndOnlyWithItsHeading) {
    const std::vector<Row> exercise = {{{"A", "2026-01-15"}, {"G", "Venta"}, {"J", "100"}, {"K", "16"}, {"L", "116"}}};
    const std::vector<Row> operaciones = {
        {{"A", "ID"}, {"B", "Fecha"}},
        {{"A", "op-1"}, {"B", "2026-01-03"}, {"C", "sale"}, {"D", "Venta"}, {"E", "100"}, {"F", "0.16"}, {"G", "cash"}}};
    struct Case {
        const char* what;
        const char* heading;
        std::vector<std::string> ids;
    };
    for (const Case& c : {Case{"with its heading", "ID", {"op-1"}}, Case{"without it", "Identificador", {}}}) {
        std::vector<Row> rows = operaciones;
        // Rewrites the A4 heading for this case.
        rows[0][0].second = c.heading;
        Json result = import(px::workbookBytes({sheetOfRows("Ingresos", 2, exercise), sheetOfRows("Operaciones", 4, rows)}));
        EXPECT_EQ(texts(result["operations"], "id"), c.ids) << c.what;
        // Neither case raises a pending issue, because Ingresos is never read.
        EXPECT_EQ(codesOf(result["issues"]), std::vector<std::string>{f::WORKBOOK_MAPPING}) << c.what;
    }
}

class ExportedWorkbook : public WorkbookImport {
protected:
    Json sample = cuadrix::core::sampleProject("business");
    // The sample business project written with its ledger by the exporter: the workbook a user
    // would download and bring back.
    std::string bytes = cuadrix::workbook::writeWorkbook(sample, cuadrix::core::buildLedger(sample));

    // Leaves out the XLSX_ codes added by the formula audit, so the tests check only what the
    // import itself reports.
    static std::vector<std::string> withoutDiagnosis(const Json& issues) {
        std::vector<std::string> codes;
        for (const std::string& code : codesOf(issues))
            if (!code.starts_with(f::XLSX_PREFIX)) codes.push_back(code);
        return codes;
    }
};

TEST_F(ExportedWorkbook, ComesBackIntoANewProjectUnconfirmed) {
    // A fresh project of the same kind and period, so every exported operation id is new to it.
    project = cuadrix::core::newProject("business", "Nuevo", "2026-01");
    // A chart without the inventory account: its opening line stays out.
    Json& accounts = project["accounts"];
    // Removes 115.01 from the chart; the journal reader drops any line on an account the project
    // lacks.
    accounts.erase(std::remove_if(accounts.begin(), accounts.end(), [](const Json& a) { return a["code"] == "115.01"; }),
                   accounts.end());
    Json result = import(bytes, "Cuadrix.xlsx");
    const std::string source = sourceOf(result);

    const Json& operations = result["operations"];
    ASSERT_EQ(operations.size(), sample["operations"].size());
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const Json& original = sample["operations"][i];
        SCOPED_TRACE(original.dump());
        EXPECT_EQ(operations[i]["id"], original["id"]);
        EXPECT_EQ(operations[i]["type"], original["type"]);
        EXPECT_EQ(operations[i]["date"], original["date"]);
        // Amounts and rates are compared as decimals, since the trip through number cells may
        // change how they are spelled.
        EXPECT_EQ(*cuadrix::core::Decimal::parse(operations[i]["amount"].get<std::string>()),
                  *cuadrix::core::Decimal::parse(original["amount"].get<std::string>()));
        EXPECT_EQ(*cuadrix::core::Decimal::parse(operations[i]["vatRate"].get<std::string>()),
                  *cuadrix::core::Decimal::parse(original["vatRate"].get<std::string>()));
        EXPECT_EQ(operations[i]["paymentMethod"], original["paymentMethod"]);
        EXPECT_EQ(operations[i].value("productId", ""), original.value("productId", ""));
        EXPECT_EQ(operations[i]["confirmed"], false);
        EXPECT_EQ(operations[i]["sourceIds"], Json::array({source}));
    }

    // The journal gives back the manual opening entry only; operation lines rebuild themselves.
    ASSERT_EQ(result["entries"].size(), 1u);
    const Json& entry = result["entries"][0];
    EXPECT_EQ(entry["id"], "demo-opening");
    EXPECT_EQ(entry["date"], "2026-01-01");
    EXPECT_EQ(entry["kind"], "opening");
    EXPECT_EQ(entry["concept"], "Asiento de apertura confirmado");
    EXPECT_EQ(entry["sourceIds"], Json::array({source}));
    // Only lines on accounts still in the chart remain, so the debits and credits shown no longer
    // match.
    EXPECT_EQ(texts(entry["lines"], "accountCode"), (std::vector<std::string>{"102.01", "301.01"}));
    EXPECT_EQ(texts(entry["lines"], "debit"), (std::vector<std::string>{"100000", "0"}));
    EXPECT_EQ(texts(entry["lines"], "credit"), (std::vector<std::string>{"0", "110000"}));

    EXPECT_EQ(withoutDiagnosis(result["issues"]), std::vector<std::string>{f::WORKBOOK_MAPPING});
    EXPECT_EQ(result["issues"].back()["detail"],
              std::to_string(operations.size()) + " operaciones propuestas; requieren confirmación.");
}

TEST_F(ExportedWorkbook, ReimportedIntoItsOwnProjectProposesNothing) {
    // With the sample as the project, every operation id already exists and the manual entry is
    // skipped by id.
    project = sample;
    Json result = import(bytes, "Cuadrix.xlsx");
    EXPECT_TRUE(result["operations"].empty());
    EXPECT_TRUE(result["entries"].empty());
    // One revision issue per sample operation, then the summary.
    std::vector<std::string> expected(sample["operations"].size(), f::OPERATION_REVISION);
    expected.push_back(f::WORKBOOK_MAPPING);
    EXPECT_EQ(withoutDiagnosis(result["issues"]), expected);
    // With nothing proposed, the summary uses the text for books that are not operation tables,
    // even though this one came from the exporter.
    EXPECT_EQ(result["issues"].back()["detail"],
              "La estructura no es una tabla de operaciones Cuadrix. El diagnóstico está disponible; sus cifras no "
              "se incorporaron automáticamente al diario.");
}

// ---- diagnosis and text ----

TEST_F(WorkbookImport, DiagnosisFindingsBecomeIssuesInAuditOrder) {
    // A formula with #REF! and an external-link part give the audit at least two findings.
    const std::string bytes = px::workbookBytes(
        {px::sheet("Diario", {px::number("A1", "5"), px::formula("B2", "SUM(#REF!)", "#REF!")})}, "",
        {{"xl/externalLinks/externalLink1.xml", "<externalLink/>"}});
    Json result = import(bytes, "practica.xlsx");
    const Json& findings = result["audit"]["findings"];
    EXPECT_EQ(result["audit"]["filename"], "practica.xlsx");
    ASSERT_GE(findings.size(), 2u);
    // Each audit finding becomes one issue, in the same order and first, followed only by the
    // mapping summary.
    ASSERT_EQ(result["issues"].size(), findings.size() + 1);
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const Json& issue = result["issues"][i];
        const Json& finding = findings[i];
        const std::string location = finding["sheet"].get<std::string>() + "!" + finding["cell"].get<std::string>();
        EXPECT_EQ(issue["code"], "XLSX_" + finding["code"].get<std::string>());
        EXPECT_EQ(issue["title"], finding["message"]);
        // The detail is the location, plus ": " and the original formula when the finding keeps
        // one.
        EXPECT_EQ(issue["detail"], finding.contains("original") ? location + ": " + finding["original"].get<std::string>()
                                                                : location);
        EXPECT_EQ(issue["suggestion"], finding["suggestion"]);
        EXPECT_EQ(issue["severity"], finding["severity"]);
        EXPECT_EQ(issue["location"], location);
        EXPECT_EQ(issue["sourceId"], sourceOf(result));
    }
    const Json& broken = findingWithCode(result["issues"], "XLSX_BROKEN_REFERENCE");
    EXPECT_EQ(broken["detail"], "Diario!B2: SUM(#REF!)");
    EXPECT_EQ(broken["location"], "Diario!B2");
    // A finding about the whole package names no cell.
    const Json& links = findingWithCode(result["issues"], "XLSX_EXTERNAL_LINKS");
    // Findings about the whole package come under sheet "Libro" with an empty cell, so both fields
    // end in "!".
    EXPECT_EQ(links["detail"], "Libro!");
    EXPECT_EQ(links["location"], "Libro!");
    EXPECT_EQ(result["issues"].back()["code"], f::WORKBOOK_MAPPING);
}

TEST_F(WorkbookImport, DocumentTextKeepsTheTextCellsOfEverySheet) {
    std::vector<px::Cell> many;
    // 250 text cells in one sheet, more than the 200 the digest keeps per sheet.
    for (int row = 1; row <= 250; ++row) many.push_back(px::text("A" + std::to_string(row), "t" + std::to_string(row)));
    Json result = import(px::workbookBytes(
        {px::sheet("Notas", {px::text("A1", "Hola"), px::number("B1", "12"), px::formula("C1", "A1", "Hola"),
                             px::text("A2", "Descripción")}),
         px::sheet("Vacía", {}), px::sheet("Larga", many)}));
    // Only text cells appear: the number in B1 and the formula in C1, though it shows "Hola", are
    // left out, and the empty sheet still gets its name.
    const std::string text = result["documents"][0]["text"];
    std::string larga = "Larga: ";
    // Builds the expected Larga part: A1 to A200 and nothing after.
    for (int row = 1; row <= 200; ++row) larga += (row > 1 ? " | A" : "A") + std::to_string(row) + " t" + std::to_string(row);
    EXPECT_EQ(text, "Notas: A1 Hola | A2 Descripción\nVacía: \n" + larga);

    // A huge cell is cut with the rest of the text.
    std::string huge(1'000'000, 'x');
    // Puts a two-byte UTF-8 character in the cell, so the expected digest is the one
    // firstCharacters cuts from the whole text.
    huge.replace(0, 2, "ñ");
    Json cut = import(px::workbookBytes({px::sheet("Hoja", {px::text("A1", huge)})}));
    EXPECT_EQ(cut["documents"][0]["text"], firstCharacters("Hoja: A1 " + huge, kMaxDocumentChars));
    // A huge cell raises no issue of its own.
    EXPECT_EQ(codesOf(cut["issues"]), std::vector<std::string>{f::WORKBOOK_MAPPING});
}

TEST_F(WorkbookImport, SharedStringsAndLibreOfficeLayoutGiveTheText) {
    Json result = import(dataFile("Gastos.xlsx"), "Gastos.xlsx");
    const std::string text = result["documents"][0]["text"];
    // The converted file stores its texts as shared strings; they appear in the order LibreOffice
    // wrote the cells.
    EXPECT_EQ(text.substr(0, 44), "Gastos: A1 Fecha | B1 Proveedor | C1 RFC | D");
    EXPECT_NE(text.find("D2 Papelería de oficina"), std::string::npos);
    // G2 holds a number, so it never appears.
    EXPECT_EQ(text.find("G2"), std::string::npos);  // a number is not text
}

TEST_F(WorkbookImport, TextsThatAreNotUtf8AreKeptReadable) {
    // A Latin-1 "é" written by a careless program, in a sheet name and a cell.
    const std::vector<Row> rows = {{{"A", "2026-01-15"}, {"G", "Caf\xE9 molido"}, {"J", "100"}, {"K", "16"}, {"L", "116"}},
                                   {{"A", "2026-01-15"}, {"G", "Sin total"}}};
    // The byte 0xE9 alone is not valid UTF-8. In a cell and in a sheet name alike, it must come
    // out as U+FFFD.
    Json result = import(px::workbookBytes({sheetOfRows("Ingresos", 2, rows), sheetOfRows("Caf\xE9", 1, {})}));
    // Only the first row becomes an operation, since "Sin total" has no amounts.
    ASSERT_EQ(result["operations"].size(), 1u);
    EXPECT_EQ(result["operations"][0]["description"], "Caf\uFFFD molido");
    // The dates in column A are number cells here, so only the descriptions appear in the digest.
    EXPECT_EQ(result["documents"][0]["text"], "Ingresos: G2 Caf\uFFFD molido | G3 Sin total\nCaf\uFFFD: ");
    // The whole result serializes, which needs every string in it to be valid UTF-8.
    EXPECT_NO_THROW((void)result.dump());
}

// ---- files that are not workbooks ----

// A stored entry whose declared sizes are rewritten in both headers, as a zip bomb declares them.
std::string declaringSize(std::string bytes, std::uint32_t size) {
    // Rewrites the uncompressed-size field of every entry: offset 22 in a local header (PK\3\4)
    // and offset 24 in a central-directory header (PK\1\2). The stored data is left untouched.
    // Stopping 46 bytes before the end keeps both four-byte writes inside the string.
    for (std::size_t p = 0; p + 46 <= bytes.size(); ++p) {
        if (std::memcmp(bytes.data() + p, "PK\x03\x04", 4) == 0) std::memcpy(bytes.data() + p + 22, &size, 4);
        if (std::memcmp(bytes.data() + p, "PK\x01\x02", 4) == 0) std::memcpy(bytes.data() + p + 24, &size, 4);
    }
    return bytes;
}

TEST_F(WorkbookImport, UnreadableWorkbooksFailAsAWhole) {
    px::Parts noWorkbook = px::workbookParts({px::sheet("Ingresos", {})});
    noWorkbook.erase(noWorkbook.begin() + 1);
    px::Parts noSheet = px::workbookParts({px::sheet("Ingresos", {})});
    noSheet.pop_back();
    // One stored entry of 1000 bytes, later made to declare 400 000 000 bytes, above the 300 MB
    // the reader accepts.
    const px::Parts bomb = {{"xl/workbook.xml", "<workbook/>"},
                            {"xl/_rels/workbook.xml.rels", "<Relationships/>"},
                            {"xl/big.bin", std::string(1000, 'x')}};
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    // Each case must fail the whole import with exactly this message. Missing workbook, missing
    // sheet and a sheet path leaving the package are told apart.
    const std::vector<Case> cases = {
        {"not a zip", "esto no es un libro", "Se requiere un libro .xlsx/.xlsm válido, sin contraseña."},
        {"declares over 300 MB", declaringSize(px::makeZip(bomb), 400'000'000),
         "El contenido descomprimido supera 300 MB."},
        {"no workbook part", px::makeZip(noWorkbook), "Se requiere un libro .xlsx/.xlsm válido, sin contraseña."},
        {"a sheet part missing", px::makeZip(noSheet), "Falta la hoja Ingresos."},
        {"climbs out", px::workbookBytes({{"Ingresos", "", "../../secreto.xml"}}),
         "La ruta de una hoja queda fuera del libro."},
    };
    for (const Case& c : cases) {
        const std::string copy = c.bytes;
        EXPECT_EQ(failureOf([&] { import(c.bytes, "libro.xlsx"); }), c.text) << c.what;
        // A failed import leaves the input bytes as they were.
        EXPECT_EQ(c.bytes, copy) << c.what;
    }
}

}  // namespace
