/*
 * Tests the delimited-text splitter and the bank statement reader through table-driven cases, each
 * labelled with its name in failures. Most cases go through readStatement, which calls
 * readBankStatement directly on an empty result. The long-statement test goes through importFile
 * instead. Cases are checked for the amounts and dates of the movements, the finding codes in
 * order, and whether the document keeps its text. The corpus cases read real statements from a
 * shared directory and are skipped where that directory is absent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "intake/bank_statement.h"
#include "intake/findings.h"
#include "intake/import_file.h"
#include "intake/tests/intake_fixture.h"

using namespace cuadrix::intake;
using namespace cuadrix::intake::testing;

namespace {

using Rows = std::vector<DelimitedRow>;

// An empty RFC and the given period make the project. The document id doc-1 becomes each
// movement's sourceId. The document is pushed only after the call, so tests see any text the
// reader set on it.
Json readStatement(const std::string& text, const std::string& period = "2026-01") {
    Json project = projectWithRfc("", period);
    Json document = {{"id", "doc-1"}};
    Json result = {{"documents", Json::array()}, {"operations", Json::array()}, {"entries", Json::array()},
                   {"bankTransactions", Json::array()}, {"issues", Json::array()}};
    readBankStatement(text, project, document, result);
    result["documents"].push_back(document);
    return result;
}

// Amounts are decimal strings as the reader writes them ("-15.5", "1000"), kept in row order.
std::vector<std::string> amountsOf(const Json& result) {
    std::vector<std::string> amounts;
    for (const Json& movement : result["bankTransactions"]) amounts.push_back(movement["amount"]);
    return amounts;
}

}  // namespace

// The delimiter comes from the first line only. Semicolons win when they outnumber commas, a tie
// goes to the comma, and a line without one means comma. A quote flips quoting wherever it
// appears. Rows that are only blanks, no-break spaces included, are dropped. Fields are not
// trimmed.
TEST(ParseDelimited, SplitsFieldsAndRows) {
    struct Case {
        const char* name;
        std::string text;
        Rows rows;
    };
    const Case cases[] = {
        {"commas", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"semicolons win on the header", "a;b;c\n1,5;2;3", {{"a", "b", "c"}, {"1,5", "2", "3"}}},
        {"tabs", "a\tb\n1\t2", {{"a", "b"}, {"1", "2"}}},
        {"tie goes to the comma", "a,b;c\n1,2;3", {{"a", "b;c"}, {"1", "2;3"}}},
        {"no delimiter means comma", "fecha\n1,2", {{"fecha"}, {"1", "2"}}},
        {"only the first line chooses", "a;b\n1,2;3\nx", {{"a", "b"}, {"1,2", "3"}, {"x"}}},
        {"CRLF and lone CR", "a,b\r\n1,2\r3,4\r\n", {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
        {"blank rows dropped", "a,b\n\n , \n\t\n1,2\n\n", {{"a", "b"}, {"1", "2"}}},
        {"no-break spaces are blank too", "a\n\xC2\xA0\n", {{"a"}}},
        {"quoted delimiter and break", "a,b\n\"x,\ny\",2", {{"a", "b"}, {"x,\ny", "2"}}},
        {"doubled quotes", "a\n\"dijo \"\"hola\"\"\"", {{"a"}, {"dijo \"hola\""}}},
        {"quote in the middle flips", "a,b\nab\"c,d\"e,f", {{"a", "b"}, {"abc,de", "f"}}},
        {"unclosed quote runs to the end", "a,b\n\"x,y\nz", {{"a", "b"}, {"x,y\nz"}}},
        {"fields keep their blanks", "a, b \n", {{"a", " b "}}},
        {"empty fields", ",x,\n", {{"", "x", ""}}},
        {"empty text", "", {}},
        {"trailing empty field", "a,b,\n1,2,", {{"a", "b", ""}, {"1", "2", ""}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseDelimited(c.text), c.rows) << c.name;
}

// Returning false stops the walk after that row: the visitor sees "a" and "b", never "c" or "d".
TEST(ParseDelimited, VisitorCanStopEarly) {
    size_t seen = 0;
    forEachDelimitedRow("a\nb\nc\nd", [&](DelimitedRow&) { return ++seen < 2; });
    EXPECT_EQ(seen, 2u);
}

TEST(BankStatement, DebitAndCreditColumnsWithSemicolons) {
    ClockScope clock;
    // With semicolons, "15,50" in Cargo reads as a decimal comma and becomes -15.5; "1.000,00" in
    // Abono becomes 1000.
    Json result = readStatement("Fecha;Descripción;Cargo;Abono\n05/01/2026;Comisión;15,50;\n06/01/2026;Depósito;;1.000,00\n");
    ASSERT_EQ(result["bankTransactions"].size(), 2u);
    const Json& fee = result["bankTransactions"][0];
    EXPECT_EQ(fee, (Json{{"id", fee["id"]},
                         {"date", "2026-01-05"},
                         {"description", "Comisión"},
                         {"amount", "-15.5"},
                         {"sourceId", "doc-1"}}));
    EXPECT_EQ(result["bankTransactions"][1]["amount"], "1000");
    EXPECT_TRUE(result["operations"].empty());
    ASSERT_EQ(codesOf(result["issues"]), std::vector<std::string>{finding::BANK_RECONCILIATION});
    const Json& issue = result["issues"][0];
    EXPECT_EQ(issue["severity"], "info");
    EXPECT_EQ(issue["detail"],
              "2 movimientos importados. Un movimiento bancario no genera automáticamente otro ingreso o gasto.");
    // A statement whose columns were mapped keeps no text on its document; only an unmapped one
    // does (see StatementsThatCannotBeMapped).
    EXPECT_FALSE(result["documents"][0].contains("text"));
}

// pending is the number of rows the reader could not turn into a movement. An empty amount is not
// zero, and a row with both Cargo and Abono at 100 nets to "0". "5/1" without a year still reads.
TEST(BankStatement, AmountColumnRules) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> amounts;
        size_t pending;
    };
    const Case cases[] = {
        {"quoted accounting negative", "Date,Description,Amount\n2026-01-05,Pago,\"(1,250.00)\"\n", {"-1250"}, 0},
        {"debit and credit both 100", "Fecha,Cargo,Abono\n05/01/2026,100,100\n", {"0"}, 0},
        {"both cells empty", "Fecha,Cargo,Abono\n05/01/2026,,\n06/01/2026, ,5\n", {"5"}, 1},
        {"unreadable debit", "Fecha,Cargo,Abono\n05/01/2026,abc,5\n", {}, 1},
        {"amount column wins over debit and credit", "Fecha,Cargo,Abono,Importe\n05/01/2026,1,2,-7\n", {"-7"}, 0},
        {"February 30", "Fecha,Importe\n30/02/2026,5\n01/02/2026,6\n", {"6"}, 1},
        {"missing cells", "Fecha,Concepto,Importe\n05/01/2026\n05/01/2026,x,1\n", {"1"}, 1},
        {"empty amount is not zero", "Fecha,Importe\n05/01/2026,\n", {}, 1},
        {"retiro and deposito in capitals", "FECHA,Retiro,Depósito\n5/1,10,\n", {"-10"}, 0},
        {"english debit and credit", "Date,Debit,Credit\n2026-01-05,,3.5\n", {"3.5"}, 0},
    };
    for (const Case& c : cases) {
        Json result = readStatement(c.text);
        EXPECT_EQ(amountsOf(result), c.amounts) << c.name;
        // findingWithCode gives an empty object when no finding has the code, so zero pending
        // means no CSV_ROWS_PENDING finding at all.
        const Json& pending = findingWithCode(result["issues"], finding::CSV_ROWS_PENDING);
        if (c.pending == 0) {
            EXPECT_EQ(pending, Json::object()) << c.name;
        } else {
            EXPECT_EQ(pending.value("detail", ""), std::to_string(c.pending) +
                                                       " filas necesitan revisión. Los movimientos válidos se "
                                                       "conservaron.")
                << c.name;
        }
        // The reconciliation finding stays last even after a pending-rows finding.
        EXPECT_EQ(codesOf(result["issues"]).back(), finding::BANK_RECONCILIATION) << c.name;
    }
}

TEST(BankStatement, ColumnsAreFoundByTheirHeadings) {
    // "Fecha valor" matches no pattern; the date is the operation date.
    Json result = readStatement("Fecha valor,Fecha de operación,Detalle del movimiento,Importe\n"
                                "01/01/2026,05/01/2026,Transferencia,10\n");
    ASSERT_EQ(result["bankTransactions"].size(), 1u);
    EXPECT_EQ(result["bankTransactions"][0]["date"], "2026-01-05");
    EXPECT_EQ(result["bankTransactions"][0]["description"], "Transferencia");

    // No description column, or an empty cell: the row's place among the data rows.
    Json unnamed = readStatement("Fecha,Importe\n05/01/2026,1\n\n06/01/2026,2\n");
    // The empty line is not a data row, so the second data row is "Movimiento 2".
    EXPECT_EQ(unnamed["bankTransactions"][1]["description"], "Movimiento 2");
    // The row "mal" is not imported but still counts as data row 1, so bankTransactions[0] is
    // named "Movimiento 2".
    Json blank = readStatement("Fecha,Concepto,Importe\nmal,x,1\n05/01/2026,  ,2\n");
    EXPECT_EQ(blank["bankTransactions"][0]["description"], "Movimiento 2");

    // Without a year, the period's year.
    Json short_ = readStatement("Fecha,Importe\n5/1,1\n", "2026-03");
    EXPECT_EQ(short_["bankTransactions"][0]["date"], "2026-01-05");

    // The first matching heading from the left takes the role.
    Json twice = readStatement("Importe,Fecha,Monto\n7,05/01/2026,9\n");
    EXPECT_EQ(amountsOf(twice), std::vector<std::string>{"7"});
}

// Each case yields exactly one finding and no movements. The document keeps its text only for
// CSV_MAPPING: a text with no data rows (only a heading or a byte-order mark) keeps none. A lone
// Cargo column or a Saldo column does not count as an amount.
TEST(BankStatement, StatementsThatCannotBeMapped) {
    struct Case {
        const char* name;
        std::string text;
        const char* code;
    };
    const Case cases[] = {
        {"heading only", "Fecha,Concepto,Importe\n", finding::CSV_EMPTY},
        {"empty file", "", finding::CSV_EMPTY},
        {"byte-order mark only", "\xEF\xBB\xBF", finding::CSV_EMPTY},
        {"single column", "Fecha\n05/01/2026\n", finding::CSV_MAPPING},
        {"no date column", "Concepto,Importe\nx,1\n", finding::CSV_MAPPING},
        {"debit without credit", "Fecha,Cargo\n05/01/2026,1\n", finding::CSV_MAPPING},
        {"saldo is not an amount", "Fecha,Saldo\n05/01/2026,1\n", finding::CSV_MAPPING},
    };
    for (const Case& c : cases) {
        Json result = readStatement(c.text);
        EXPECT_EQ(codesOf(result["issues"]), std::vector<std::string>{c.code}) << c.name;
        EXPECT_TRUE(result["bankTransactions"].empty()) << c.name;
        EXPECT_EQ(result["documents"][0].contains("text"), std::string(c.code) == finding::CSV_MAPPING) << c.name;
    }
    // The kept text is the statement unchanged, line breaks included.
    EXPECT_EQ(readStatement("Fecha\n05/01/2026\n")["documents"][0]["text"], "Fecha\n05/01/2026\n");

    // The text kept for an unmapped statement is its first 30000 characters.
    std::string rows = "Fecha\n";
    while (rows.size() < 70'000) rows += "05/01/2026 ñ\n";
    Json mapped = readStatement(rows);
    EXPECT_EQ(mapped["documents"][0]["text"], firstCharacters(rows, 30'000));
}

// A long statement is read in one pass; the count is what the test checks, the time it takes
// is measured by the benchmark, not here. (A million rows work the same way but take about
// 25 s of processor time in a Debug build with sanitizers.)
TEST(BankStatement, TwoHundredThousandRows) {
    constexpr size_t kRows = 200'000;
    std::string text = "Fecha,Concepto,Importe\n";
    text.reserve(kRows * 34);
    for (size_t i = 0; i < kRows; ++i) {
        // i % 20000 == 7 holds for i = 7, 20007, … 180007: ten rows dated 31/02 that cannot be
        // read, so 199990 movements remain.
        text += i % 20'000 == 7 ? "31/02/2026" : "1" + std::to_string(1 + i % 9) + "/01/2026";
        text += ",Movimiento de prueba,";
        text += i % 2 ? "-" : "";
        text += std::to_string(i % 1000) + ".25\n";
    }
    Json project = projectWithRfc("");
    // The name and MIME type send the text through importFile to the bank statement reader, as a
    // real selection would.
    Json result = importFile(FileInput{"grande.csv", "text/csv", text}, project);
    ASSERT_LE(text.size(), kMaxFileBytes);
    EXPECT_EQ(result["bankTransactions"].size(), kRows - 10);
    // Row 1 is odd, so it gets the minus sign: "-1.25".
    EXPECT_EQ(result["bankTransactions"][1]["amount"], "-1.25");
    // The last row, i = 199999, has i % 9 = 1, which gives "12/01/2026". It is odd and i % 1000 =
    // 999, which gives "-999.25".
    EXPECT_EQ(result["bankTransactions"].back()["date"], "2026-01-12");
    EXPECT_EQ(result["bankTransactions"].back()["amount"], "-999.25");
    EXPECT_EQ(codesOf(result["issues"]),
              (std::vector<std::string>{finding::CSV_ROWS_PENDING, finding::BANK_RECONCILIATION}));
    EXPECT_EQ(result["issues"][0]["detail"], "10 filas necesitan revisión. Los movimientos válidos se conservaron.");
}

namespace {

// CUADRIX_SOURCE_DIR comes from the build; the corpus sits in a shared directory beside the
// sources.
const std::filesystem::path kCorpus = std::filesystem::path(CUADRIX_SOURCE_DIR) / ".." / "shared" / "corpus";

std::string corpusFile(const char* relative) { return readFile(kCorpus / relative); }

}  // namespace

// A "Cargo" is money out and an "Abono" money in whatever sign the bank wrote; the running
// balance checks each sign, and only a whole signed column that it contradicts is turned around.
TEST(BankStatement, DirectionFromTheColumnCheckedByTheBalance) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> amounts;
        // The codes expected before the reconciliation finding, which the loop appends to each
        // case.
        std::vector<std::string> codes;  // before BANK_RECONCILIATION
    };
    const std::string negativeCargo = corpusFile("extra/intake/avanta-bbva-cargo-negativo.csv");
    const std::string banorte = corpusFile("bank/avanta-banorte-importe-inverted-sign.csv");
    // In "bank's side", row B's balance falls 850.50 against +850.50 and row C's rises 5000
    // against -5000. The whole Importe column is turned around, including row A's -25000, which no
    // earlier balance checks. With a single contradiction, as in the next case, the column keeps
    // its signs and only a warning is raised. In "moved by another amount", 1100 to 900 is a
    // change of 200, not 30, so that row is not checked.
    const Case cases[] = {
        {"negative Cargo, balance falls",
         "Fecha,Descripcion,Cargo,Abono,Saldo\n2025-10-01,SPEI,0,25000.00,125000.00\n2025-10-02,CFE,-850.50,0,124149.50\n",
         {"25000", "-850.5"}, {}},
        {"positive Cargo", "Fecha,Descripcion,Cargo,Abono,Saldo\n2025-10-01,SPEI,,25000.00,125000.00\n"
                           "2025-10-02,CFE,850.50,,124149.50\n",
         {"25000", "-850.5"}, {}},
        {"negative Abono and Retiro without balance", "Fecha,Retiro,Deposito\n05/01/2026,-10,\n06/01/2026,,-20\n",
         {"-10", "20"}, {}},
        {"signed Importe the balance confirms", "Fecha,Concepto,Importe,Saldo\n01/10/2025,A,25000,125000\n"
                                                "02/10/2025,B,-850.50,124149.50\n03/10/2025,C,-2000,122149.50\n",
         {"25000", "-850.5", "-2000"}, {}},
        {"signed Importe written from the bank's side",
         "Fecha,Concepto,Importe,Saldo\n01/10/2025,A,-25000,125000\n02/10/2025,B,850.50,124149.50\n"
         "05/10/2025,C,-5000,129149.50\n",
         {"25000", "-850.5", "5000"}, {finding::BANK_SIGN_CONVENTION}},
        {"one contradiction is not a convention", "Fecha,Concepto,Importe,Saldo\n01/10/2025,A,100,1100\n02/10/2025,B,50,1050\n",
         {"100", "50"}, {finding::BANK_BALANCE_SIGN}},
        {"an Abono the balance contradicts keeps its column",
         "Fecha,Concepto,Cargo,Abono,Saldo\n01/10/2025,A,,100,1100\n02/10/2025,B,,40,1060\n03/10/2025,C,10,,1050\n",
         {"100", "40", "-10"}, {finding::BANK_BALANCE_SIGN}},
        {"newest first", "Fecha,Concepto,Cargo,Abono,Saldo\n03/10/2025,C,10,,1140\n02/10/2025,B,,50,1150\n"
                         "01/10/2025,A,,100,1100\n",
         {"-10", "50", "100"}, {}},
        {"a balance that moved by another amount says nothing",
         "Fecha,Concepto,Importe,Saldo\n01/10/2025,A,100,1100\n03/10/2025,B,-30,900\n", {"100", "-30"}, {}},
        {"title lines, dollars, thousands, month names and summary rows",
         "BBVA México, S.A.\nEstado de cuenta,Enero 2026\nCuenta:,0123456789\n\n"
         "Fecha,Concepto,Cargo,Abono,Saldo\n"
         ",SALDO ANTERIOR,,,\"$10,000.00\"\n"
         "15/ENE/2026,PAGO TOTALPLAY,\"$1,250.00\",,\"$8,750.00\"\n"
         "16/ene/2026,TOTAL PLAY DOMICILIACION,\"$250.00\",,\"$8,500.00\"\n"
         "17-Feb-2026,DEPOSITO,,\"$2,500.50\",\"$11,000.50\"\n"
         "Totales,,\"$1,500.00\",\"$2,500.50\",\n"
         "31/01/2026,Saldo final:,,,\"$11,000.50\"\n",
         {"-1250", "-250", "2500.5"}, {}},
        {"an opening balance checks the first row", "Fecha,Concepto,Cargo,Abono,Saldo\n,Saldo inicial,,,1000\n"
                                                    "01/10/2025,A,,100,900\n",
         {"100"}, {finding::BANK_BALANCE_SIGN}},
        {"semicolons after a title with commas", "Banorte, S.A., Institución de Banca Múltiple\n"
                                                 "Fecha;Descripción;Retiros;Depósitos;Saldo\n"
                                                 "15/01/2026;Comisión;1.250,00;;8.750,00\n",
         {"-1250"}, {}},
        {"sign after the number", "Fecha,Importe\n05/01/2026,\"1,250.00-\"\n06/01/2026,+30\n", {"-1250", "30"}, {}},
        {"corpus: BBVA with negative Cargo", negativeCargo,
         {"25000", "-850.5", "-2000", "5000", "-15000", "18500", "-2350.75", "-8000", "-7500", "32000", "-12500",
          "-125", "3500", "-899", "28000"},
         {}},
        {"corpus: Banorte Importe from the bank's side", banorte,
         {"25000", "-850.5", "-2000", "5000", "-15000", "18500", "-2350.75", "-8000", "-7500", "32000", "-12500",
          "-125", "3500", "-899", "28000"},
         {finding::BANK_SIGN_CONVENTION}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The corpus cases run where the evidence corpus sits beside the sources.
        if (c.text.empty() && !std::filesystem::exists(kCorpus)) continue;
        // An inline case always has text; only a corpus case may be empty, and it was skipped
        // above when the corpus is absent.
        ASSERT_FALSE(c.text.empty());
        // Title lines before the heading, the SALDO ANTERIOR opening balance and the Totales and
        // Saldo final rows yield no movements in the layout case.
        Json result = readStatement(c.text, "2026-01");
        EXPECT_EQ(amountsOf(result), c.amounts);
        std::vector<std::string> codes = c.codes;
        codes.push_back(finding::BANK_RECONCILIATION);
        EXPECT_EQ(codesOf(result["issues"]), codes);
    }

    // cases[6]: row B's balance falls from 1100 to 1060 while its Abono is 40. The warning names
    // that row by date and description and keeps it as +40.
    Json contradicted = readStatement(cases[6].text);
    const Json& sign = findingWithCode(contradicted["issues"], finding::BANK_BALANCE_SIGN);
    EXPECT_EQ(sign["severity"], "warning");
    EXPECT_EQ(sign["detail"],
              "Movimientos con el signo contrario al cambio del saldo (1): 2025-10-02 «B». Se importaron como indica su "
              "columna, sin adivinar.");
    // Month names in Spanish or English and either separator are read. 17-Feb-2026 is kept even
    // though the period is 2026-01.
    Json layout = readStatement(cases[9].text);
    EXPECT_EQ(layout["bankTransactions"][0]["date"], "2026-01-15");
    EXPECT_EQ(layout["bankTransactions"][2]["date"], "2026-02-17");
    EXPECT_EQ(layout["bankTransactions"][1]["description"], "TOTAL PLAY DOMICILIACION");
}
