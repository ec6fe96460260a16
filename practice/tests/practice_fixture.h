/*
 * Supplies the five-sheet practice workbook the review tests run against, plus the extra package
 * parts a saved workbook carries. practiceSheets builds the sheets in a fixed order that becomes
 * sheet1 to sheet5. practiceExtraParts adds parts outside the sheets, and practiceWorkbook zips
 * both with a calcPr tail.
 */
#pragma once
// A classroom practice with the usual sheets and the usual faults: a journal with a partial
// column, empty T-accounts, a three-group trial balance, statements, a stored SUMA, a subtotal
// that sums itself, a deleted reference, a typed check, two years for one month and a cached
// error.
#include <string>
#include <vector>

#include "package_fixture.h"

namespace cuadrix::practice::testing {

// The VLOOKUP on the balance sheet spells this name out inside its formula text, so the two must
// change together.
inline const char* const practiceTrialBalance = "Balanza de comprobación";

inline std::vector<SheetContent> practiceSheets() {
    // Row 4 heads the journal. D7 totals the partial amounts in C8:C9, D11 uses SUMA, E11 sums a
    // range that includes E11, D12 holds a typed zero, and A1 names 2025 while the operations are
    // dated 2026.
    const SheetContent diario = sheet(
        "Diario",
        {text("A1", "Libro diario de enero 2025"), text("A4", "Fecha"), text("B4", "Cuenta"), text("C4", "Parcial"),
         text("D4", "Debe"), text("E4", "Haber"), text("F4", "Descripción"),
         text("A5", "2026-01-02"), text("B5", "Bancos"), number("D5", "100000"), text("F5", "Aportación inicial"),
         text("B6", "Capital"), number("E6", "100000"),
         text("A7", "2026-01-05"), text("B7", "Almacén"), formula("D7", "SUM(C8:C9)", "5000"),
         text("F7", "Compra de enero 2025"),
         text("B8", "Proveedor A"), number("C8", "3000"),
         text("B9", "Proveedor B"), number("C9", "2000"),
         text("B10", "Bancos"), number("E10", "5000"),
         text("B11", "Sumas iguales"), formula("D11", "SUMA(D5:D10)", "105000"), formula("E11", "SUM(E5:E11)", "105000"),
         text("B12", "Diferencia"), number("D12", "0")});
    // Each account has its title on row 2 and totals on row 7 over rows 3 to 6, which hold no
    // values; Caja has no journal line at all.
    const SheetContent mayor = sheet(
        "Esquemas de mayor",
        {text("A1", "Esquemas de mayor"),
         text("A2", "Bancos"), formula("A7", "SUM(A3:A6)"), formula("B7", "SUM(B3:B6)"),
         text("D2", "Capital"), formula("D7", "SUM(D3:D6)"), formula("E7", "SUM(E3:E6)"),
         text("G2", "Caja"), formula("G7", "SUM(G3:G6)"), formula("H7", "SUM(H3:H6)")});
    // Rows 3 to 5 list the journal accounts with zero opening balances; the movement and final
    // columns hold only the totals on row 6.
    const SheetContent balanza = sheet(
        practiceTrialBalance,
        {text("B1", "Saldo inicial"), text("D1", "Movimientos"), text("F1", "Saldo final"), text("A2", "Cuenta"),
         text("B2", "Debe"), text("C2", "Haber"), text("D2", "Debe"), text("E2", "Haber"), text("F2", "Debe"),
         text("G2", "Haber"),
         text("A3", "Bancos"), number("B3", "0"), number("C3", "0"),
         text("A4", "Capital"), number("B4", "0"), number("C4", "0"),
         text("A5", "Almacén"), number("B5", "0"), number("C5", "0"),
         text("A6", "Sumas iguales"), formula("D6", "SUM(D3:D5)"), formula("E6", "SUM(E3:E5)"),
         formula("F6", "SUM(F3:F5)"), formula("G6", "SUM(G3:G5)")});
    // B7, beside Almacén, is empty; D10 looks up Clientes, which the trial balance does not list,
    // and caches #N/A.
    const SheetContent balance = sheet(
        "Balance general",
        {text("A1", "Balance general"), text("A2", "Estados financieros al 31 de enero 2026"), text("B4", "Deudor"),
         text("C4", "Acreedor"), text("A5", "Bancos"), text("A6", "Capital"), text("A7", "Almacén"),
         text("A10", "Clientes"),
         formula("D10", "VLOOKUP(\"Clientes\",'Balanza de comprobación'!A3:G5,6,FALSE)", "#N/A")});
    // B5 sums a deleted reference and caches #REF!.
    const SheetContent resultados = sheet(
        "Estado de resultados",
        {text("A1", "Estado de resultados"), text("A2", "Del 1 al 31 de enero de 2026"),
         text("A5", "Aportaciones del periodo"), formula("B5", "SUM(#REF!)", "#REF!")});
    // This order fixes the part names, with Diario as xl/worksheets/sheet1.xml, and tests name
    // those parts directly.
    return {diario, mayor, balanza, balance, resultados};
}

// Parts a spreadsheet program writes that the review never touches.
inline Parts practiceExtraParts() {
    // Tests expect these parts to come back byte for byte after a review.
    return {{"_rels/.rels",
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
             "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
             "Target=\"xl/workbook.xml\"/></Relationships>"},
            {"xl/styles.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<styleSheet "
             "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts count=\"0\"/></styleSheet>"},
            {"docProps/app.xml", "<Properties><Application>Hoja de prácticas</Application></Properties>"},
            {"xl/media/logo.bin", std::string("\x89PNG\r\n\x1a\n\0\0\0binary", 17)}};
}

inline std::string practiceWorkbook() {
    // The calcPr tail gives the workbook part existing content after the sheet list.
    return workbookBytes(practiceSheets(), "<calcPr calcId=\"171027\"/>", practiceExtraParts());
}

}  // namespace cuadrix::practice::testing
