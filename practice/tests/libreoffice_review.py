#!/usr/bin/env python3
"""Reviewed practice copies in a real spreadsheet program: headless LibreOffice.

  libreoffice_review.py --fixture PROGRAM --work DIR [--soffice SOFFICE]

Practice workbooks come from two writers: the fixture program assembles one part by part, and
LibreOffice saves another from its own cells. Each is reviewed with answers; LibreOffice then
opens every copy, recalculates it, and the check wants no error and the expected amount in each
inserted link, the review sheet present, and every part the review did not edit byte-identical
to the original's.

Exit status: 0 all good, 1 a check failed, 2 wrong usage or LibreOffice unusable.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "workbook", "tests"))
import libreoffice_recalc as lo  # noqa: E402  (exits with 2 when python3-uno is missing)

from com.sun.star.beans import PropertyValue  # noqa: E402

# (sheet, cell, value): "=..." a formula, a float a number, anything else text.
PRACTICE = {
    "Diario": [
        ("A1", "Libro diario de enero 2025"), ("A4", "Fecha"), ("B4", "Cuenta"), ("C4", "Parcial"), ("D4", "Debe"),
        ("E4", "Haber"), ("F4", "Descripción"),
        ("A5", "2026-01-02"), ("B5", "Bancos"), ("D5", 100000.0), ("F5", "Aportación inicial"),
        ("B6", "Capital"), ("E6", 100000.0),
        ("A7", "2026-01-05"), ("B7", "Almacén"), ("D7", "=SUM(C8:C9)"), ("F7", "Compra de enero 2025"),
        ("B8", "Proveedor A"), ("C8", 3000.0), ("B9", "Proveedor B"), ("C9", 2000.0),
        ("B10", "Bancos"), ("E10", 5000.0),
        ("B11", "Sumas iguales"), ("D11", "=SUM(D5:D10)"), ("E11", "=SUM(E5:E11)"),
        ("B12", "Diferencia"), ("D12", 0.0),
    ],
    "Esquemas de mayor": [
        ("A1", "Esquemas de mayor"), ("A2", "Bancos"), ("A7", "=SUM(A3:A6)"), ("B7", "=SUM(B3:B6)"),
        ("D2", "Capital"), ("D7", "=SUM(D3:D6)"), ("E7", "=SUM(E3:E6)"),
        ("G2", "Caja"), ("G7", "=SUM(G3:G6)"), ("H7", "=SUM(H3:H6)"),
    ],
    "Balanza de comprobación": [
        ("B1", "Saldo inicial"), ("D1", "Movimientos"), ("F1", "Saldo final"), ("A2", "Cuenta"), ("B2", "Debe"),
        ("C2", "Haber"), ("D2", "Debe"), ("E2", "Haber"), ("F2", "Debe"), ("G2", "Haber"),
        ("A3", "Bancos"), ("B3", 0.0), ("C3", 0.0), ("A4", "Capital"), ("B4", 0.0), ("C4", 0.0),
        ("A5", "Almacén"), ("B5", 0.0), ("C5", 0.0),
        ("A6", "Sumas iguales"), ("D6", "=SUM(D3:D5)"), ("E6", "=SUM(E3:E5)"), ("F6", "=SUM(F3:F5)"),
        ("G6", "=SUM(G3:G5)"),
    ],
    "Balance general": [
        ("A1", "Balance general"), ("A2", "Estados financieros al 31 de enero 2026"), ("B4", "Deudor"),
        ("C4", "Acreedor"), ("A5", "Bancos"), ("A6", "Capital"), ("A7", "Almacén"),
    ],
    "Estado de resultados": [
        ("A1", "Estado de resultados"), ("A2", "Del 1 al 31 de enero de 2026"), ("A5", "Aportaciones del periodo"),
    ],
}

ANSWERS = {
    "STUDENT_MISSING_LINK:Esquemas de mayor:G3": "Diario!C8:C9",
    "BROKEN_REFERENCE:Estado de resultados:B5": "Diario!E6",
    "PERIOD_CONFLICT:Diario:A1": "2026",
}

# Amounts the inserted links must show once recalculated, in both books.
EXPECTED = {
    "Esquemas de mayor!A3": 100000.0, "Esquemas de mayor!B3": 5000.0, "Esquemas de mayor!E3": 100000.0,
    "Esquemas de mayor!G3": 5000.0, "Balanza de comprobación!F3": 95000.0, "Balanza de comprobación!G4": 100000.0,
    "Balanza de comprobación!D5": 5000.0, "Balance general!B5": 95000.0, "Balance general!C6": 100000.0,
    "Balance general!B7": 5000.0, "Diario!E11": 105000.0,
}


def write_with_libreoffice(office, path):
    hidden = PropertyValue()
    hidden.Name, hidden.Value = "Hidden", True
    document = office.desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (hidden,))
    try:
        sheets = document.Sheets
        names = list(PRACTICE)
        sheets.getByIndex(0).Name = names[0]
        for index, name in enumerate(names[1:], start=1):
            sheets.insertNewByName(name, index)
        for name, cells in PRACTICE.items():
            sheet = sheets.getByName(name)
            for address, value in cells:
                cell = sheet.getCellRangeByName(address)
                if isinstance(value, float):
                    cell.setValue(value)
                elif value.startswith("="):
                    cell.setFormula(value)
                else:
                    cell.setString(value)
        document.calculateAll()
        xlsx = PropertyValue()
        xlsx.Name, xlsx.Value = "FilterName", "Calc MS Excel 2007 XML"
        document.storeToURL(lo.uno.systemPathToFileUrl(path), (xlsx,))
    finally:
        document.close(True)


def sheet_parts(path):
    """{sheet name: part path} of a package."""
    with zipfile.ZipFile(path) as book:
        workbook = ET.fromstring(book.read("xl/workbook.xml"))
        rels = ET.fromstring(book.read("xl/_rels/workbook.xml.rels"))
    targets = {rel.get("Id"): rel.get("Target") for rel in rels.findall("rel:Relationship", lo.NS)}
    parts = {}
    for sheet in workbook.find("m:sheets", lo.NS).findall("m:sheet", lo.NS):
        target = targets[sheet.get("{%s}id" % lo.NS["r"])]
        parts[sheet.get("name")] = target.lstrip("/") if target.startswith("/") else "xl/" + target
    return parts


def check_untouched(original, reviewed, result):
    edited = {"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "[Content_Types].xml"}
    parts = sheet_parts(original)
    for change in result["changes"]:
        edited.add(parts[change["sheet"]])
    problems = []
    with zipfile.ZipFile(original) as before, zipfile.ZipFile(reviewed) as after:
        written = set(after.namelist())
        for name in before.namelist():
            if name == "xl/calcChain.xml":
                if name in written:
                    problems.append("the calculation chain was kept")
                continue
            if name not in written:
                problems.append("part %s is missing" % name)
            elif name not in edited and before.read(name) != after.read(name):
                problems.append("part %s changed" % name)
    return problems


def check_copy(office, path, result):
    problems = []
    document = office.open(path)
    try:
        document.calculateAll()
        if "Revisión Cuadrix" not in document.Sheets.ElementNames:
            problems.append("no review sheet")
        targets = [c["target"] for c in result["connections"]] + [
            "%s!%s" % (c["sheet"], c["cell"]) for c in result["changes"] if c["code"] != "PERIOD_CONFLICT"]
        for target in targets:
            name, address = target.rsplit("!", 1)
            cell = document.Sheets.getByName(name).getCellRangeByName(address)
            if cell.getError() != 0:
                problems.append("%s recalculates to an error (%d)" % (target, cell.getError()))
            elif target in EXPECTED and abs(cell.getValue() - EXPECTED[target]) > lo.CENT:
                problems.append("%s = %r, expected %r" % (target, cell.getValue(), EXPECTED[target]))
        missing = [t for t in EXPECTED if t not in targets]
        if missing:
            problems.append("links not inserted: %s" % ", ".join(missing))
        print("%s: %d changes, %d connections, %d pending, %d questions; %d links recalculated" % (
            os.path.basename(path), len(result["changes"]), len(result["connections"]), len(result["pending"]),
            len(result["questions"]), len(targets)))
    finally:
        document.close(True)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--soffice", default=shutil.which("soffice") or "soffice")
    parser.add_argument("--deadline", type=int, default=180)
    arguments = parser.parse_args()
    os.makedirs(arguments.work, exist_ok=True)
    answers = os.path.join(arguments.work, "respuestas.json")
    with open(answers, "w", encoding="utf-8") as out:
        json.dump(ANSWERS, out, ensure_ascii=False)

    try:
        office = lo.Office(arguments.soffice, arguments.deadline)
    except Exception as error:  # LibreOffice unusable here
        sys.stderr.write("LibreOffice is not usable: %s\n" % error)
        return 2
    failures = []
    try:
        subprocess.run([arguments.fixture, "write", arguments.work], check=True)
        assembled = os.path.join(arguments.work, "ensamblada.xlsx")
        saved = os.path.join(arguments.work, "libreoffice.xlsx")
        write_with_libreoffice(office, saved)
        for book in (assembled, saved):
            copy = book.replace(".xlsx", "__corregida.xlsx")
            run = subprocess.run([arguments.fixture, "review", book, copy, answers], check=True, capture_output=True,
                                 text=True)
            result = json.loads(run.stdout)
            problems = check_copy(office, copy, result) + check_untouched(book, copy, result)
            failures += ["%s: %s" % (os.path.basename(book), p) for p in problems]
    finally:
        office.close()
    for failure in failures:
        print("FAILED " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
