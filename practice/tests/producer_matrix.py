#!/usr/bin/env python3
"""Workbooks of every common producer through the command line, checked by other readers.

  producer_matrix.py --cuadrix BIN --corpus DIR --work DIR [--soffice SOFFICE] [--sheetjs DIR]

The real workbooks of the corpus (DIR/xlsx and DIR/extra/xlsx) and one small practice written
here by openpyxl, XlsxWriter, LibreOffice and SheetJS each go through `cuadrix review`,
`cuadrix repair` and `cuadrix import`. Every copy is then opened and recalculated by headless
LibreOffice (no review sheet missing, no more error cells than the original) and read by
openpyxl; the practice copies must show the expected linked amounts. A book that cannot be
reviewed must be refused with its own sentence, never the generic one for a valid book.

Exit status: 0 all good, 1 a check failed, 2 wrong usage or a tool unusable.
"""

import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import libreoffice_review as practice  # noqa: E402  (brings the LibreOffice session of the workbook tests)

lo = practice.lo
try:
    import openpyxl
    import xlsxwriter
except ImportError as error:
    sys.stderr.write("python3-openpyxl and python3-xlsxwriter are needed: %s\n" % error)
    sys.exit(2)

GENERIC_REFUSAL = "Se requiere un libro .xlsx/.xlsm válido, sin contraseña."
# Books that cannot be reviewed, and words their own sentence must hold.
REFUSED = {
    "strict-excel365.xlsx": ("Open XML estricta", "Libro de Excel (.xlsx)"),
    "strict-excel2013-hidden-sheets.xlsx": ("Open XML estricta", "Libro de Excel (.xlsx)"),
    "excel-password-protected.xlsx": ("contraseña de apertura", "quita la contraseña"),
}
REVIEW_SHEET = "Revisión Cuadrix"


def run(command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout, done.stderr.strip()


# ---------------------------------------------------------------- the practice, four writers


def practice_cells():
    """{sheet: [(address, value)]} with numbers as floats and formulas as '=…' texts."""
    return practice.PRACTICE


def write_with_openpyxl(path):
    book = openpyxl.Workbook()
    book.remove(book.active)
    for name, cells in practice_cells().items():
        sheet = book.create_sheet(name)
        for address, value in cells:
            sheet[address] = value
    book.save(path)


def write_with_xlsxwriter(path):
    book = xlsxwriter.Workbook(path)
    for name, cells in practice_cells().items():
        sheet = book.add_worksheet(name)
        for address, value in cells:
            if isinstance(value, float):
                sheet.write_number(address, value)
            elif value.startswith("="):
                sheet.write_formula(address, value)
            else:
                sheet.write_string(address, value)
    book.close()


def write_with_sheetjs(path, sheetjs, work):
    cells = os.path.join(work, "practica.json")
    with open(cells, "w", encoding="utf-8") as out:
        json.dump(practice_cells(), out, ensure_ascii=False)
    subprocess.run(["node", os.path.join(sheetjs, "write_practice.mjs"), cells, path], check=True, timeout=120)


# ---------------------------------------------------------------- readers


def openpyxl_problem(path):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            book = openpyxl.load_workbook(path)
        names = book.sheetnames
        book.close()
        return None, names
    except Exception as error:  # any refusal of the reader is what the check looks for
        return "%s: %s" % (type(error).__name__, error), []


def error_cell_count(office, path, skip=()):
    document = office.open(path)
    try:
        document.calculateAll()
        names = list(document.Sheets.ElementNames)
        errors = sum(count for name, count, _ in lo.error_cells(document) if name not in skip)
        return errors, names
    finally:
        document.close(True)


class Matrix:
    def __init__(self, arguments, office):
        self.cuadrix = arguments.cuadrix
        self.work = arguments.work
        self.office = office
        self.failures = []
        self.project = os.path.join(self.work, "proyecto.json")
        with open(self.project, "w", encoding="utf-8") as out:
            rc, stdout, stderr = run([self.cuadrix, "sample", "student"])
            if rc != 0:
                raise RuntimeError("cuadrix sample failed: " + stderr)
            out.write(stdout)

    def fail(self, book, text):
        self.failures.append("%s: %s" % (book, text))

    def check_copy(self, book, original, copy, original_errors, original_readable):
        """LibreOffice and openpyxl on one copy; a short account of what they saw."""
        errors, names = error_cell_count(self.office, copy, skip=(REVIEW_SHEET,))
        if REVIEW_SHEET not in names:
            self.fail(book, "%s has no review sheet in LibreOffice" % os.path.basename(copy))
        if errors > original_errors:
            self.fail(book, "%s recalculates to %d error cells, the original to %d" % (
                os.path.basename(copy), errors, original_errors))
        problem, sheets = openpyxl_problem(copy)
        if problem and original_readable:
            self.fail(book, "openpyxl refuses %s: %s" % (os.path.basename(copy), problem))
        elif not problem and REVIEW_SHEET not in sheets:
            self.fail(book, "openpyxl sees no review sheet in %s" % os.path.basename(copy))
        reader = "openpyxl ok" if not problem else "openpyxl refuses it as it refuses the original"
        return "LibreOffice %d errors (original %d), %s" % (errors, original_errors, reader)

    def import_book(self, book, path):
        rc, stdout, stderr = run([self.cuadrix, "import", self.project, path, "-o",
                                  os.path.join(self.work, os.path.basename(path) + ".cuadrix")])
        line = stdout.splitlines()[0] if stdout else ""
        # A run that imported no document ends with 1 and still lists the file with its sentence.
        if rc not in ((0, 1) if book in REFUSED else (0,)) or len(line.split("\t")) < 4:
            self.fail(book, "import ended with %d: %s" % (rc, stderr))
            return "import failed"
        name, status, _, first = line.split("\t", 3)
        if book in REFUSED:
            if status != "error" or not all(words in first for words in REFUSED[book]):
                self.fail(book, "import did not refuse it with its own sentence: %s" % first)
            return "import: %s" % first
        if status == "error":
            self.fail(book, "import refused it: %s" % first)
        return "import: %s, %s" % (status, first)

    def corpus_book(self, path):
        book = os.path.basename(path)
        stem = os.path.join(self.work, book.replace(".xlsx", ""))
        review = [self.cuadrix, "review", path, "-o", stem + "__revisada.xlsx"]
        repair = [self.cuadrix, "repair", path, "-o", stem + "__reparada.xlsx"]
        outcomes = [(run(review), stem + "__revisada.xlsx"), (run(repair), stem + "__reparada.xlsx")]
        imported = self.import_book(book, path)
        if book in REFUSED:
            for (rc, _, stderr), _copy in outcomes:
                if rc != 1 or stderr == GENERIC_REFUSAL or not all(w in stderr for w in REFUSED[book]):
                    self.fail(book, "not refused with its own sentence (exit %d): %s" % (rc, stderr))
            print("%s | refused: %s | %s" % (book, outcomes[0][0][2], imported))
            return
        original_errors, _ = error_cell_count(self.office, path)
        original_readable = openpyxl_problem(path)[0] is None
        seen = []
        for (rc, _, stderr), copy in outcomes:
            if rc != 0:
                self.fail(book, "%s ended with %d: %s" % (os.path.basename(copy), rc, stderr))
                continue
            seen.append(self.check_copy(book, path, copy, original_errors, original_readable))
        print("%s | review and repair: %s | %s" % (book, "; ".join(seen), imported))

    def practice_book(self, producer, path, answers):
        book = "%s practice" % producer
        copy = path.replace(".xlsx", "__revisada.xlsx")
        rc, stdout, stderr = run([self.cuadrix, "review", path, "--answers", answers, "-o", copy])
        if rc != 0:
            self.fail(book, "review ended with %d: %s" % (rc, stderr))
            return
        result = json.loads(stdout)
        for problem in practice.check_copy(self.office, copy, result):
            self.fail(book, problem)
        problem, _ = openpyxl_problem(copy)
        if problem:
            self.fail(book, "openpyxl refuses the reviewed copy: %s" % problem)
        repaired = path.replace(".xlsx", "__reparada.xlsx")
        rc, _, stderr = run([self.cuadrix, "repair", path, "-o", repaired])
        if rc != 0:
            self.fail(book, "repair ended with %d: %s" % (rc, stderr))
        else:
            summary = self.check_copy(book, path, repaired, error_cell_count(self.office, path)[0], True)
            print("%s | repair: %s" % (book, summary))
        print("%s | %s" % (book, self.import_book(book, path)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cuadrix", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--soffice", default=shutil.which("soffice") or "soffice")
    parser.add_argument("--sheetjs", default=os.path.join(HERE, "sheetjs"))
    parser.add_argument("--deadline", type=int, default=900)
    arguments = parser.parse_args()
    books = sorted(glob.glob(os.path.join(arguments.corpus, "xlsx", "*.xlsx")) +
                   glob.glob(os.path.join(arguments.corpus, "extra", "xlsx", "*.xlsx")))
    if not books:
        sys.stderr.write("no workbooks under %s\n" % arguments.corpus)
        return 2
    if not os.path.isdir(os.path.join(arguments.sheetjs, "node_modules", "xlsx")):
        sys.stderr.write("SheetJS is not installed in %s (scripts/bootstrap.sh installs it)\n" % arguments.sheetjs)
        return 2
    shutil.rmtree(arguments.work, ignore_errors=True)
    os.makedirs(arguments.work)
    answers = os.path.join(arguments.work, "respuestas.json")
    with open(answers, "w", encoding="utf-8") as out:
        json.dump(practice.ANSWERS, out, ensure_ascii=False)
    try:
        office = lo.Office(arguments.soffice, arguments.deadline)
    except Exception as error:  # LibreOffice unusable here
        sys.stderr.write("LibreOffice is not usable: %s\n" % error)
        return 2
    try:
        matrix = Matrix(arguments, office)
        for path in books:
            matrix.corpus_book(path)
        writers = {
            "openpyxl": write_with_openpyxl,
            "XlsxWriter": write_with_xlsxwriter,
            "LibreOffice": lambda path: practice.write_with_libreoffice(office, path),
            "SheetJS": lambda path: write_with_sheetjs(path, arguments.sheetjs, arguments.work),
        }
        for producer, write in writers.items():
            path = os.path.join(arguments.work, "practica-%s.xlsx" % producer.lower())
            write(path)
            matrix.practice_book(producer, path, answers)
    finally:
        office.close()
    for failure in matrix.failures:
        print("FAILED " + failure)
    return 1 if matrix.failures else 0


if __name__ == "__main__":
    sys.exit(main())
