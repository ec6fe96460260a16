/*
 * Tests for reviewing a practice workbook against teacher model workbooks and for applying the
 * resulting formula suggestions. The Book fixture builds each workbook in memory: a Diario sheet,
 * extra sheets and fixed layout XML, packed into zip bytes. Those bytes go through reviewContext,
 * which finds the cells the student's note names, compares layouts, and turns each model formula
 * into either a suggestion or a note. applyContextSuggestion then takes a suggestion and the same
 * practice bytes, writes the formula and logs it on a review sheet. The remaining tests cover the
 * helpers underneath (hashing, folding, label detection, cell references, layout fingerprints) and
 * the JSON round trip.
 */
#include "practice/model_context.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "package_fixture.h"

namespace cuadrix::practice {
namespace {

using namespace testing;

// Note expected after the suggestions whenever a review proposes at least one formula; reviews
// that end with no suggestion do not carry it.
const char* const pendingNote =
    "Las fórmulas propuestas están pendientes de confirmación. No se han copiado importes, cambiado datos "
    "capturados ni modificado el Excel principal.";
// Exact explanation a matching model suggestion must carry.
const char* const explanation =
    "El modelo tiene una fórmula con fuentes del mismo libro; coinciden las hojas y etiquetas cercanas. Revisa la "
    "fórmula y confirma antes de aplicarla. Esto no certifica su interpretación contable.";
// Failure text applyContextSuggestion raises when the practice no longer matches the layout, or
// the cell contents recorded, at proposal time.
const char* const changedText = "La práctica cambió desde la propuesta. Vuelve a revisar el contexto antes de aplicar.";
// Failure text for a target sheet or cell address that does not resolve in the practice.
const char* const goneText = "La celda propuesta ya no existe en este libro.";
// Default layout for every worksheet: a custom width on column A and a merge of A1:B1. The layout
// tests change these to alter the fingerprint.
const char* const standardCols = "<cols><col min=\"1\" max=\"1\" width=\"30\" customWidth=\"1\"/></cols>";
const char* const standardMerge = "<mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells>";

// The worksheet parts of the fixture get their column widths and merged cells.
Parts withLayout(Parts parts, const std::string& cols, const std::string& merge) {
    for (auto& [path, data] : parts) {
        if (!path.starts_with("xl/worksheets/")) continue;
        // 11 is the length of "<sheetData>", so the column block is inserted just before the tag
        // and the tag is kept.
        data.replace(data.find("<sheetData>"), 11, cols + "<sheetData>");
        const std::size_t close = data.find("</sheetData>");
        // 12 is the length of "</sheetData>". The merge block follows it, as the worksheet schema
        // requires.
        data.replace(close, 12, "</sheetData>" + merge);
    }
    return parts;
}

// In-memory workbook description. diario holds Diario's cells, each name in otherSheets becomes a
// sheet with only A1 "Activo", and cols/merge are spliced into every worksheet. Tests copy a Book
// and edit one field to produce a single controlled difference.
struct Book {
    std::vector<Cell> diario;
    std::vector<std::string> otherSheets{"Balance general"};
    std::string cols = standardCols;
    std::string merge = standardMerge;

    std::string bytes() const {
        // Diario is always the first sheet, so sheets[0] in the results below is Diario.
        std::vector<SheetContent> sheets{sheet("Diario", diario)};
        for (const auto& name : otherSheets) sheets.push_back(sheet(name, {text("A1", "Activo")}));
        return makeZip(withLayout(workbookParts(sheets), cols, merge));
    }
};

// A practice whose Diario!C1 should total C5:C9, labelled "Total del mes" in A1.
std::vector<Cell> diarioCells(const std::vector<Cell>& extra = {}) {
    // Cell order matters because tests overwrite by index. Index 0 is A1, 3 is B5 and 6 is C5. No
    // cell is placed at C1, so it stays empty unless extra supplies it.
    std::vector<Cell> cells{text("A1", "Total del mes"), text("B4", "Cuenta"), text("C4", "Importe"),
                            text("B5", "Bancos"),        text("B6", "Caja"),   text("B7", "Clientes"),
                            number("C5", "100"),         number("C6", "200"),  number("C7", "300")};
    cells.insert(cells.end(), extra.begin(), extra.end());
    return cells;
}

// The student's workbook: the labels and amounts above, with nothing in C1.
Book practice() { return Book{diarioCells()}; }
// The teacher's solution: other amounts, the same labels and layout, a formula in C1.
Book model(const std::string& modelFormula = "SUM(C5:C9)", const std::string& cached = "600") {
    // The formula cell is appended at index 9, after the nine shared cells. That keeps indices 0
    // to 8 the same as in practice().
    Book book{diarioCells({formula("C1", modelFormula, cached)})};
    // Index 6 is C5, so the model differs from the practice in one amount (1000 instead of 100).
    // The layout fingerprint is expected not to depend on amounts.
    book.diario[6] = number("C5", "1000");
    return book;
}

// The third field is the optional extracted text; it is left empty because workbook references are
// read from their bytes.
ContextReference workbookReference(const std::string& name, const Book& book) { return {name, book.bytes(), {}}; }

// The expected digests are fixed outputs; hashing the same text in another run must give the same
// string. "akd" yields seven hex digits, which shows that leading zeros are not padded. The emoji
// is one character that takes two UTF-16 units. The embedded NUL case uses the explicit length 9,
// so the NUL is part of the input.
TEST(FnvHashTest, HashesUtf16UnitsWithoutLeadingZeros) {
    const struct {
        std::string text;
        std::string hash;
    } cases[] = {
        {"", "811c9dc5"},      {"a", "e40c292c"},     {"foobar", "bf9cf968"},
        {"é", "6c0b6c44"},     {"😀", "37822568"},     {std::string("Diario\0C1", 9), "cc9c46eb"},
        {"akd", "d368b73"},
    };
    // Streaming c.text names the failing input in the gtest message.
    for (const auto& c : cases) EXPECT_EQ(fnv1aHash(c.text), c.hash) << c.text;
}

TEST(FoldComparisonTest, FoldsAccentsCaseAndBlanks) {
    // Folding trims the ends, collapses runs of spaces, tabs and the no-break space U+00A0 into
    // single spaces, lowercases, and strips accents ("ó" becomes "o").
    EXPECT_EQ(foldComparison("  Balanza   de\tComprobación\u00a0 "), "balanza de comprobacion");
    EXPECT_EQ(foldComparison("BANCOS"), foldComparison("bancos"));
}

// A label is a non-null cell with no formula, whose type is neither error ("e") nor number ("n"),
// whose text contains a letter ("Ñ" counts), and whose text is under 180 characters (179 passes,
// 180 fails). A formula cell whose cached text is "Total" is still refused.
TEST(LabelCellTest, TextsWithALetterOnly) {
    const CellRecord formulaCell{"A1", "Total", std::string("SUM(A2)"), "n"};
    const CellRecord error{"A1", "#N/A", std::nullopt, "e"};
    const CellRecord amount{"A1", "123.5", std::nullopt, "n"};
    const CellRecord label{"A1", "Ñ", std::nullopt, "s"};
    const CellRecord longText{"A1", std::string(180, 'a'), std::nullopt, "s"};
    const CellRecord justShort{"A1", std::string(179, 'a'), std::nullopt, "s"};
    EXPECT_FALSE(isLabelCell(nullptr));
    EXPECT_FALSE(isLabelCell(&formulaCell));
    EXPECT_FALSE(isLabelCell(&error));
    EXPECT_FALSE(isLabelCell(&amount));
    EXPECT_TRUE(isLabelCell(&label));
    EXPECT_FALSE(isLabelCell(&longText));
    EXPECT_TRUE(isLabelCell(&justShort));
}

// One sheet per name, each holding A1 "x", so only the sheet names vary between cases.
WorkbookPackage bookWithSheets(const std::vector<std::string>& names) {
    std::vector<SheetContent> sheets;
    for (const auto& name : names) sheets.push_back(sheet(name, {text("A1", "x")}));
    return openBook(sheets);
}

TEST(FocusedCellsTest, FindsTheCellsTheNoteNames) {
    // "Revisión Cuadrix" exists in the book but never appears among the ambiguity options below.
    // The review sheet does not count as a candidate for a bare address.
    const std::vector<std::string> sheets{"Diario", "Balanza de comprobación", "Esquemas de mayor", "Revisión Cuadrix"};
    const struct {
        std::string note;
        std::vector<FocusedCell> cells;
        std::vector<std::string> notes;
    } cases[] = {
        {"el asiento en Diario!C1 no funciona", {{"Diario", "C1"}}, {}},
        {"revisa 'Balanza de comprobación'!$d$6.", {{"Balanza de comprobación", "D6"}}, {}},
        {"balanza DE comprobacion!D6 y esquemas de mayor!b3", {{"Balanza de comprobación", "D6"}, {"Esquemas de mayor", "B3"}}, {}},
        {"Diario!D2 antes que Diario!C1, otra vez diario!d2", {{"Diario", "D2"}, {"Diario", "C1"}}, {}},
        {"'Mayor'!C1 falla",
         {},
         {"No se encontró la hoja indicada junto a C1; escribe su nombre exacto, por ejemplo 'Diario'!C1."}},
        {"la hoja Mayor!c1 falla",
         {},
         {"No se encontró la hoja indicada junto a C1; escribe su nombre exacto, por ejemplo 'Diario'!C1."}},
        {"la celda C1 está mal",
         {},
         {"C1 es ambiguo: indica la hoja. Opciones: 'Diario'!C1, 'Balanza de comprobación'!C1, 'Esquemas de "
          "mayor'!C1."}},
        {"Diario!XFE1 y Diario!C1048577 no existen", {}, {}},
        {"Diario!C1048576 y Diario!XFD1", {{"Diario", "C1048576"}, {"Diario", "XFD1"}}, {}},
        {"nada que ver: IVA, 16%, Diario!, C0, C1a", {}, {}},
    };
    const WorkbookPackage package = bookWithSheets(sheets);
    for (const auto& c : cases) {
        std::vector<std::string> notes;
        EXPECT_EQ(findFocusedCells(package, c.note, notes), c.cells) << c.note;
        EXPECT_EQ(notes, c.notes) << c.note;
    }
}

TEST(FocusedCellsTest, BareAddressesNeedASingleSheet) {
    std::vector<std::string> notes;
    const auto one = bookWithSheets({"Diario", "Cambios"});
    // "Cambios" is not a candidate either, so Diario is the only sheet and the bare c1 resolves to
    // it. The three mentions collapse into one focused cell.
    EXPECT_EQ(findFocusedCells(one, "revisa c1, y C1; Diario!C1", notes), (std::vector<FocusedCell>{{"Diario", "C1"}}));
    EXPECT_TRUE(notes.empty());

    const auto five = bookWithSheets({"Diario", "Mayor", "Balanza", "Balance general", "Estado de resultados"});
    EXPECT_TRUE(findFocusedCells(five, "C1", notes).empty());
    EXPECT_EQ(notes, std::vector<std::string>{"C1 es ambiguo: indica la hoja. Opciones: 'Diario'!C1, 'Mayor'!C1, "
                                              "'Balanza'!C1, 'Balance general'!C1, 'Estado de resultados'!C1."});

    // Cleared so that the next assertion sees only the notes of the following call.
    notes.clear();
    std::vector<std::string> ten;
    // Each name contains an apostrophe, which the options list doubles inside the quoted name
    // ('H1''s'). With ten candidates the list stops after eight and ends with "…".
    for (int i = 1; i <= 10; ++i) ten.push_back("H" + std::to_string(i) + "'s");
    EXPECT_TRUE(findFocusedCells(bookWithSheets(ten), "B2", notes).empty());
    EXPECT_EQ(notes, std::vector<std::string>{"B2 es ambiguo: indica la hoja. Opciones: 'H1''s'!B2, 'H2''s'!B2, "
                                              "'H3''s'!B2, 'H4''s'!B2, 'H5''s'!B2, 'H6''s'!B2, 'H7''s'!B2, "
                                              "'H8''s'!B2, …."});
}

TEST(LayoutTest, FingerprintFollowsSheetsAnchorsMergesAndColumns) {
    const WorkbookPackage base = readWorkbookPackage(practice().bytes());
    const std::string fingerprint = layoutFingerprint(base, "Diario", "C1");
    // The model differs in the C5 amount and in having a formula in C1, yet it has the same
    // fingerprint. Values and formulas do not enter it.
    EXPECT_EQ(layoutFingerprint(readWorkbookPackage(model().bytes()), "Diario", "C1"), fingerprint);
    // Anchors are nearby label cells, returned with their folded text. For C1 only A1, to its
    // left, qualifies. For C5 both B5 (left, same row) and C4 (above, same column) do.
    EXPECT_EQ(layoutAnchors(base, "Diario", "C1"),
              (std::vector<std::pair<std::string, std::string>>{{"A1", "total del mes"}}));
    EXPECT_EQ(layoutAnchors(base, "Diario", "C5"),
              (std::vector<std::pair<std::string, std::string>>{{"B5", "bancos"}, {"C4", "importe"}}));

    Book merged = practice();
    merged.merge = "<mergeCells count=\"1\"><mergeCell ref=\"A1:C1\"/></mergeCells>";
    Book widths = practice();
    widths.cols = "";
    Book relabelled = practice();
    relabelled.diario[0] = text("A1", "Suma");
    Book extra = practice();
    extra.otherSheets.push_back("Notas");
    Book reviewed = practice();
    reviewed.otherSheets.push_back("Revisión Cuadrix");
    // Each of these books differs from the base in one respect: merge range, column widths, anchor
    // label text, or sheet list. Each difference must change the fingerprint.
    for (const Book* changed : {&merged, &widths, &relabelled, &extra})
        EXPECT_NE(layoutFingerprint(readWorkbookPackage(changed->bytes()), "Diario", "C1"), fingerprint);
    // Adding the review sheet leaves the fingerprint unchanged, so a practice that already records
    // applied changes can still match.
    EXPECT_EQ(layoutFingerprint(readWorkbookPackage(reviewed.bytes()), "Diario", "C1"), fingerprint);
}

TEST(LayoutTest, MatchNeedsAnAnchorThatReadsTheSame) {
    const WorkbookPackage base = readWorkbookPackage(practice().bytes());
    // Matching needs equal fingerprints and at least one anchor near the cell whose folded text is
    // the same in both books.
    EXPECT_TRUE(layoutMatches(base, readWorkbookPackage(model().bytes()), "Diario", "C1"));
    Book accented = model();
    accented.diario[0] = text("A1", "  TOTAL del   mes ");
    // The anchor reads the same folded, but the model's own fingerprint folds it too.
    EXPECT_TRUE(layoutMatches(base, readWorkbookPackage(accented.bytes()), "Diario", "C1"));
    Book other = model();
    other.diario[0] = text("A1", "Suma");
    // Changing A1, the only anchor of C1, breaks the match even though cells, sheets and merges
    // are otherwise equal.
    EXPECT_FALSE(layoutMatches(base, readWorkbookPackage(other.bytes()), "Diario", "C1"));
    // Nothing labelled within four cells of G20.
    EXPECT_FALSE(layoutMatches(base, base, "Diario", "G20"));
}

// Builds the practice bytes and runs a review. The default note names Diario!C1, so the tests
// below focus that cell unless they pass another note.
ContextReview review(const Book& practiceBook, const std::vector<ContextReference>& references,
                     const std::string& note = "el asiento en Diario!C1 no funciona") {
    return reviewContext(practiceBook.bytes(), references, note);
}

TEST(ReviewContextTest, MatchingModelGivesOneSuggestion) {
    const Book book = practice();
    const ContextReview result = review(book, {workbookReference("solucion.xlsx", model())});
    ASSERT_EQ(result.suggestions.size(), 1u);
    const ContextSuggestion& s = result.suggestions[0];
    // The id is "context:" plus the hash of six NUL-separated fields: source, sheet, cell, model
    // formula, the practice's original formula, and the original value. The last two are empty
    // here because C1 is empty. That gives 13+1+6+1+2+1+10+1+0+1+0 = 36 bytes, the explicit length
    // passed.
    EXPECT_EQ(s.id, "context:" + fnv1aHash(std::string("solucion.xlsx\0Diario\0C1\0SUM(C5:C9)\0\0", 36)));
    EXPECT_EQ(s.title, "Revisar fórmula de Diario!C1");
    EXPECT_EQ(s.explanation, explanation);
    EXPECT_EQ(s.source, "solucion.xlsx");
    EXPECT_EQ(s.targetSheet, "Diario");
    EXPECT_EQ(s.targetCell, "C1");
    EXPECT_EQ(s.formula, "SUM(C5:C9)");
    EXPECT_FALSE(s.originalFormula.has_value());
    EXPECT_EQ(s.originalValue, "");
    // The fingerprint stored is the practice's, computed at review time. applyContextSuggestion
    // compares against it later.
    EXPECT_EQ(s.layoutFingerprint, layoutFingerprint(readWorkbookPackage(book.bytes()), "Diario", "C1"));
    EXPECT_EQ(result.notes, std::vector<std::string>{pendingNote});
    EXPECT_EQ(result.focusedCells, (std::vector<FocusedCell>{{"Diario", "C1"}}));

    // The same inputs give the same id in another run; another practice formula another id.
    EXPECT_EQ(review(book, {workbookReference("solucion.xlsx", model())}).suggestions.at(0).id, s.id);
    // The practice already has C5+C6 in C1. A formula differing from the model's is still
    // proposed, and its formula and cached value become part of the id.
    const Book withFormula{diarioCells({formula("C1", "C5+C6", "300")})};
    const ContextReview changed = review(withFormula, {workbookReference("solucion.xlsx", model())});
    ASSERT_EQ(changed.suggestions.size(), 1u);
    EXPECT_NE(changed.suggestions[0].id, s.id);
    EXPECT_EQ(changed.suggestions[0].originalFormula, "C5+C6");
    EXPECT_EQ(changed.suggestions[0].originalValue, "300");
}

TEST(ReviewContextTest, EachRefusalBecomesANote) {
    Book extraSheet = model();
    extraSheet.otherSheets.push_back("Notas");
    Book relabelled = model();
    relabelled.diario[0] = text("A1", "Suma");
    // C1 holds a typed number rather than a formula; the review leaves that data in place.
    const Book typed{diarioCells({number("C1", "600")})};
    const Book sameFormula{diarioCells({formula("C1", "SUM(C5:C9)", "600")})};
    // C8 lies inside the model's C5:C9 source range. Its lookup formula puts an out-of-scope
    // function among the dependencies.
    const Book lookupDependency{diarioCells({formula("C8", "VLOOKUP(B5,B5:C7,2)", "100")})};

    const struct {
        std::string label;
        Book practiceBook;
        Book modelBook;
        // Each case yields at most one note, prefixed with the reference name. No case yields a
        // suggestion, so the pending-confirmation note never appears.
        std::string note;  // empty: neither a note nor a suggestion
    } cases[] = {
        {"extra sheet", practice(), extraSheet,
         "m.xlsx: no coincide el diseño o las etiquetas cercanas de Diario!C1; no se propone copiar su fórmula."},
        {"other label", practice(), relabelled,
         "m.xlsx: no coincide el diseño o las etiquetas cercanas de Diario!C1; no se propone copiar su fórmula."},
        {"fixed rate", practice(), model("C5*0.16", "16"),
         "m.xlsx, Diario!C1: La fórmula del modelo contiene importes o constantes fijas que no se copiarán."},
        {"lookup", practice(), model("VLOOKUP(B5,B5:C7,2)", "100"),
         "m.xlsx, Diario!C1: La función o nombre de fórmula no está dentro del alcance verificable."},
        {"lookup behind a sum", lookupDependency, model("SUM(C5:C9)", "600"),
         "m.xlsx, Diario!C1: La función o nombre de fórmula no está dentro del alcance verificable."},
        {"stored error", practice(), model("SUM(C5:C9)", "#REF!"),
         "m.xlsx, Diario!C1: El modelo guarda un error en esa celda."},
        {"no model formula", practice(), practice(), "m.xlsx: no hay una fórmula modelo en Diario!C1."},
        {"typed amount", typed, model(), "m.xlsx: Diario!C1 contiene un dato capturado; se conserva."},
        {"same formula", sameFormula, model(), ""},
        {"missing source", practice(), model("SUM(D5:D9)", "0"),
         "m.xlsx, Diario!C1: Falta la fuente Diario!D5:D9 en la práctica."},
    };
    for (const auto& c : cases) {
        const ContextReview result = review(c.practiceBook, {workbookReference("m.xlsx", c.modelBook)});
        EXPECT_TRUE(result.suggestions.empty()) << c.label;
        EXPECT_EQ(result.notes, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note}) << c.label;
    }
}

TEST(ReviewContextTest, ACriterionMustBeAnAccountOfThePractice) {
    // The criterion "Bancos" must match a label present in the practice. The next case renames B5,
    // the only "Bancos", to show the refusal.
    const std::string sumif = "SUMIF(B5:B9,\"Bancos\",C5:C9)";
    EXPECT_EQ(review(practice(), {workbookReference("m.xlsx", model(sumif, "1000"))}).suggestions.size(), 1u);
    Book noBancos = practice();
    noBancos.diario[3] = text("B5", "Caja chica");
    const ContextReview refused = review(noBancos, {workbookReference("m.xlsx", model(sumif, "1000"))});
    EXPECT_TRUE(refused.suggestions.empty());
    EXPECT_EQ(refused.notes, std::vector<std::string>{"m.xlsx, Diario!C1: La fórmula contiene texto del modelo que no "
                                                      "coincide con las cuentas o criterios de la práctica."});
}

TEST(ReviewContextTest, TwoModelsWithDifferentFormulasAskToChooseOne) {
    const ContextReview result =
        review(practice(), {workbookReference("a.xlsx", model("SUM(C5:C9)")), workbookReference("b.XLSM", model("C5+C6+C7"))});
    ASSERT_EQ(result.suggestions.size(), 2u);
    EXPECT_EQ(result.suggestions[0].source, "a.xlsx");
    EXPECT_EQ(result.suggestions[1].source, "b.XLSM");
    EXPECT_NE(result.suggestions[0].id, result.suggestions[1].id);
    // The choose-one note precedes the pending note, and neither suggestion is dropped.
    EXPECT_EQ(result.notes, (std::vector<std::string>{"Los modelos proponen fórmulas distintas para Diario!C1. Elige "
                                                      "una sola alternativa; no se pueden confirmar juntas.",
                                                      pendingNote}));
}

TEST(ReviewContextTest, AttachmentsOnlyAddNotes) {
    const std::vector<ContextReference> references{
        {"foto.JPG", "\xff\xd8", std::string("  Factura 123  ")},
        {"factura.xml", "<cfdi/>", std::nullopt},
        {"estado.pdf", "%PDF", std::string("   ")},
        {"apuntes", "texto", std::string("añó")},
        {"roto.xlsx", "no es un zip", std::nullopt},
    };
    const ContextReview result = review(practice(), references, "");
    EXPECT_TRUE(result.suggestions.empty());
    EXPECT_TRUE(result.focusedCells.empty());
    const std::string tail = ". Su contenido no prueba una fórmula ni genera asientos automáticamente.";
    // With an empty note and references present, the first note asks for a Hoja!Celda target.
    EXPECT_EQ(result.notes,
              (std::vector<std::string>{
                  "Indica la celda que deseas revisar (Hoja!Celda). Los anexos aportan contexto y no cambian las "
                  "operaciones automáticamente.",
                  "foto.JPG: imagen adjunto para revisión; hay 11 caracteres de texto extraído" + tail,
                  "factura.xml: XML/CFDI adjunto para revisión" + tail,
                  "estado.pdf: PDF adjunto para revisión" + tail,
                  "apuntes: texto o documento adjunto para revisión; hay 3 caracteres de texto extraído" + tail,
                  "roto.xlsx: no se pudo leer como un modelo Excel válido.",
              }));
}

TEST(ReviewContextTest, OnlyAnUnreadablePracticeFails) {
    // An unreadable practice throws core::Failure, whereas an unreadable reference only adds a
    // note.
    EXPECT_THROW(reviewContext("no es un libro", {}, "Diario!C1"), core::Failure);
    // No references and an empty note produce no notes at all, not even the request for a cell.
    const ContextReview quiet = review(practice(), {}, "");
    EXPECT_TRUE(quiet.notes.empty());
}

// Returns the XML of the first sheet named "Revisión Cuadrix" or "Cambios", or an empty string
// when neither exists.
std::string reviewSheetXml(const std::string& bytes) {
    const WorkbookPackage package = readWorkbookPackage(bytes);
    for (const auto& sheet : package.sheets)
        if (sheet.name == "Revisión Cuadrix" || sheet.name == "Cambios") return sheet.xml;
    return "";
}

TEST(ApplyContextSuggestionTest, WritesTheFormulaAndRecordsIt) {
    const std::string original = practice().bytes();
    const std::string copy = original;
    const ContextSuggestion suggestion =
        reviewContext(original, {workbookReference("solucion.xlsx", model())}, "Diario!C1").suggestions.at(0);
    const std::string applied = applyContextSuggestion(original, suggestion);
    // Applying writes new bytes and must leave the input string as it was.
    EXPECT_EQ(original, copy);

    const WorkbookPackage result = readWorkbookPackage(applied);
    const CellRecord* c1 = result.sheets[0].cells.find("C1");
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(c1->formula, "SUM(C5:C9)");
    // No review sheet existed, so one is appended after Diario and "Balance general" as the third
    // sheet.
    ASSERT_EQ(result.sheets.size(), 3u);
    EXPECT_EQ(result.sheets[2].name, "Revisión Cuadrix");
    const std::string sheetXml = reviewSheetXml(applied);
    for (const char* expected : {"Estado", "Después / acción", "Contexto confirmado", "Fórmula propuesta desde solucion.xlsx",
                                 "SUM(C5:C9)",
                                 "Confirmación explícita; requiere recálculo en Excel. No certifica interpretación contable."})
        EXPECT_NE(sheetXml.find(expected), std::string::npos) << expected;
    // A header row plus one entry row across seven columns gives the extent A1:G2.
    EXPECT_NE(sheetXml.find("<dimension ref=\"A1:G2\"/>"), std::string::npos);
}

TEST(ApplyContextSuggestionTest, AppendsToAnExistingReviewSheet) {
    // The second brace sets otherSheets, so the existing "Cambios" sheet (A1 "Activo") is the
    // review sheet, and C1 already holds C5+C6.
    Book book{diarioCells({formula("C1", "C5+C6", "300")}), {"Cambios"}};
    const std::string original = book.bytes();
    const ContextSuggestion suggestion =
        reviewContext(original, {workbookReference("m.xlsx", Book{model().diario, {"Cambios"}})}, "Diario!C1")
            .suggestions.at(0);
    const std::string applied = applyContextSuggestion(original, suggestion);
    const WorkbookPackage result = readWorkbookPackage(applied);
    // The existing sheet is reused, so the count stays at two.
    EXPECT_EQ(result.sheets.size(), 2u);
    const std::string cambios = reviewSheetXml(applied);
    // No header is written into an existing review sheet.
    EXPECT_EQ(cambios.find("Estado"), std::string::npos);
    // The entry goes into row 2, below A1. Column E records the practice's previous formula as an
    // inline string.
    EXPECT_NE(cambios.find("<c r=\"E2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">C5+C6</t>"), std::string::npos);
}

TEST(ApplyContextSuggestionTest, RefusesWhenThePracticeOrTheCellChanged) {
    const std::string original = practice().bytes();
    const ContextSuggestion good =
        reviewContext(original, {workbookReference("m.xlsx", model())}, "Diario!C1").suggestions.at(0);

    // Copies the good suggestion and applies one mutation, so each case differs from it in a
    // single field.
    auto with = [&](auto change) {
        ContextSuggestion s = good;
        change(s);
        return s;
    };
    Book filled = practice();
    // C1 gained a formula after the review, so the stored original (none) no longer matches the
    // cell.
    filled.diario.push_back(formula("C1", "C5", "100"));
    Book relabelled = practice();
    relabelled.diario[0] = text("A1", "Suma del mes");
    Book typed = practice();
    typed.diario.push_back(number("C1", "5"));

    const struct {
        std::string label;
        std::string bytes;
        ContextSuggestion suggestion;
        std::string message;
    } cases[] = {
        {"cell filled since", filled.bytes(), good, changedText},
        {"label changed", relabelled.bytes(), good, changedText},
        {"other fingerprint", original, with([](auto& s) { s.layoutFingerprint = "0"; }), changedText},
        {"other sheet", original, with([](auto& s) { s.targetSheet = "diario"; }), goneText},
        {"row zero", original, with([](auto& s) { s.targetCell = "C0"; }), goneText},
        {"absolute", original, with([](auto& s) { s.targetCell = "$C$1"; }), goneText},
        {"four letters", original, with([](auto& s) { s.targetCell = "ABCD1"; }), goneText},
        {"beyond the grid", original, with([](auto& s) { s.targetCell = "XFE1"; }), goneText},
        {"typed value", typed.bytes(), with([](auto& s) { s.originalValue = "5"; }),
         "Se conserva el dato capturado; esta propuesta no puede sobrescribirlo."},
        {"fixed amount", original, with([](auto& s) { s.formula = "C5*0.16"; }),
         "La fórmula del modelo contiene importes o constantes fijas que no se copiarán."},
    };
    for (const auto& c : cases) {
        std::string message;
        try {
            // If no failure is thrown, message stays empty and the expectation fails, showing the
            // case label.
            applyContextSuggestion(c.bytes, c.suggestion);
        } catch (const core::Failure& failure) {
            message = failure.what();
        }
        EXPECT_EQ(message, c.message) << c.label;
    }
}

TEST(ContextJsonTest, SuggestionsTravelAsJson) {
    const ContextReview result = review(practice(), {workbookReference("solucion.xlsx", model())});
    const core::Json json = toJson(result);
    EXPECT_EQ(json["focusedCells"], core::Json::parse(R"([{"sheet":"Diario","cell":"C1"}])"));
    EXPECT_EQ(json["notes"].size(), 1u);
    const core::Json suggestion = json["suggestions"][0];
    // An absent originalFormula is omitted from the JSON rather than written as null.
    EXPECT_FALSE(suggestion.contains("originalFormula"));
    const ContextSuggestion back = contextSuggestionFromJson(suggestion);
    // Parsing and re-serialising must give the same JSON, so every field survives the round trip.
    EXPECT_EQ(toJson(back), suggestion);
    EXPECT_EQ(back.formula, "SUM(C5:C9)");
    // JSON of the wrong shape does not throw; it yields a suggestion with an empty id.
    EXPECT_EQ(contextSuggestionFromJson(core::Json::array()).id, "");
}

}  // namespace
}  // namespace cuadrix::practice
