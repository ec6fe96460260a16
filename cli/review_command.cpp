// cuadrix audit | repair | review | review-worker: the practice reviewer from the command line.
// A review runs in a fresh worker process, as it does for the screens; a folder of practices is
// reviewed with one worker per practice, as many at a time as there are cores.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "cli/commands.h"
#include "core/base64.h"
#include "core/failure.h"
#include "core/json.h"
#include "core/json_input.h"
#include "practice/formula_audit.h"
#include "practice/review_launcher.h"
#include "practice/review_run.h"
#include "practice/review_worker.h"
#include "practice/workbook_package.h"
#include "workbook/backup_file.h"

namespace cuadrix::cli {
namespace {

using core::Failure;
using core::Json;

// The 80 MB in the message is fixed text, while the checks below compare against
// practice::maxPackageBytes.
const char* const kTooLarge = "El archivo supera el límite de 80 MB para una revisión local.";

// The bytes of a workbook or model file; a file over the package limit is never read whole.
std::string readFileBytes(const std::string& path) {
    // stat() comes before opening, so a folder or an oversized regular file is refused without
    // reading it. Only regular files have their st_size trusted; other files are limited while
    // they are read.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (errno == EACCES) throw Failure("No tienes permiso para leer el archivo «" + path + "».");
        throw Failure("No se encontró el archivo «" + path + "». Revisa la ruta e inténtalo de nuevo.");
    }
    if (S_ISDIR(info.st_mode)) throw Failure("«" + path + "» es una carpeta; indica un libro de Excel.");
    if (S_ISREG(info.st_mode) && std::size_t(info.st_size) > practice::maxPackageBytes) throw Failure(kTooLarge);
    // The deleter calls fclose on every exit path, including the throws inside the loop.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        if (errno == EACCES) throw Failure("No tienes permiso para leer el archivo «" + path + "».");
        throw Failure("No se pudo abrir el archivo «" + path + "». Revisa la ruta e inténtalo de nuevo.");
    }
    std::string data;
    char buffer[1 << 16];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        data.append(buffer, count);
        // The check runs after each append, so a stream without a known size stops at most one
        // buffer past the limit.
        if (data.size() > practice::maxPackageBytes) throw Failure(kTooLarge);
    }
    // fread returns 0 both at end of file and on error; ferror tells the two apart.
    if (std::ferror(file.get())) throw Failure("No se pudo leer el archivo «" + path + "».");
    return data;
}

// When fopen fails, `written` starts false and only the failure is thrown.
void writeFileBytes(const std::string& path, const std::string& bytes) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // release() hands the FILE over so fclose runs exactly once here and its result counts. A
    // flush that fails at close makes the write fail even when fwrite reported every byte.
    if (file) written = std::fclose(file.release()) == 0 && written;
    if (!written) {
        throw Failure("No se pudo escribir el archivo «" + path + "». Revisa la carpeta y el espacio disponible.");
    }
}

void printJson(const Json& value) {
    // The text is indented by 2 spaces, and ensure_ascii is false so the Spanish text stays as
    // UTF-8. Invalid UTF-8 in a value is replaced rather than throwing during the dump.
    std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
    text += '\n';
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
    // A failed write or flush, for instance to a closed pipe, becomes a Failure instead of a
    // silent exit code 0.
    if (!std::cout) throw Failure("No se pudo escribir el resultado en la salida estándar.");
}

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Every value must be a string. A single non-string value, or any top level other than an object,
// rejects the whole file with the same example message.
practice::Answers readAnswers(const std::string& path) {
    const Json value = core::readJson(readFileBytes(path));
    const std::string wrong = "El archivo de respuestas «" + path +
                              "» debe ser un objeto JSON de textos, por ejemplo {\"BROKEN_REFERENCE:Diario:D20\": "
                              "\"Diario!D8\"}.";
    if (!value.is_object()) throw Failure(wrong);
    practice::Answers answers;
    for (const auto& [id, text] : value.items()) {
        if (!text.is_string()) throw Failure(wrong);
        answers[id] = text.get<std::string>();
    }
    return answers;
}

// The request every book of this command shares, without the book itself.
practice::ReviewRequest sharedRequest(const ReviewOptions& options) {
    // A context is attached only when a note, model or accepted id was given; otherwise
    // request.context keeps its default.
    practice::ReviewRequest request;
    if (!options.answers.empty()) request.answers = readAnswers(options.answers);
    if (!options.context.empty() || !options.models.empty() || !options.accepted.empty()) {
        practice::ReviewContext context;
        context.instruction = options.context;
        for (const std::string& model : options.models)
            context.references.push_back({fileName(model), readFileBytes(model), std::nullopt});
        if (!options.accepted.empty()) context.acceptedSuggestionIds = options.accepted;
        request.context = std::move(context);
    }
    return request;
}

// Runs the review of one book and writes its copy; the result without the copy's bytes.
Json reviewBook(practice::ReviewRequest request, const std::string& path, const std::string& output) {
    request.data = readFileBytes(path);
    request.filename = fileName(path);
    Json result = practice::runPracticeReview(request);
    // The reviewed copy comes back in "data" as base64. It is decoded and written, then removed so
    // that stdout carries only the findings.
    writeFileBytes(output, core::fromBase64(result["data"].get<std::string>()));
    result.erase("data");
    return result;
}

// OUT-DIR/name__corregida.xlsx, under the safe name the screens would save the copy as, and
// kept distinct when two books share a name.
std::vector<std::string> outputPaths(const std::vector<std::string>& books, const std::string& folder) {
    std::vector<std::string> paths;
    std::set<std::string> taken;
    for (const std::string& book : books) {
        const std::filesystem::path name(book);
        std::string extension = name.extension().string();
        if (extension.empty()) extension = ".xlsx";
        const std::filesystem::path safe(workbook::sanitizeExportName(name.stem().string() + "__corregida" + extension));
        std::string candidate = safe.string();
        // The number goes after the cut of a long name, so it always makes the name new.
        for (int n = 2; !taken.insert(candidate).second; ++n)
            candidate = safe.stem().string() + "-" + std::to_string(n) + safe.extension().string();
        paths.push_back((std::filesystem::path(folder) / candidate).string());
    }
    return paths;
}

int reviewFolder(const ReviewOptions& options) {
    std::error_code error;
    // An existing folder is not an error. The is_directory check catches a path that exists as a
    // regular file.
    std::filesystem::create_directories(options.outDir, error);
    if (error || !std::filesystem::is_directory(options.outDir)) {
        throw Failure("No se pudo crear la carpeta «" + options.outDir + "». Revisa la ruta y los permisos.");
    }
    const practice::ReviewRequest shared = sharedRequest(options);
    const std::vector<std::string> outputs = outputPaths(options.books, options.outDir);
    const std::size_t total = options.books.size();
    std::vector<Json> outcomes(total);
    // Threads claim books through `next`, so each index is taken exactly once. outcomes[i] is
    // written only by the thread that claimed i, so only `finished` and the stderr line need the
    // mutex.
    std::atomic<std::size_t> next{0};
    std::size_t finished = 0;
    std::mutex progress;
    const bool terminal = isatty(STDERR_FILENO) != 0;

    const auto work = [&] {
        // Each thread keeps claiming until the counter passes `total`; the extra increments past
        // the end are harmless.
        for (std::size_t i = next++; i < total; i = next++) {
            Json outcome = Json::object();
            outcome["file"] = options.books[i];
            std::string line;
            try {
                Json result = reviewBook(shared, options.books[i], outputs[i]);
                line = "revisado: " + std::to_string(result["changes"].size()) + " cambios, " +
                       std::to_string(result["pending"].size()) + " pendientes";
                outcome["output"] = outputs[i];
                outcome["result"] = std::move(result);
            } catch (...) {
                line = core::userText(std::current_exception(), "revisión de " + options.books[i],
                                      "No se pudo revisar este libro.");
                outcome["error"] = line;
            }
            outcomes[i] = std::move(outcome);
            const std::lock_guard<std::mutex> lock(progress);
            ++finished;
            if (terminal) std::cerr << "[" << finished << "/" << total << "] " << fileName(options.books[i]) << ": " << line << '\n';
        }
    };
    // hardware_concurrency() may return 0, so at least one thread runs. Never more threads than
    // books start: 3 books on 8 cores use 3 threads.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < std::min(cores, total); ++t) threads.emplace_back(work);
    for (auto& thread : threads) thread.join();

    Json list = Json::array();
    int failed = 0;
    // Errors are repeated on stderr and the JSON list is built in the order the books were given,
    // not in the order they finished.
    for (std::size_t i = 0; i < total; ++i) {
        if (outcomes[i].contains("error")) {
            ++failed;
            std::cerr << "«" << options.books[i] << "»: " << outcomes[i]["error"].get<std::string>() << '\n';
        }
        list.push_back(std::move(outcomes[i]));
    }
    printJson(list);
    // Exit code 1 when any book failed, even though the copies of the other books were written.
    return failed ? kExitFailed : kExitOk;
}

}  // namespace

int runAudit(const std::string& path) {
    printJson(practice::toJson(practice::analyzeWorkbook(readFileBytes(path), fileName(path))));
    return kExitOk;
}

// The copy is written before anything is printed, so a write failure throws with stdout still
// empty.
int runRepair(const std::string& path, const std::string& output) {
    const practice::RepairResult result = practice::repairWorkbook(readFileBytes(path), fileName(path));
    writeFileBytes(output, result.data);
    printJson(practice::toJson(result, false));
    return kExitOk;
}

// For -o, main has already ensured there is exactly one book, so front() is that book.
int runReview(const ReviewOptions& options) {
    if (!options.outDir.empty()) return reviewFolder(options);
    printJson(reviewBook(sharedRequest(options), options.books.front(), options.output));
    return kExitOk;
}

int runReviewWorker() { return practice::runReviewWorker(std::cin, std::cout); }

}  // namespace cuadrix::cli
