// Writes a practice workbook with SheetJS: node write_practice.mjs CELLS.json OUT.xlsx
// CELLS.json is {sheet: [[address, value], ...]}; a text starting with "=" is a formula.
import { readFileSync } from "node:fs";
import XLSX from "xlsx";

const [cellsPath, outPath] = process.argv.slice(2);
const sheets = JSON.parse(readFileSync(cellsPath, "utf8"));
const book = XLSX.utils.book_new();
for (const [name, cells] of Object.entries(sheets)) {
  const sheet = {};
  let lastRow = 0, lastColumn = 0;
  for (const [address, value] of cells) {
    const { r, c } = XLSX.utils.decode_cell(address);
    lastRow = Math.max(lastRow, r);
    lastColumn = Math.max(lastColumn, c);
    if (typeof value === "number") sheet[address] = { t: "n", v: value };
    else if (value.startsWith("=")) sheet[address] = { t: "n", f: value.slice(1) };
    else sheet[address] = { t: "s", v: value };
  }
  sheet["!ref"] = XLSX.utils.encode_range({ s: { r: 0, c: 0 }, e: { r: lastRow, c: lastColumn } });
  XLSX.utils.book_append_sheet(book, sheet, name);
}
XLSX.writeFile(book, outPath, { bookType: "xlsx" });
