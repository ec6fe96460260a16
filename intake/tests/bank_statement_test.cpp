#include <gtest/gtest.h>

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

Json readStatement(const std::string& text, const std::string& period = "2026-01") {
    Json project = projectWithRfc("", period);
    Json document = {{"id", "doc-1"}};
    Json result = {{"documents", Json::array()}, {"operations", Json::array()}, {"entries", Json::array()},
                   {"bankTransactions", Json::array()}, {"issues", Json::array()}};
    readBankStatement(text, project, document, result);
    result["documents"].push_back(document);
    return result;
}

std::vector<std::string> amountsOf(const Json& result) {
    std::vector<std::string> amounts;
    for (const Json& movement : result["bankTransactions"]) amounts.push_back(movement["amount"]);
    return amounts;
}

}  // namespace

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

TEST(ParseDelimited, VisitorCanStopEarly) {
    size_t seen = 0;
    forEachDelimitedRow("a\nb\nc\nd", [&](DelimitedRow&) { return ++seen < 2; });
    EXPECT_EQ(seen, 2u);
}

TEST(BankStatement, DebitAndCreditColumnsWithSemicolons) {
    ClockScope clock;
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
    EXPECT_FALSE(result["documents"][0].contains("text"));
}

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
        const Json& pending = findingWithCode(result["issues"], finding::CSV_ROWS_PENDING);
        if (c.pending == 0) {
            EXPECT_EQ(pending, Json::object()) << c.name;
        } else {
            EXPECT_EQ(pending.value("detail", ""), std::to_string(c.pending) +
                                                       " filas necesitan revisión. Los movimientos válidos se "
                                                       "conservaron.")
                << c.name;
        }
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
    EXPECT_EQ(unnamed["bankTransactions"][1]["description"], "Movimiento 2");
    Json blank = readStatement("Fecha,Concepto,Importe\nmal,x,1\n05/01/2026,  ,2\n");
    EXPECT_EQ(blank["bankTransactions"][0]["description"], "Movimiento 2");

    // Without a year, the period's year.
    Json short_ = readStatement("Fecha,Importe\n5/1,1\n", "2026-03");
    EXPECT_EQ(short_["bankTransactions"][0]["date"], "2026-01-05");

    // The first matching heading from the left takes the role.
    Json twice = readStatement("Importe,Fecha,Monto\n7,05/01/2026,9\n");
    EXPECT_EQ(amountsOf(twice), std::vector<std::string>{"7"});
}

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
        text += i % 20'000 == 7 ? "31/02/2026" : "1" + std::to_string(1 + i % 9) + "/01/2026";
        text += ",Movimiento de prueba,";
        text += i % 2 ? "-" : "";
        text += std::to_string(i % 1000) + ".25\n";
    }
    Json project = projectWithRfc("");
    Json result = importFile(FileInput{"grande.csv", "text/csv", text}, project);
    ASSERT_LE(text.size(), kMaxFileBytes);
    EXPECT_EQ(result["bankTransactions"].size(), kRows - 10);
    EXPECT_EQ(result["bankTransactions"][1]["amount"], "-1.25");
    EXPECT_EQ(result["bankTransactions"].back()["date"], "2026-01-12");
    EXPECT_EQ(result["bankTransactions"].back()["amount"], "-999.25");
    EXPECT_EQ(codesOf(result["issues"]),
              (std::vector<std::string>{finding::CSV_ROWS_PENDING, finding::BANK_RECONCILIATION}));
    EXPECT_EQ(result["issues"][0]["detail"], "10 filas necesitan revisión. Los movimientos válidos se conservaron.");
}
