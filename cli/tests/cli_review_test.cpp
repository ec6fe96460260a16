// `cuadrix audit | repair | review | review-worker`, and the practice ops of `cuadrix engine`,
// run as a user would.
#include <algorithm>

#include "cli/tests/cli_fixture.h"
#include "core/base64.h"
#include "core/json.h"
#include "practice/review_run.h"
#include "practice/tests/practice_fixture.h"

namespace {

using cuadrix::core::Json;
using namespace cuadrix::cli::testing;
using namespace cuadrix::practice;
using namespace cuadrix::practice::testing;

// Collects the code of each finding, in order, so tests can compare lists or search for a code.
std::vector<std::string> codesOf(const Json& findings) {
    std::vector<std::string> codes;
    for (const Json& f : findings) codes.push_back(f["code"].get<std::string>());
    return codes;
}

class CliReview : public CliFixture {
protected:
    // Writes the bytes to a temporary file and returns its path as a string for argument lists.
    std::string put(const std::string& name, const std::string& bytes) const { return writeTemp(name, bytes).string(); }
};

TEST_F(CliReview, AuditOfAPracticeAndOfAnExportedWorkbook) {
    // practiceWorkbook comes from the practice test fixture. Its known faults must each appear
    // among the findings; other codes and their order are not checked.
    const Json audit = runJson({"audit", put("practica.xlsx", practiceWorkbook())});
    EXPECT_EQ(audit["filename"], "practica.xlsx");
    EXPECT_EQ(audit["sheets"].size(), 5u);
    const auto codes = codesOf(audit["findings"]);
    // Each code is searched for separately, and the failure message names the missing one.
    for (const char* code : {"LOCALIZED_FORMULA", "SELF_SUM", "BROKEN_REFERENCE", "PERIOD_CONFLICT"})
        EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;

    // A workbook written by `cuadrix export` has linked formulas and none of the formula faults.
    const Json project = runJson({"sample", "business"});
    // The sample project goes through `export`, so the audited workbook is the program's own
    // output.
    writeFile(file("proyecto.json"), project.dump());
    runJson({"export", file("proyecto.json").string(), "-o", file("export.xlsx").string()});
    const Json exported = runJson({"audit", file("export.xlsx").string()});
    // Over 100 formulas shows the export writes linked formulas, not only values.
    EXPECT_GT(exported["formulaCount"].get<int>(), 100);
    // Other finding codes are allowed here; only these four formula faults must be absent.
    for (const std::string& code : codesOf(exported["findings"])) {
        EXPECT_NE(code, "BROKEN_REFERENCE");
        EXPECT_NE(code, "CIRCULAR_REFERENCE");
        EXPECT_NE(code, "LOCALIZED_FORMULA");
        EXPECT_NE(code, "CACHED_ERROR");
    }
}

TEST_F(CliReview, RepairWritesTheCopyAndReportsWithoutIt) {
    const std::string original = practiceWorkbook();
    const std::string book = put("practica.xlsx", original);
    // Repair writes the fixed book to the -o file. The JSON report leaves out the data field, so
    // the bytes are not printed.
    const Json result = runJson({"repair", book, "-o", file("reparada.xlsx").string()});
    EXPECT_FALSE(result.contains("data"));
    // The two changes must appear exactly, and in this order.
    EXPECT_EQ(codesOf(result["changes"]), (std::vector<std::string>{"LOCALIZED_FORMULA", "SELF_SUM"}));
    // The input book is compared byte for byte, so repair must never write over its source.
    EXPECT_EQ(readFile(book), original);
    const WorkbookPackage copy = readWorkbookPackage(readFile(file("reparada.xlsx")));
    // The self-sum at Diario!E11 becomes a plain sum of the rows above it.
    EXPECT_EQ(findSheet(copy, "Diario")->cells.find("E11")->formula, "SUM(E5:E10)");
    EXPECT_EQ(copy.sheets.size(), 6u);
}

TEST_F(CliReview, ReviewWithAnswersInAWorker) {
    const std::string book = put("practica.xlsx", practiceWorkbook());
    // The first review has no answers: four open questions and no applied context ids.
    const Json first = runJson({"review", book, "-o", file("copia.xlsx").string()});
    EXPECT_FALSE(first.contains("data"));
    EXPECT_EQ(first["questions"].size(), 4u);
    EXPECT_EQ(first["appliedContextIds"], Json::array());
    // "PK" is the zip signature at the start of any xlsx file.
    EXPECT_EQ(readFile(file("copia.xlsx")).rfind("PK", 0), 0u);

    // Answer keys take the form code:sheet:cell. The values are the text a user would type, here a
    // range and a year.
    Json answers = Json::object();
    answers["STUDENT_MISSING_LINK:Esquemas de mayor:G3"] = "Diario!C8:C9";
    answers["PERIOD_CONFLICT:Diario:A1"] = "2026";
    writeFile(file("respuestas.json"), answers.dump());
    // --output is the long form of -o.
    const Json second =
        runJson({"review", book, "--answers", file("respuestas.json").string(), "--output", file("copia2.xlsx").string()});
    // After the two answers only one question remains open.
    EXPECT_EQ(second["questions"].size(), 1u);
    bool linked = false;
    for (const Json& c : second["connections"])
        linked |= c["target"] == "Esquemas de mayor!G3" && c["source"] == "Diario!C8:C9";
    EXPECT_TRUE(linked);
    const WorkbookPackage copy = readWorkbookPackage(readFile(file("copia2.xlsx")));
    // The year answer shows up in the title text at Diario!A1.
    EXPECT_EQ(findSheet(copy, "Diario")->cells.find("A1")->value, "Libro diario de enero 2026");
}

TEST_F(CliReview, ReviewWithAModelAndAConfirmedSuggestion) {
    // The same sheet with or without a total. With it, C1 holds SUM(C5:C9) cached as 30, that is
    // 10 plus 20. The practice lacks the total; the model has it.
    const auto book = [](bool total) {
        std::vector<Cell> cells = {text("B1", "Total"), number("C5", "10"), number("C6", "20")};
        if (total) cells.push_back(formula("C1", "SUM(C5:C9)", "30"));
        return workbookBytes({sheet("Diario", cells)});
    };
    const std::string practice = put("practica.xlsx", book(false));
    const std::string model = put("modelo.xlsx", book(true));
    // The free-text context names Diario!C1, which the model run can compare against the model's
    // formula.
    const std::vector<std::string> common = {"review",  practice, "--model", model, "--context",
                                             "el total en Diario!C1 no funciona", "-o", file("c.xlsx").string()};
    // The first run only offers the suggestion. Its id is then passed back with --accept on
    // otherwise identical arguments.
    const Json offered = runJson(common);
    ASSERT_EQ(offered["context"]["suggestions"].size(), 1u);
    const std::string id = offered["context"]["suggestions"][0]["id"].get<std::string>();

    std::vector<std::string> accept = common;
    accept.insert(accept.end(), {"--accept", id});
    const Json applied = runJson(accept);
    EXPECT_EQ(applied["appliedContextIds"], Json::array({id}));
    // Accepting the suggestion records it as the first change.
    EXPECT_EQ(applied["changes"][0]["code"], "CONTEXT_CONFIRMED");
}

TEST_F(CliReview, FolderOfPracticesInParallel) {
    // The third book is not a zip at all, so one of the three fails.
    const std::vector<std::string> books = {put("uno.xlsx", practiceWorkbook()), put("dos.xlsx", practiceWorkbook()),
                                            put("roto.xlsx", "esto no es un libro")};
    std::vector<std::string> args = {"review"};
    args.insert(args.end(), books.begin(), books.end());
    args.insert(args.end(), {"--out-dir", file("revisadas").string()});
    const Result result = run(args);
    // One failed book makes the whole run exit 1, while the other books are still written.
    EXPECT_EQ(result.exitCode, 1);
    // Not a terminal: no progress lines, only the failure.
    EXPECT_EQ(result.err, "«" + books[2] + "»: Se requiere un libro .xlsx/.xlsm válido, sin contraseña.\n");
    const Json list = Json::parse(result.out);
    // The stdout list keeps the input order even though the books are reviewed in parallel.
    ASSERT_EQ(list.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(list[i]["file"], books[i]);
        // Per-book results leave out the data field, as single-book reviews do.
        EXPECT_FALSE(list[i]["result"].contains("data"));
        EXPECT_EQ(list[i]["result"]["questions"].size(), 4u);
    }
    // Each copy is named after the book's stem plus "__corregida.xlsx", inside the --out-dir
    // folder.
    EXPECT_EQ(list[0]["output"], file("revisadas/uno__corregida.xlsx").string());
    EXPECT_EQ(readFile(file("revisadas/dos__corregida.xlsx")).rfind("PK", 0), 0u);
    EXPECT_EQ(list[2]["error"], "Se requiere un libro .xlsx/.xlsm válido, sin contraseña.");
    // A failed book leaves no copy behind.
    EXPECT_FALSE(fs::exists(file("revisadas/roto__corregida.xlsx")));
}

// The copies get the names the screens save them under: no characters a desktop file system
// refuses, long names cut, and a number after the cut when two books share a name.
TEST_F(CliReview, FolderCopiesAreNamedAsTheScreensSaveThem) {
    fs::create_directories(file("enero"));
    fs::create_directories(file("febrero"));
    const std::string longStem(120, 'p');
    // Both books share the name "cierre: final?.xlsx" in different folders, and the third has a
    // 120-character stem.
    const std::vector<std::string> books = {put("enero/cierre: final?.xlsx", practiceWorkbook()),
                                            put("febrero/cierre: final?.xlsx", practiceWorkbook()),
                                            put(longStem + ".xlsx", practiceWorkbook())};
    std::vector<std::string> args = {"review"};
    args.insert(args.end(), books.begin(), books.end());
    args.insert(args.end(), {"--out-dir", file("copias").string()});
    const Json list = runJson(args);
    ASSERT_EQ(list.size(), 3u);
    // ":" and "?" become "_", so "cierre: final?" plus "__corregida" gives "cierre_
    // final___corregida". The second book gets "-2". For the long name, 120 p's plus the
    // 11-character suffix are cut to 100 characters, which leaves only p's.
    const std::vector<std::string> expected = {"cierre_ final___corregida.xlsx", "cierre_ final___corregida-2.xlsx",
                                               std::string(100, 'p') + ".xlsx"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(list[i]["output"], file("copias/" + expected[i]).string());
        EXPECT_EQ(readFile(file("copias/" + expected[i])).rfind("PK", 0), 0u) << expected[i];
    }
}

TEST_F(CliReview, FailuresAndWrongUsage) {
    const std::string book = put("practica.xlsx", practiceWorkbook());
    // errStart is a prefix of stderr, not the whole message.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string errStart;
    };
    // The cases cover: neither -o nor --out-dir, two books with -o, both options at once, repair
    // without -o, and audit without a file (all exit 2). Then a missing file, bytes that only
    // start like a zip, a zip with no workbook, and an answers file that is an array rather than
    // an object (all exit 1).
    const std::vector<Case> cases = {
        {{"review", book}, 2, "Uso incorrecto: indica -o SALIDA.xlsx para un libro o --out-dir CARPETA para varios."},
        {{"review", book, book, "-o", file("x.xlsx").string()}, 2,
         "Uso incorrecto: -o admite un solo libro; para varios usa --out-dir CARPETA."},
        {{"review", book, "-o", file("x.xlsx").string(), "--out-dir", file("d").string()}, 2, "Uso incorrecto:"},
        {{"repair", book}, 2, "Uso incorrecto:"},
        {{"audit"}, 2, "Uso incorrecto:"},
        {{"audit", file("no-existe.xlsx").string()}, 1, "No se encontró el archivo"},
        {{"audit", put("roto.xlsx", "PK no")}, 1, "Se requiere un libro .xlsx/.xlsm válido, sin contraseña."},
        {{"review", put("sin-libro.xlsx", makeZip({{"a.txt", "x"}})), "-o", file("y.xlsx").string()}, 1,
         "Se requiere un libro .xlsx/.xlsm válido, sin contraseña.\n"},
        {{"review", book, "--answers", put("r.json", "[1]"), "-o", file("z.xlsx").string()}, 1,
         "El archivo de respuestas"},
    };
    for (const Case& c : cases) {
        const Result result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args[0] << " " << result.err;
        EXPECT_EQ(result.err.rfind(c.errStart, 0), 0u) << result.err;
        // Every failure leaves stdout empty, so scripts reading stdout see no partial result.
        EXPECT_EQ(result.out, "");
    }
    // The zip with no workbook must not leave a half-written y.xlsx.
    EXPECT_FALSE(fs::exists(file("y.xlsx")));
}

TEST_F(CliReview, EngineOpsAndTheWorkerItself) {
    // Engine requests carry the workbook base64-encoded under args.bytes. Replies wrap results in
    // ok.
    const std::string bytes = cuadrix::core::toBase64(practiceWorkbook());
    Json request = {{"op", "analyzeWorkbook"}, {"args", {{"bytes", bytes}, {"fileName", "p.xlsx"}}}};
    EXPECT_EQ(runJson({"engine"}, request.dump())["ok"]["filename"], "p.xlsx");

    request["op"] = "repairWorkbook";
    // Unlike the CLI repair, the engine op returns the repaired bytes in data.
    const Json repaired = runJson({"engine"}, request.dump())["ok"];
    EXPECT_EQ(cuadrix::core::fromBase64(repaired["data"].get<std::string>()).rfind("PK", 0), 0u);
    EXPECT_EQ(repaired["changes"].size(), 2u);

    request["op"] = "runPracticeReview";
    request["args"]["answers"] = {{"PERIOD_CONFLICT:Diario:A1", "2026"}};
    const Json reviewed = runJson({"engine"}, request.dump())["ok"];
    // One answer given through args.answers leaves three of the four questions.
    EXPECT_EQ(reviewed["questions"].size(), 3u);
    EXPECT_TRUE(reviewed["data"].is_string());

    request["args"]["bytes"] = cuadrix::core::toBase64("no es un libro");
    // With bytes that are not a workbook, the reply is an error with exit 1, carrying the same
    // message as the CLI.
    const Result failed = run({"engine"}, request.dump());
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(Json::parse(failed.out)["error"], "Se requiere un libro .xlsx/.xlsm válido, sin contraseña.");

    // The worker speaks the request and reply messages directly.
    const Json reply = runJson({"review-worker"}, Json{{"data", bytes}, {"filename", "p.xlsx"}}.dump());
    EXPECT_EQ(reply["result"]["questions"].size(), 4u);
    EXPECT_EQ(runJson({"review-worker"}, "{")["error"].is_string(), true);
}

}  // namespace
