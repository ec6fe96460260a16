// A large practice workbook for the review benchmark:
//   cuadrix_make_practice --rows N --out FILE.xlsx
// A journal of N lines with a running balance chained down its last column, a work sheet of
// 9 formulas per journal line, a trial balance summing whole journal columns per account, and
// empty T-accounts the review links to the journal. With N = 20,000 the book holds about
// 200,000 formula cells.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "package_fixture.h"

namespace {

using namespace cuadrix::practice;
using namespace cuadrix::practice::testing;

// Twenty account names: the journal cycles through them row by row, the trial balance gives each a
// row, and the T-accounts use the first eight.
const std::vector<std::string> accounts = {"Bancos",     "Caja",        "Clientes",  "Almacén",   "Proveedores",
                                           "Capital",    "Ventas",      "Costo de ventas", "Gastos de venta",
                                           "IVA acreditable", "IVA trasladado", "Acreedores", "Renta pagada",
                                           "Papelería",  "Mobiliario",  "Equipo de cómputo", "Depreciación",
                                           "Documentos por cobrar", "Documentos por pagar", "Utilidad"};

// A numeric cell; the value is written without escaping, and every caller here passes digits and a
// decimal point only.
std::string cellXml(const std::string& address, const std::string& value) {
    return "<c r=\"" + address + "\"><v>" + value + "</v></c>";
}
// An inline string cell, so the workbook needs no shared-strings table; the text is escaped.
std::string textXml(const std::string& address, const std::string& value) {
    return "<c r=\"" + address + "\" t=\"inlineStr\"><is><t>" + escapeXml(value) + "</t></is></c>";
}
// Every formula carries a cached value of 0, so a reader that takes cached values without
// recalculating sees zero.
std::string formulaXml(const std::string& address, const std::string& formula) {
    return "<c r=\"" + address + "\"><f>" + escapeXml(formula) + "</f><v>0</v></c>";
}

// Header at row 4, journal line i at row i+5. Amounts run 100 + (i·37 mod 9000) plus ".50": i = 0
// gives 100.50, i = 1 gives 137.50. Even lines are debits in C, odd lines credits in D. Column E
// chains the balance: E5 is C5-D5 and E6 is E5+C6-D6, so each cell depends on all rows above it.
std::string journal(int rows) {
    std::string xml = "<row r=\"4\">" + textXml("A4", "Fecha") + textXml("B4", "Cuenta") + textXml("C4", "Debe") +
                      textXml("D4", "Haber") + textXml("E4", "Saldo") + "</row>";
    for (int i = 0; i < rows; ++i) {
        const int r = i + 5;
        const std::string n = std::to_string(r);
        const std::string amount = std::to_string(100 + (i * 37) % 9000) + ".50";
        const bool debit = i % 2 == 0;
        // Days cycle 1 to 28, so every date is valid in any month.
        xml += "<row r=\"" + n + "\">" + textXml("A" + n, "2026-01-" + std::to_string(1 + i % 28)) +
               textXml("B" + n, accounts[std::size_t(i) % accounts.size()]) +
               (debit ? cellXml("C" + n, amount) : cellXml("D" + n, amount)) +
               formulaXml("E" + n, r == 5 ? "C5-D5" : "E" + std::to_string(r - 1) + "+C" + n + "-D" + n) + "</row>";
    }
    // With rows = 3 the lines sit in rows 5 to 7 and this total row is 8, summing C5:C7 and D5:D7.
    const std::string total = std::to_string(rows + 5);
    xml += "<row r=\"" + total + "\">" + textXml("B" + total, "Sumas iguales") +
           formulaXml("C" + total, "SUM(C5:C" + std::to_string(rows + 4) + ")") +
           formulaXml("D" + total, "SUM(D5:D" + std::to_string(rows + 4) + ")") + "</row>";
    return xml;
}

// Nine formulas per journal line: local arithmetic and links into the journal.
std::string workSheet(int rows) {
    std::string xml;
    for (int i = 0; i < rows; ++i) {
        const std::string n = std::to_string(i + 1);
        const std::string j = std::to_string(i + 5);
        xml += "<row r=\"" + n + "\">" + formulaXml("A" + n, "'Diario'!C" + j + "+'Diario'!D" + j) +
               formulaXml("B" + n, "A" + n + "*0.16") + formulaXml("C" + n, "A" + n + "+B" + n) +
               formulaXml("D" + n, "ROUND(C" + n + ",2)") + formulaXml("E" + n, "IF(D" + n + ">1000,D" + n + ",0)") +
               formulaXml("F" + n, "MAX(0,E" + n + "-B" + n + ")") + formulaXml("G" + n, "'Diario'!E" + j) +
               formulaXml("H" + n, "G" + n + "-A" + n) + formulaXml("I" + n, "ABS(H" + n + ")") + "</row>";
    }
    return xml;
}

// One row per account with whole-column sums of the journal; balances left for the review.
std::string trialBalance() {
    // Header in row 1, the twenty accounts in rows 2 to 21, totals in row 22.
    std::string xml = "<row r=\"1\">" + textXml("A1", "Cuenta") + textXml("B1", "Cargos") + textXml("C1", "Abonos") +
                      textXml("D1", "Deudor") + textXml("E1", "Acreedor") + "</row>";
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const std::string n = std::to_string(i + 2);
        // The account name becomes a quoted text criterion; the quotes are escaped with the rest
        // of the formula in formulaXml.
        const std::string criterion = "\"" + accounts[i] + "\"";
        // Whole-column ranges make each SUMIF scan the entire journal sheet, not just the rows
        // written.
        xml += "<row r=\"" + n + "\">" + textXml("A" + n, accounts[i]) +
               formulaXml("B" + n, "SUMIF('Diario'!B:B," + criterion + ",'Diario'!C:C)") +
               formulaXml("C" + n, "SUMIF('Diario'!B:B," + criterion + ",'Diario'!D:D)") + "</row>";
    }
    const std::string total = std::to_string(accounts.size() + 2);
    xml += "<row r=\"" + total + "\">" + textXml("A" + total, "Sumas") + formulaXml("B" + total, "SUM('Diario'!C:C)") +
           formulaXml("C" + total, "SUM('Diario'!D:D)") + "</row>";
    return xml;
}

// Empty T-accounts for the first accounts: titles, totals under empty sides.
std::string ledger() {
    // Eight T-accounts, the k-th using column numbers 1+3k and 2+3k, so one column number is
    // skipped between neighbours. Titles go in row 2 and each side's total in row 7 over rows 3 to
    // 6, which are left empty.
    std::string titles, totals;
    for (int k = 0; k < 8; ++k) {
        const std::string debit = columnLetters(1 + 3 * k), credit = columnLetters(2 + 3 * k);
        titles += textXml(debit + "2", accounts[std::size_t(k)]);
        totals += formulaXml(debit + "7", "SUM(" + debit + "3:" + debit + "6)") +
                  formulaXml(credit + "7", "SUM(" + credit + "3:" + credit + "6)");
    }
    return "<row r=\"2\">" + titles + "</row><row r=\"7\">" + totals + "</row>";
}

}  // namespace

// Rows default to 20,000. Flags are read in pairs, so a trailing flag without a value and any
// unknown flag are ignored.
int main(int argc, char** argv) {
    int rows = 20'000;
    std::string out;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        // atoi returns 0 for text that is not a number, which the check below rejects with the
        // usage message.
        if (flag == "--rows") rows = std::atoi(argv[i + 1]);
        else if (flag == "--out") out = argv[i + 1];
    }
    // Exit code 2 for bad usage, 1 for a failed write, 0 on success.
    if (out.empty() || rows < 1) {
        std::cerr << "uso: cuadrix_make_practice --rows N --out LIBRO.xlsx\n";
        return 2;
    }
    // The sheet names here are the ones the formulas above reference, so renaming one means
    // changing those formula strings too.
    const std::string bytes = workbookBytes({{"Diario", journal(rows), ""},
                                             {"Cálculos", workSheet(rows), ""},
                                             {"Balanza de comprobación", trialBalance(), ""},
                                             {"Esquemas de mayor", ledger(), ""}});
    // Binary mode writes the package bytes unchanged on every platform.
    std::ofstream file(out, std::ios::binary);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    // Checked after the write, so a failure to open or to write both end with code 1.
    if (!file) {
        std::cerr << "No se pudo escribir " << out << '\n';
        return 1;
    }
    return 0;
}
