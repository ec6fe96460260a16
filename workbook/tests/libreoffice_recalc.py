#!/usr/bin/env python3
"""Checks exported workbooks in a real spreadsheet program: headless LibreOffice.

  libreoffice_recalc.py check BOOK.xlsx...   every formula recalculates to its cached result
  libreoffice_recalc.py edit BOOK.xlsx...    an edited amount moves the books consistently

Runs its own soffice with a private profile, talks to it over a named pipe and stops it.
Exit status: 0 all good, 1 a check failed, 2 wrong usage or LibreOffice unusable.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET
import zipfile

try:
    import uno
    from com.sun.star.beans import PropertyValue
    from com.sun.star.connection import NoConnectException
except ImportError:  # the Debian module lives beside the system interpreter only
    sys.stderr.write("python3-uno is not available to %s\n" % sys.executable)
    sys.exit(2)

NS = {
    "m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "rel": "http://schemas.openxmlformats.org/package/2006/relationships",
}
CENT = 0.005  # values agree to the cent when they differ by less than half a cent
FORMULA_ERROR = 4  # com.sun.star.sheet.FormulaResult.ERROR
FORMULA_CONTENT = 16  # com.sun.star.sheet.CellFlags.FORMULA


class CheckFailed(Exception):
    pass


# ---------------------------------------------------------------- the file as written


def column_index(letters):
    index = 0
    for letter in letters:
        index = index * 26 + (ord(letter) - ord("A") + 1)
    return index - 1


def split_reference(reference):
    """'AB12' -> (11, 27), zero-based row and column."""
    digits = next(i for i, ch in enumerate(reference) if ch.isdigit())
    return int(reference[digits:]) - 1, column_index(reference[:digits])


def cached_formulas(path):
    """{sheet name: {(row, column): (formula, kind, cached text)}} read from the sheet XML."""
    with zipfile.ZipFile(path) as book:
        workbook = ET.fromstring(book.read("xl/workbook.xml"))
        rels = ET.fromstring(book.read("xl/_rels/workbook.xml.rels"))
        targets = {rel.get("Id"): rel.get("Target") for rel in rels.findall("rel:Relationship", NS)}
        sheets = {}
        for sheet in workbook.find("m:sheets", NS).findall("m:sheet", NS):
            target = targets[sheet.get("{%s}id" % NS["r"])].lstrip("/")
            member = target if target.startswith("xl/") else "xl/" + target
            formulas = {}
            with book.open(member) as stream:
                for _, cell in ET.iterparse(stream):
                    if cell.tag != "{%s}c" % NS["m"]:
                        continue
                    formula = cell.find("m:f", NS)
                    if formula is not None:
                        value = cell.find("m:v", NS)
                        cached = None if value is None else (value.text or "")
                        formulas[split_reference(cell.get("r"))] = (formula.text or "", cell.get("t", "n"), cached)
                    cell.clear()
            sheets[sheet.get("name")] = formulas
        return sheets


# ---------------------------------------------------------------- LibreOffice


class Office:
    """One headless soffice with a throw-away profile; a watchdog kills it on overrun."""

    def __init__(self, soffice, deadline_seconds):
        self.profile = tempfile.mkdtemp(prefix="cuadrix-lo-")
        self.pipe = "cuadrix_lo_%d" % os.getpid()
        self.process = subprocess.Popen(
            [soffice, "--headless", "--invisible", "--nologo", "--norestore", "--nodefault", "--nolockcheck",
             "-env:UserInstallation=" + uno.systemPathToFileUrl(self.profile),
             "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % self.pipe],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.watchdog = threading.Timer(deadline_seconds, self._overrun, args=(deadline_seconds,))
        self.watchdog.daemon = True
        self.watchdog.start()
        self.desktop = self._connect(min(60, deadline_seconds))

    def _overrun(self, seconds):
        sys.stderr.write("LibreOffice did not finish within %d s; stopping it\n" % seconds)
        self._kill()
        shutil.rmtree(self.profile, ignore_errors=True)
        os._exit(1)

    def _kill(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)  # our own session: soffice and soffice.bin
            except ProcessLookupError:
                pass
            self.process.wait()

    def _connect(self, seconds):
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        url = "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % self.pipe
        give_up = time.monotonic() + seconds
        while True:
            try:
                context = resolver.resolve(url)
                return context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
            except NoConnectException:
                if self.process.poll() is not None:
                    raise RuntimeError("soffice exited with status %s before accepting" % self.process.returncode)
                if time.monotonic() > give_up:
                    raise RuntimeError("soffice did not accept a connection within %d s" % seconds)
                time.sleep(0.25)

    def open(self, path):
        # A private copy: another instance may hold LibreOffice's lock file on the original.
        copy = os.path.join(tempfile.mkdtemp(dir=self.profile), os.path.basename(path))
        shutil.copyfile(path, copy)
        hidden = PropertyValue()
        hidden.Name, hidden.Value = "Hidden", True
        document = self.desktop.loadComponentFromURL(uno.systemPathToFileUrl(copy), "_blank", 0, (hidden,))
        if document is None:
            raise CheckFailed("LibreOffice could not open %s" % path)
        return document

    def close(self):
        self.watchdog.cancel()
        try:
            self.desktop.terminate()
            self.process.wait(timeout=20)
        except Exception:  # a dead bridge or a slow exit: fall through to the kill
            pass
        self._kill()
        shutil.rmtree(self.profile, ignore_errors=True)


def data_of(sheet, last_row, last_column):
    if last_row < 0 or last_column < 0:
        return ()
    return sheet.getCellRangeByPosition(0, 0, last_column, last_row).getDataArray()


def used_area(sheet):
    cursor = sheet.createCursor()
    cursor.gotoEndOfUsedArea(False)
    address = cursor.getRangeAddress()
    return address.EndRow, address.EndColumn


def cells_in(ranges):
    return sum((a.EndRow - a.StartRow + 1) * (a.EndColumn - a.StartColumn + 1) for a in ranges.getRangeAddresses())


def error_cells(document):
    """[(sheet, 'A1:B2' ranges)] of formula cells whose result is an error."""
    found = []
    for name in document.Sheets.ElementNames:
        ranges = document.Sheets.getByName(name).queryFormulaCells(FORMULA_ERROR)
        if cells_in(ranges):
            found.append((name, cells_in(ranges), ranges.getRangeAddressesAsString()))
    return found


# ---------------------------------------------------------------- check: recalculation


def same(kind, cached, recalculated):
    if cached is None:
        return False
    if kind in ("n", "b"):
        return isinstance(recalculated, float) and abs(float(cached) - recalculated) < CENT
    if kind == "str":
        return isinstance(recalculated, str) and recalculated == cached
    return False  # a cached error ("e") or an unknown kind is never right


def check_book(office, path):
    written = cached_formulas(path)
    document = office.open(path)
    try:
        document.calculateAll()
        total, mismatches, columns = 0, [], {}
        for name, formulas in written.items():
            sheet = document.Sheets.getByName(name)
            kept = cells_in(sheet.queryContentCells(FORMULA_CONTENT))
            if kept != len(formulas):
                mismatches.append("%s: %d formulas written, LibreOffice holds %d" % (name, len(formulas), kept))
            if not formulas:
                continue
            data = data_of(sheet, max(r for r, _ in formulas), max(c for _, c in formulas))
            for (row, column), (formula, kind, cached) in sorted(formulas.items()):
                total += 1
                recalculated = data[row][column]
                if not same(kind, cached, recalculated):
                    columns[name, column_letters(column)] = columns.get((name, column_letters(column)), 0) + 1
                    mismatches.append("%s!%s%d =%s: cached %s %r, recalculated %r" % (
                        name, column_letters(column), row + 1, formula, kind, cached, recalculated))
        errors = error_cells(document)
    finally:
        document.close(True)

    print("%s: %d formula cells recalculated in %d sheets, %d mismatches, %d error cells" % (
        os.path.basename(path), total, len(written), len(mismatches), sum(n for _, n, _ in errors)))
    for line in mismatches[:20]:
        print("  mismatch " + line)
    if len(mismatches) > 20:
        print("  ... and %d more" % (len(mismatches) - 20))
    for (name, column), count in sorted(columns.items()):
        print("  mismatches in %s column %s: %d" % (name, column, count))
    for name, count, ranges in errors:
        print("  error %s: %d cells at %s" % (name, count, ranges[:300]))
    if total == 0:
        raise CheckFailed("%s holds no formulas" % path)
    if mismatches or errors:
        raise CheckFailed("%s does not recalculate to its cached results" % path)


def column_letters(column):
    letters = ""
    column += 1
    while column:
        column, rest = divmod(column - 1, 26)
        letters = chr(ord("A") + rest) + letters
    return letters


# ---------------------------------------------------------------- edit: the books follow


class Books:
    """The figures of the exported books that an edited amount must move, read after a recalculation."""

    def __init__(self, document):
        sheets = document.Sheets
        self.operations = self._rows(sheets.getByName("Operaciones"))
        self.journal = self._rows(sheets.getByName("Diario"))
        self.expense_vouchers = self._rows(sheets.getByName("Egreso"))
        self.income_vouchers = self._rows(sheets.getByName("Ingreso"))
        ledger = self._rows(sheets.getByName("Esquemas de mayor"))
        self.ledger = {row[0]: row[2:6] for row in ledger[4:] if row[0] != ""}
        trial = self._rows(sheets.getByName("Balaza de comprobación"))
        self.trial_sums = self._labelled(trial, 1, "SUMAS")[3:7]
        self.trial_difference = self._labelled(trial, 1, "Diferencia")
        sums = self._labelled(self.journal, 4, "SUMAS IGUALES")
        self.journal_sums = sums[6:8]
        self.journal_difference = self.journal[self.journal.index(sums) + 1][6]
        self.income = {row[0]: row[1] for row in self._rows(sheets.getByName("Estados de resultados"))[4:]}
        self.balance = {row[0]: row[1] for row in self._rows(sheets.getByName("Balance general"))[4:]}
        self.errors = error_cells(document)

    @staticmethod
    def _rows(sheet):
        return data_of(sheet, *used_area(sheet))

    @staticmethod
    def _labelled(rows, column, label):
        for row in rows:
            if row[column] == label:
                return row
        raise CheckFailed("no row labelled %r" % label)

    def voucher_sums(self, rows):
        lines = [row for row in rows[4:] if isinstance(row[6], float)]
        return sum(row[6] for row in lines), sum(row[7] for row in lines)


def near(a, b):
    return abs(a - b) < CENT


def pick_operation(books, journal_formulas, kind):
    """Row (zero-based) of the first confirmed operation of the kind whose base drives the journal,
    with the account and voucher kind of the journal line that carries the base."""
    for row, values in enumerate(books.operations[4:], start=4):
        if values[2] != kind or values[10] != "Sí" or not isinstance(values[4], float) or values[4] <= 0:
            continue
        base_reference = "'Operaciones'!E%d" % (row + 1)
        for line, journal_row in enumerate(books.journal[4:], start=4):
            if journal_row[9] != values[0]:
                continue
            if any(journal_formulas.get((line, column), ("",))[0] == base_reference for column in (6, 7)):
                return row, journal_row[2], journal_row[1]
    raise CheckFailed("no %s operation linked to the journal" % kind)


def edit_and_follow(document, journal_formulas, kind, delta):
    before = Books(document)
    row, account, voucher = pick_operation(before, journal_formulas, kind)
    operations = document.Sheets.getByName("Operaciones")
    base, rate = before.operations[row][4], before.operations[row][5]
    operations.getCellByPosition(4, row).setValue(base + delta)
    document.calculateAll()
    after = Books(document)

    vat_delta = round((base + delta) * rate + 1e-9, 2) - round(base * rate + 1e-9, 2)
    moved = delta + vat_delta
    sign = -1 if kind == "expense" else 1
    label = "%s %s (row %d, base %.2f + %.2f, account %s)" % (kind, before.operations[row][0], row + 1, base, delta,
                                                               account)
    problems = []

    def expect(what, actual, expected):
        if not near(actual, expected):
            problems.append("%s: moved %.2f, expected %.2f" % (what, actual, expected))

    expect("journal debits", after.journal_sums[0] - before.journal_sums[0], moved)
    expect("journal credits", after.journal_sums[1] - before.journal_sums[1], moved)
    expect("journal difference", after.journal_difference, 0)

    debits = sum(after.ledger[c][0] - before.ledger[c][0] for c in before.ledger)
    credits = sum(after.ledger[c][1] - before.ledger[c][1] for c in before.ledger)
    expect("ledger debits", debits, moved)
    expect("ledger credits", credits, moved)
    side = 0 if kind == "expense" else 1
    expect("ledger of " + account, after.ledger[account][side] - before.ledger[account][side], delta)

    expect("trial balance debit sum", after.trial_sums[0] - before.trial_sums[0], moved)
    expect("trial balance credit sum", after.trial_sums[1] - before.trial_sums[1], moved)
    expect("trial balance movement difference", after.trial_difference[3], 0)
    expect("trial balance balances difference", after.trial_difference[5], 0)
    expect("trial balance balance sums", after.trial_sums[2] - after.trial_sums[3], 0)

    line = "Gastos" if kind == "expense" else "Ingresos netos"
    expect("income statement " + line, after.income[line] - before.income[line], delta)
    profit = "Resultado contable antes de impuestos"
    expect("income statement profit", after.income[profit] - before.income[profit], sign * delta)
    expect("balance sheet profit", after.balance["Resultado del periodo"] - before.balance["Resultado del periodo"],
           sign * delta)
    expect("balance sheet difference", after.balance["Diferencia"], before.balance["Diferencia"])

    vouchers = {"expense": ("Egreso", "expense_vouchers"), "income": ("Ingreso", "income_vouchers")}.get(voucher)
    if vouchers:
        sheet, attribute = vouchers
        debit_before, credit_before = before.voucher_sums(getattr(before, attribute))
        debit_after, credit_after = after.voucher_sums(getattr(after, attribute))
        expect(sheet + " debits", debit_after - debit_before, moved)
        expect(sheet + " credits", credit_after - credit_before, moved)
    if after.errors:
        problems.append("error cells after the edit: %s" % after.errors)

    print("  edited %s: journal %+.2f, profit %+.2f, %s" % (
        label, after.journal_sums[0] - before.journal_sums[0],
        after.income[profit] - before.income[profit], "consistent" if not problems else "INCONSISTENT"))
    for problem in problems:
        print("    " + problem)
    return not problems


def edit_book(office, path):
    journal_formulas = cached_formulas(path)["Diario"]
    document = office.open(path)
    try:
        document.calculateAll()
        results = [edit_and_follow(document, journal_formulas, kind, delta)
                   for kind, delta in (("expense", 1000.0), ("sale", 2500.55))]
    finally:
        document.close(True)
    print("%s: %d edits, %d consistent" % (os.path.basename(path), len(results), sum(results)))
    if not all(results):
        raise CheckFailed("%s: the books do not follow an edited amount" % path)


# ---------------------------------------------------------------- main


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=("check", "edit"))
    parser.add_argument("books", nargs="+")
    parser.add_argument("--soffice", default=shutil.which("soffice") or "soffice")
    parser.add_argument("--deadline", type=int, default=150, help="seconds before LibreOffice is killed")
    arguments = parser.parse_args()
    for book in arguments.books:
        if not os.path.isfile(book):
            parser.error("no such file: " + book)

    started = time.monotonic()
    try:
        office = Office(arguments.soffice, arguments.deadline)
    except Exception as error:
        sys.stderr.write("cannot start LibreOffice: %s\n" % error)
        return 2
    failed = []
    try:
        for book in arguments.books:
            try:
                (check_book if arguments.mode == "check" else edit_book)(office, book)
            except CheckFailed as failure:
                failed.append(str(failure))
    finally:
        office.close()
    print("%d of %d workbooks passed in %.1f s" % (len(arguments.books) - len(failed), len(arguments.books),
                                                   time.monotonic() - started))
    for failure in failed:
        print("FAILED: " + failure)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
