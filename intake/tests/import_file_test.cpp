/*
 * Exercises the single-file intake path: the amount, date and serial-date parsers, the text, list,
 * hash and issue helpers, UTF-8 decoding, and importFile, which turns one FileInput and the
 * current project into JSON with documents, operations, entries, bankTransactions and issues
 * arrays. The parser tests are tables whose rows pair an input with its normalized string, or with
 * kNothing when the parser must refuse it. The Dispatch tests share a ClockScope and a project
 * from projectWithRfc; the fixed importedAt value expected below relies on that clock. A test that
 * pushes a result into project before its next import is how an existing document is put in place.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/failure.h"
#include "intake/findings.h"
#include "intake/import_file.h"
#include "intake/pdf_text.h"
#include "intake/picture_text.h"
#include "intake/tests/intake_fixture.h"

using namespace cuadrix::intake;
using namespace cuadrix::intake::testing;
using cuadrix::core::Failure;

namespace {

// Shorthand for an expected refusal, so a parser that returned an empty string instead of nothing
// would fail the row.
const std::optional<std::string> kNothing = std::nullopt;

// One table row: raw text and its normalized result, or nullopt when it must be refused.
struct TextCase {
    const char* input;
    std::optional<std::string> expected;
};

}  // namespace

// The rows pin how separators are told apart. A single comma before exactly three digits is a
// thousands mark ("12,345" gives 12345), one or two digits make it a decimal comma ("12,5" gives
// 12.5), and four digits are refused. A single dot before three digits stays decimal ("1.234"),
// but two dots with no comma are refused. Parentheses mean negative, and currency signs and spaces
// are dropped. Trailing zeros go, and exponent form starts at 22 integer digits or at seven
// decimal places while keeping every digit: "1500000000000000000000.5" keeps all 23.
TEST(ParseAmount, ReadsTheWaysPeopleWriteAmounts) {
    const TextCase cases[] = {
        {"1,234", "1234"},
        {"1,23", "1.23"},
        {"1.234,56", "1234.56"},
        {"(123)", "-123"},
        {"$ 1 500.00", "1500"},
        {"1.234", "1.234"},
        {"1.234.567", kNothing},
        {"12,5", "12.5"},
        {"12,345", "12345"},
        {"1,2345", kNothing},
        {"", kNothing},
        {"   ", kNothing},
        {"-", kNothing},
        {"$", kNothing},
        {"  -15.50 ", "-15.5"},
        {".5", "0.5"},
        {"-.5", "-0.5"},
        {"5.", kNothing},
        {"007", "7"},
        {"0.00", "0"},
        {"1,234,567.891", "1234567.891"},
        {"(1,234.50)", "-1234.5"},
        {"$-5", "-5"},
        {"1 234,56", "1234.56"},
        {"1\xC2\xA0" "234", "1234"},       // no-break space as thousands separator
        {"12.345.678,9", "12345678.9"},
        {"1.234,567", kNothing},           // decimal comma takes at most two decimals
        {"1234,5", "1234.5"},
        {"1,23,456", kNothing},
        {",5", kNothing},
        {"1e3", kNothing},
        {"+5", kNothing},
        {"--5", kNothing},
        {"abc", kNothing},
        {"0.0000001", "1e-7"},
        {"0.000001", "0.000001"},
        {"-0.00000012", "-1.2e-7"},
        {"1000000000000000000000", "1e+21"},
        {"123456789012345678901", "123456789012345678901"},
        {"1500000000000000000000.5", "1.5000000000000000000005e+21"},
    };
    // The table has no names, so the input is streamed into the failure message to identify the
    // row.
    for (const TextCase& c : cases) EXPECT_EQ(parseAmount(c.input), c.expected) << "input: [" << c.input << "]";
    // A 1,500-digit string must come back as nothing rather than throw or produce a huge value.
    EXPECT_EQ(parseAmount(std::string(1500, '9')), kNothing);  // beyond what the arithmetic handles
}

// The period supplies the year when a date leaves it out. "5/1" in period 2028-07 becomes
// 2028-01-05: the day comes first, and the month may fall outside the period. Two-digit years land
// in 2000s, and the year must have two or four digits. The day must exist, so 29/02 passes in 2028
// but not in 2026. A time may follow an ISO date only after T or a space. An ISO date in 1999 is
// refused, while 01/01/1999 written day first is accepted, and dotted dates are refused.
TEST(ParseDate, DayFirstAndIsoDatesThatNameRealDays) {
    struct Case {
        const char* input;
        const char* period;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"31/02/2026", "2026-01", kNothing},
        {"5-1", "2026-03", "2026-01-05"},
        {"5/1", "2028-07", "2028-01-05"},
        {"2026-01-15T10:00", "2026-01", "2026-01-15"},
        {"2026-01-15 10:00", "2026-01", "2026-01-15"},
        {" 2026-01-15 ", "2026-01", "2026-01-15"},
        {"2026-01-15X", "2026-01", kNothing},
        {"2026-02-30", "2026-01", kNothing},
        {"1999-01-01", "2026-01", kNothing},
        {"01/01/1999", "2026-01", "1999-01-01"},
        {"05/01/26", "2026-01", "2026-01-05"},
        {"5/1/2026", "2026-01", "2026-01-05"},
        {"5-1/2026", "2026-01", "2026-01-05"},
        {"29/02/2028", "2026-01", "2028-02-29"},
        {"29/02/2026", "2026-01", kNothing},
        {"5/1/026", "2026-01", kNothing},
        {"5/1/20261", "2026-01", kNothing},
        {"123/1/2026", "2026-01", kNothing},
        {"5/13/2026", "2026-01", kNothing},
        {"15.01.2026", "2026-01", kNothing},
        {"", "2026-01", kNothing},
        {"hoy", "2026-01", kNothing},
    };
    // The period is printed as well, because the same text yields different years in different
    // periods.
    for (const Case& c : cases) EXPECT_EQ(parseDate(c.input, c.period), c.expected) << c.input << " in " << c.period;
}

// Bare numbers in the serial window are read as day counts. The boolean picks the other date
// system, which moves 45000 from 2023-03-15 to 2027-03-16, four years and one day later. The
// bounds themselves are refused: 40000 and 80000 give nothing, while 40001 and 79999 convert. Text
// that is not a bare number falls through to the day-first and ISO rules with the same period.
TEST(ParseDateOrSerial, SerialDaysOfBothDateSystems) {
    EXPECT_EQ(parseDateOrSerial("45000", "2026-01", false), "2023-03-15");
    EXPECT_EQ(parseDateOrSerial("45000", "2026-01", true), "2027-03-16");
    EXPECT_EQ(parseDateOrSerial("45000.75", "2026-01", false), "2023-03-15");  // the time of day stays in the day
    EXPECT_EQ(parseDateOrSerial("40001", "2026-01", false), "2009-07-07");
    EXPECT_EQ(parseDateOrSerial("79999", "2026-01", false), "2119-01-10");
    EXPECT_EQ(parseDateOrSerial("40000", "2026-01", false), kNothing);
    EXPECT_EQ(parseDateOrSerial("80000", "2026-01", false), kNothing);
    EXPECT_EQ(parseDateOrSerial("5/1", "2026-03", false), "2026-01-05");
    EXPECT_EQ(parseDateOrSerial("2026-01-15", "2026-03", true), "2026-01-15");
}

// normalizeText trims, lowercases and strips accents. asList gives an empty array for null, passes
// arrays through and wraps a lone object in a one-element array. fileExtension lowercases what
// follows the last dot, returns the whole lowercased name when there is no dot, and returns an
// empty string after a trailing dot. firstCharacters counts characters, not bytes, so "año"
// survives whole.
TEST(SharedUtilities, TextAndListHelpers) {
    EXPECT_EQ(normalizeText("  Descripción "), "descripcion");
    EXPECT_EQ(normalizeText("DEPÓSITO"), "deposito");
    EXPECT_EQ(asList(Json()), Json::array());
    EXPECT_EQ(asList(Json::array({1, 2})), Json::array({1, 2}));
    EXPECT_EQ(asList(Json{{"a", 1}}), Json::array({Json{{"a", 1}}}));
    EXPECT_EQ(upperText("h&e951128469 ñ"), "H&E951128469 Ñ");
    EXPECT_EQ(fileExtension("Estado.De.Cuenta.CSV"), "csv");
    EXPECT_EQ(fileExtension("LEEME"), "leeme");
    EXPECT_EQ(fileExtension("archivo."), "");
    // The expected value is the standard SHA-256 digest of "abc" in lowercase hexadecimal.
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(firstCharacters("añoé", 3), "año");
    EXPECT_EQ(firstCharacters("ab", 5), "ab");

    // makeIssue defaults severity to warning unless a sixth argument is given. Each issue gets a
    // fresh 36-character id, so two identical calls still differ.
    Json issue = makeIssue("CODE", "Título", "Detalle", "Sugerencia", "doc-1");
    EXPECT_EQ(issue["severity"], "warning");
    EXPECT_EQ(issue["sourceId"], "doc-1");
    EXPECT_EQ(issue["id"].get<std::string>().size(), 36u);
    EXPECT_NE(makeIssue("CODE", "t", "d", "s", "doc-1")["id"], issue["id"]);
    EXPECT_EQ(makeIssue("CODE", "t", "d", "s", "doc-1", "info")["severity"], "info");
}

// Bytes that are not well-formed UTF-8 become the replacement character r. A cut multibyte
// sequence counts as one replacement, while surrogate encodings and overlong forms replace each of
// their bytes. Latin-1 bytes are not reinterpreted, and NUL bytes pass through unchanged.
TEST(DecodeUtf8, InvalidSequencesBecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes, text;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF" "Fecha", "Fecha"},                 // byte-order mark dropped
        {"Fecha\xEF\xBB\xBF", "Fecha\xEF\xBB\xBF"},       // only a leading one
        {"a\xFF" "b", "a" + r + "b"},
        {"\xE2\x82", r},                                    // a cut sequence is one character
        {"\xE2\x82" "A", r + "A"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xED\xA0\x80", r + r + r},                        // surrogates are not characters
        {"\xC0\xAF", r + r},                                // overlong forms neither
        {"Comisi\xF3n", "Comisi" + r + "n"},                // Latin-1 text
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeUtf8(c.bytes), c.text);
}

// Each test gets a fresh project and clock; import forwards name, media type and bytes to
// importFile against that project.
class Dispatch : public ::testing::Test {
protected:
    ClockScope clock;
    Json project = projectWithRfc("KIJ0906199R1");

    // An empty mime means the media type is unknown, and importFile then records
    // application/octet-stream.
    Json import(const std::string& name, const std::string& bytes, const std::string& mime = "") {
        return importFile(FileInput{name, mime, bytes}, project);
    }
};

// The result keys must come in this exact order, so the object keeps insertion order. The document
// hash is the SHA-256 of the bytes, and plain text yields one informational TEXT_CONFIRM issue,
// tied to the document through sourceId.
TEST_F(Dispatch, MakesOneDocumentWithFingerprint) {
    Json result = import("notas.txt", "abc");
    std::vector<std::string> keys;
    // Keys are collected in the object's own order, which the comparison below depends on.
    for (auto it = result.begin(); it != result.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"documents", "operations", "entries", "bankTransactions", "issues"}));
    ASSERT_EQ(result["documents"].size(), 1u);
    const Json& document = result["documents"][0];
    EXPECT_EQ(document["name"], "notas.txt");
    EXPECT_EQ(document["mime"], "application/octet-stream");
    EXPECT_EQ(document["hash"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(document["importedAt"], "2026-01-31T18:04:05.123Z");
    EXPECT_EQ(document["status"], "pending");
    EXPECT_EQ(document["text"], "abc");
    ASSERT_EQ(codesOf(result["issues"]), std::vector<std::string>{finding::TEXT_CONFIRM});
    const Json& issue = result["issues"][0];
    EXPECT_EQ(issue["severity"], "info");
    EXPECT_EQ(issue["title"], "Información adjunta");
    EXPECT_EQ(issue["sourceId"], document["id"]);
    EXPECT_EQ(import("a.txt", "x", "text/plain")["documents"][0]["mime"], "text/plain");
}

// Duplicates are detected by content, not by name. Once the first document is in project, the same
// bytes under another name get status duplicate and only the DUPLICATE_FILE issue, and the CSV
// rows are not read.
TEST_F(Dispatch, SameContentIsADuplicateAndNoReaderRuns) {
    std::string csv = "Fecha,Concepto,Importe\n05/01/2026,Pago,100\n";
    Json first = import("estado.csv", csv);
    // Adding the first document to the project is what lets the second import find an equal hash.
    project["documents"].push_back(first["documents"][0]);
    Json second = import("otro-nombre.csv", csv);
    EXPECT_EQ(second["documents"][0]["status"], "duplicate");
    EXPECT_EQ(codesOf(second["issues"]), std::vector<std::string>{finding::DUPLICATE_FILE});
    EXPECT_TRUE(second["bankTransactions"].empty());
    EXPECT_TRUE(second["operations"].empty());
    EXPECT_EQ(second["issues"][0]["detail"], "Su contenido coincide exactamente con un documento existente.");
}

// Extension matching ignores case, and the delimiter is detected. A semicolon file named .CSV and
// a tab file named .tsv each give one bank transaction.
TEST_F(Dispatch, ExtensionPicksTheReaderWhateverItsCase) {
    Json csv = import("ESTADO.CSV", "Fecha;Concepto;Importe\n05/01/2026;Pago;100\n");
    EXPECT_EQ(csv["bankTransactions"].size(), 1u);
    Json tsv = import("estado.tsv", "Fecha\tImporte\n05/01/2026\t-3\n");
    EXPECT_EQ(tsv["bankTransactions"].size(), 1u);
    // An .xml file goes to the invoice reader even when its media type says picture.
    Json xml = import("foto.XML", "<nota/>", "image/png");
    EXPECT_EQ(codesOf(xml["issues"]), std::vector<std::string>{finding::XML_NOT_CFDI});
    // Only the workbook reader refuses a file outright: a cut package fails as a whole.
    EXPECT_THROW(import("practica.XLSM", "PK\x03\x04"), Failure);
    // A broken PDF does not throw; it ends in a PDF_READ issue. .json and .Md files are kept as
    // text.
    EXPECT_EQ(codesOf(import("escaneo.Pdf", "%PDF-1.4 roto")["issues"]), std::vector<std::string>{finding::PDF_READ});
    EXPECT_EQ(import("datos.json", "{\"a\":1}")["documents"][0]["text"], "{\"a\":1}");
    EXPECT_EQ(codesOf(import("nota.Md", "# hola")["issues"]), std::vector<std::string>{finding::TEXT_CONFIRM});
}

// If the extension is not one the dispatcher reads, an image media type still sends the file to
// the picture reader. A picture extension does the same with an empty or generic media type. The
// cut picture bytes reach that reader, which answers OCR_PENDING.
TEST_F(Dispatch, PictureMediaTypeWinsOverAnUnknownExtension) {
    for (const auto& [name, mime] : {std::pair{"foto.dat", "image/png"}, std::pair{"foto.JPEG", ""},
                                     std::pair{"scan.webp", "application/octet-stream"}}) {
        Json result = import(name, "\x89PNG\r\n\x1a\n", mime);  // a cut picture: the picture reader says so
        EXPECT_EQ(codesOf(result["issues"]), std::vector<std::string>{finding::OCR_PENDING}) << name;
    }
}

// The UNSUPPORTED_FILE detail names the lowercased extension, the whole name when there is no dot,
// and .desconocido for a trailing dot. The document is still recorded as pending.
TEST_F(Dispatch, UnknownFormatsNameTheirExtension) {
    struct Case {
        const char* name;
        const char* detail;
    };
    const Case cases[] = {{"LEEME", "No se interpreta el formato .leeme."},
                          {"archivo.", "No se interpreta el formato .desconocido."},
                          {"presentacion.PPTX", "No se interpreta el formato .pptx."}};
    for (const Case& c : cases) {
        Json result = import(c.name, "contenido");
        ASSERT_EQ(codesOf(result["issues"]), std::vector<std::string>{finding::UNSUPPORTED_FILE}) << c.name;
        EXPECT_EQ(result["issues"][0]["detail"], c.detail);
        EXPECT_EQ(result["issues"][0]["suggestion"], "Usa XLSX, XML CFDI, CSV, PDF, imagen o texto.");
        EXPECT_EQ(result["documents"][0]["status"], "pending");
    }
}

// Text documents keep at most 100,000 characters. 100,001 two-byte letters after a byte-order mark
// are stored as their first 200,000 bytes, so the mark is removed before characters are counted.
TEST_F(Dispatch, TextKeepsTheFirstHundredThousandCharacters) {
    std::string text;
    for (int i = 0; i < 100'001; ++i) text += "é";
    Json result = import("largo.txt", "\xEF\xBB\xBF" + text);
    const std::string& kept = result["documents"][0]["text"].get_ref<const std::string&>();
    EXPECT_EQ(kept, text.substr(0, 200'000));  // two bytes per character, byte-order mark gone
}

// Zero bytes never throw. An empty .csv ends in CSV_EMPTY, an empty .xml in XML_NOT_CFDI, and an
// empty .txt in empty text.
TEST_F(Dispatch, EmptyAndBinaryFilesEndInFindings) {
    EXPECT_EQ(codesOf(import("vacio.csv", "")["issues"]), std::vector<std::string>{finding::CSV_EMPTY});
    EXPECT_EQ(codesOf(import("vacio.xml", "")["issues"]), std::vector<std::string>{finding::XML_NOT_CFDI});
    EXPECT_EQ(import("vacio.txt", "")["documents"][0]["text"], "");

    // A picture renamed .csv: bytes of every value, NULs and broken UTF-8 included.
    std::string binary = "\x89PNG\r\n\x1a\n";
    // A fixed seed makes the pseudo-random bytes the same on every run, so a failure can be
    // reproduced.
    uint32_t state = 12345;
    for (int i = 0; i < 50'000; ++i) {
        state = state * 1103515245u + 12345u;
        binary.push_back(static_cast<char>(state >> 16));
    }
    Json result = import("foto.csv", binary);
    // Binary input that maps to no columns ends in CSV_MAPPING with no movements, not in an
    // exception.
    ASSERT_EQ(codesOf(result["issues"]), std::vector<std::string>{finding::CSV_MAPPING});
    EXPECT_TRUE(result["bankTransactions"].empty());
    const std::string& text = result["documents"][0]["text"].get_ref<const std::string&>();
    // Decoding the stored text again leaves it unchanged only if it is already valid UTF-8.
    EXPECT_EQ(decodeUtf8(text), text);  // stored text is valid UTF-8
    // The kept text stays within 90,000 bytes, three per character for 30,000 characters.
    EXPECT_LE(text.size(), 30'000u * 3);
    EXPECT_NO_THROW((void)result.dump());
}

// The input limit is exclusive. 80,000,001 bytes throw a Failure carrying the user-facing message,
// while 80,000,000 bytes import as a pending document, here under the unknown .bin extension.
TEST_F(Dispatch, FilesAboveEightyMillionBytesAreRefused) {
    std::string bytes(80'000'001, 'a');
    try {
        import("enorme.txt", bytes);
        FAIL() << "expected the size limit";
    } catch (const Failure& error) {
        EXPECT_STREQ(error.what(), "El archivo supera el límite de 80 MB.");
    }
    bytes.pop_back();
    EXPECT_EQ(import("justo.bin", bytes)["documents"][0]["status"], "pending");
}

// A file name that is not valid UTF-8 is decoded like content, with the stray byte becoming a
// replacement character, so the result still serializes.
TEST_F(Dispatch, NamesThatAreNotUtf8StayReadable) {
    Json result = import("estado-a\xF1o.txt", "x");
    EXPECT_EQ(result["documents"][0]["name"], "estado-a\xEF\xBF\xBDo.txt");
    EXPECT_NO_THROW((void)result.dump());
}
