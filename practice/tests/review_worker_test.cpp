/*
 * Tests the review worker's request handling and the launcher that runs the worker as a child
 * process. The first group calls runReviewRequest directly. A practice book whose Diario!C1 is
 * blank is reviewed against a model attachment that has that formula: once to obtain a suggestion
 * id, then with the id accepted so the formula is written into the copy. The message layer is
 * checked by round-tripping a request through JSON and by feeding workerReply malformed texts that
 * must each map to one fixed error. The launcher tests run /bin/sh scripts through
 * runPracticeReview and check that each way the child can fail ends in a single core::Failure with
 * a specific text, and that a timeout kills and reaps the child.
 */
#include "practice/review_worker.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base64.h"
#include "core/failure.h"
#include "practice/review_launcher.h"
#include "practice_fixture.h"

namespace cuadrix::practice {
namespace {

using namespace testing;
using core::Json;

// A practice whose Diario!C1 total is missing, and a model that has it.
std::string contextBook(bool withTotal) {
    // B1 holds the label and C5 and C6 the amounts, while C1 is left empty so the review finds a
    // gap that the model can fill.
    std::vector<Cell> cells = {text("B1", "Total"), number("C5", "10"), number("C6", "20")};
    // The cached value 30 equals 10 + 20, so the model's C1 agrees with its own amounts.
    if (withTotal) cells.push_back(formula("C1", "SUM(C5:C9)", "30"));
    return workbookBytes({sheet("Diario", cells)});
}

ReviewRequest contextRequest(std::vector<std::string> accepted) {
    ReviewRequest request;
    request.data = contextBook(false);
    request.filename = "practica.xlsx";
    // The instruction names Diario!C1, and the single reference is the model book with its last
    // field left as nullopt. The accepted ids passed in become the confirmed suggestion list.
    request.context = ReviewContext{"el total en Diario!C1 no funciona", {{"modelo.xlsx", contextBook(true), std::nullopt}},
                                    std::move(accepted)};
    return request;
}

TEST(ReviewWorkerTest, ConfirmedModelFormulaIsAppliedBeforeTheReview) {
    // On the first pass nothing is accepted, so the worker may only propose: exactly one
    // suggestion is expected and no id is applied.
    const ReviewResult proposed = runReviewRequest(contextRequest({}));
    ASSERT_TRUE(proposed.context);
    const Json& suggestions = (*proposed.context)["suggestions"];
    ASSERT_EQ(suggestions.size(), 1u);
    // The id comes from the run itself, so it is read back instead of written out, and it is
    // reused in the second request.
    const std::string id = suggestions[0]["id"].get<std::string>();
    EXPECT_TRUE(proposed.appliedContextIds.empty());

    // An accepted id that this run never produced is listed first. It must be ignored, leaving
    // only the real id in appliedContextIds.
    const ReviewResult applied = runReviewRequest(contextRequest({"context:no-es-de-esta-corrida", id}));
    EXPECT_EQ(applied.appliedContextIds, std::vector<std::string>{id});
    // The confirmed formula is the first change and carries the suggestion's own id. Its original
    // is empty because the practice's C1 was blank.
    ASSERT_FALSE(applied.changes.empty());
    const WorkbookFinding& change = applied.changes.front();
    EXPECT_EQ(change.id, id);
    EXPECT_EQ(change.code, "CONTEXT_CONFIRMED");
    EXPECT_EQ(change.severity, "info");
    EXPECT_EQ(change.sheet, "Diario");
    EXPECT_EQ(change.cell, "C1");
    EXPECT_EQ(change.title, "Fórmula del modelo confirmada: modelo.xlsx");
    EXPECT_EQ(change.original, "");
    EXPECT_EQ(change.replacement, "SUM(C5:C9)");
    const Json& notes = (*applied.context)["notes"];
    EXPECT_EQ(notes.back(), "1 fórmula(s) del modelo confirmadas y aplicadas a la copia de tu práctica. Los datos "
                            "capturados se conservan.");
    // Once a formula has been applied, no note may still say that proposed formulas are pending.
    for (const auto& note : notes) EXPECT_FALSE(note.get<std::string>().starts_with("Las fórmulas propuestas están pendientes"));

    // The returned bytes are parsed again to prove the formula was written into the workbook, not
    // only reported.
    const WorkbookPackage reviewed = readWorkbookPackage(applied.data);
    EXPECT_EQ(findSheet(reviewed, "Diario")->cells.find("C1")->formula, "SUM(C5:C9)");
    // The confirmation row is on the review sheet, ahead of this run's own rows.
    EXPECT_EQ(findReviewSheet(const_cast<WorkbookPackage&>(reviewed))->cells.find("A2")->value, "Contexto confirmado");
}

TEST(ReviewWorkerTest, ContextWithoutNoteOrReferencesIsNotRead) {
    ReviewRequest request;
    request.data = contextBook(false);
    request.filename = "practica.xlsx";
    // The instruction is whitespace only and there are no references. Even with an accepted id,
    // the context is skipped: result.context is empty, and the JSON has no context key but still
    // an empty appliedContextIds array.
    request.context = ReviewContext{"   ", {}, std::vector<std::string>{"context:1"}};
    const ReviewResult result = runReviewRequest(request);
    EXPECT_FALSE(result.context);
    EXPECT_FALSE(toJson(result, false).contains("context"));
    EXPECT_EQ(toJson(result, false)["appliedContextIds"], Json::array());
}

TEST(ReviewWorkerTest, RequestMessageRoundTripsAndBadOnesGetAnErrorReply) {
    ReviewRequest request = contextRequest({"context:a"});
    // Answer keys take the form code:sheet:cell, mapped to the student's reply text.
    request.answers = {{"STUDENT_MISSING_LINK:Diario:C1", "Diario!C5"}};
    request.context->references[0].text = "texto";
    // toJson followed by reviewRequestFromJson must keep the bytes, filename and answers, and
    // every context field, including a reference text set just above.
    const ReviewRequest back = reviewRequestFromJson(toJson(request));
    EXPECT_EQ(back.data, request.data);
    EXPECT_EQ(back.filename, request.filename);
    EXPECT_EQ(back.answers, request.answers);
    ASSERT_TRUE(back.context);
    EXPECT_EQ(back.context->instruction, request.context->instruction);
    EXPECT_EQ(back.context->references[0].data, request.context->references[0].data);
    EXPECT_EQ(back.context->references[0].text, "texto");
    EXPECT_EQ(back.context->acceptedSuggestionIds, request.context->acceptedSuggestionIds);

    // Workbook bytes travel as Base64 in the data field. The good reply's data must decode to
    // bytes that start with "PK", the zip signature of an .xlsx.
    const std::string book = core::toBase64(contextBook(false));
    const Json good = workerReply(R"({"data":")" + book + R"(","filename":"a.xlsx"})");
    ASSERT_TRUE(good.contains("result"));
    EXPECT_EQ(core::fromBase64(good["result"]["data"].get<std::string>()).substr(0, 2), "PK");

    struct Case {
        std::string request;
        std::string error;
    };
    // Each malformed request must yield an error reply. The cases are text that is not JSON, a
    // non-object, bad Base64, non-string answers, a reference without bytes, and Base64 that
    // decodes but is not a workbook.
    for (const Case& c : std::vector<Case>{
             {"", "El texto no es JSON válido."},
             {"[]", "La solicitud de revisión no es válida: se esperaba un objeto con el libro («data») y su nombre "
                    "(«filename»)."},
             {R"({"data":"@@","filename":"a.xlsx"})", "Los bytes del archivo no están en Base64 válido."},
             {R"({"data":")" + book + R"(","filename":"a.xlsx","answers":{"x":1}})",
              "Las respuestas de la revisión deben ser un objeto de textos."},
             {R"({"data":")" + book + R"(","filename":"a.xlsx","context":{"references":[{"name":"m.xlsx"}]}})",
              "El contexto de la revisión no es válido: se esperaba una nota, una lista de anexos con nombre y bytes, y "
              "una lista de sugerencias confirmadas."},
             {R"({"data":"aG9sYQ==","filename":"a.xlsx"})", "Se requiere un libro .xlsx/.xlsm válido, sin contraseña."},
         }) {
        const Json reply = workerReply(c.request);
        ASSERT_TRUE(reply.contains("error")) << c.request.substr(0, 80);
        // The parser's wording for invalid JSON is not fixed, so for the empty input only a
        // non-empty error is required.
        if (c.error.starts_with("El texto no es JSON")) {
            EXPECT_FALSE(reply["error"].get<std::string>().empty());
        } else {
            EXPECT_EQ(reply["error"], c.error) << c.request.substr(0, 80);
        }
    }
}

// ---- the launcher, with stand-in workers written as shell scripts ----

LaunchOptions script(const std::string& body, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    // The body runs as /bin/sh -c. The 20-second default is long enough that only the timeout test
    // reaches its limit.
    return {"/bin/sh", {"-c", body}, timeout};
}

// Returns the Failure text, or an empty string when the run succeeds, so each case compares a
// single string.
std::string failureOf(const ReviewRequest& request, const LaunchOptions& options) {
    try {
        runPracticeReview(request, options);
    } catch (const core::Failure& failure) {
        return failure.what();
    }
    return "";
}

TEST(ReviewLauncherTest, SettlesOnceWithTheGivenTexts) {
    ReviewRequest request;
    // A million bytes cannot be written to the child in one go. Children that exit or die without
    // reading therefore exercise the launcher's failing-write path.
    request.data = std::string(1'000'000, 'x');  // larger than the socket's buffer
    request.filename = "a.xlsx";
    const std::string copy = request.data;
    struct Case {
        const char* what;
        std::string body;
        std::string text;
    };
    // Scripts that drain stdin with cat before printing isolate reply parsing. Those that die or
    // exit without reading show that such failures get the could-not-start text, as opposed to the
    // could-not-receive text for a truncated reply.
    const std::vector<Case> cases = {
        {"data is not bytes", R"(cat >/dev/null; printf '{"result":{"data":5}}')", "No se pudo revisar este libro."},
        {"error reply", R"(cat >/dev/null; printf '{"error":"Falta la hoja Diario."}')", "Falta la hoja Diario."},
        {"neither", R"(cat >/dev/null; printf '{}')", "No se pudo revisar este libro."},
        {"not JSON", R"(cat >/dev/null; printf '{"result":')",
         "No se pudo recibir la revisión de Excel. Vuelve a intentarlo; el original permanece intacto."},
        {"dies while running", "kill -9 $$",
         "No se pudo iniciar la revisión de Excel. Vuelve a abrir Cuadrix e inténtalo otra vez."},
        {"stops reading and fails", "exit 3",
         "No se pudo iniciar la revisión de Excel. Vuelve a abrir Cuadrix e inténtalo otra vez."},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(request, script(c.body)), c.text) << c.what;
    // A missing executable gets the same could-not-start text as a child that dies.
    EXPECT_EQ(failureOf(request, {"/no/existe/cuadrix", {"review-worker"}, std::chrono::seconds(5)}),
              "No se pudo iniciar la revisión de Excel. Vuelve a abrir Cuadrix e inténtalo otra vez.");

    // A well-formed result object is handed back as parsed. Its data string is compared literally,
    // not decoded.
    const Json result = runPracticeReview(request, script(R"(cat >/dev/null; printf '{"result":{"data":"UEs="}}')"));
    EXPECT_EQ(result["data"], "UEs=");
    // The caller's bytes serve the next run unchanged.
    EXPECT_EQ(request.data, copy);
}

// The script records its pid and then execs sleep, so the recorded pid is the sleeping process
// that the launcher must kill.
TEST(ReviewLauncherTest, TimeOutKillsTheWorker) {
    const std::filesystem::path pidFile = std::filesystem::temp_directory_path() /
                                          ("cuadrix-launcher-" + std::to_string(::getpid()) + ".pid");
    ReviewRequest request;
    request.data = "x";
    request.filename = "a.xlsx";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(request, script("echo $$ > '" + pidFile.string() + "'; exec sleep 30", std::chrono::milliseconds(300))),
              "La revisión tardó más de lo esperado. Prueba con una copia más pequeña del libro. El original permanece "
              "intacto.");
    // The failure must arrive long before the 30-second sleep would end, which shows that the 300
    // ms timeout acted.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    std::ifstream in(pidFile);
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    // Killed and reaped: no such process any more.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    std::filesystem::remove(pidFile);
}

}  // namespace
}  // namespace cuadrix::practice
