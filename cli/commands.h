#pragma once
// The commands of the cuadrix executable. Each writes JSON to stdout and returns the exit
// code; a failure of the operation is thrown as core::Failure and reported by main.
#include <string>
#include <vector>

namespace cuadrix::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The usage text printed by --help and after a usage error.
const std::string& usageText();

int runSample(const std::string& mode);
// path is a file or "-" for stdin; holds a Project or a .cuadrix backup.
int runLedger(const std::string& path);
// The linked workbook of the project (file, "-" or backup) written to output.
int runExport(const std::string& path, const std::string& output);
// Imports the files into the project (file or backup) as the documents screen does and writes
// the result as a backup to output; one line per file on stdout.
int runImport(const std::string& projectPath, const std::vector<std::string>& files, const std::string& output);
int runEngine();
// The desktop window until it is closed; start-up failures are reported on stderr.
int runApp();
// Browser mode on 127.0.0.1:port (0 picks a free port) until SIGINT or SIGTERM.
int runServe(int port);

// The workbook audit of a practice workbook.
int runAudit(const std::string& path);
// The repair-only copy written to output; the result without the copy on stdout.
int runRepair(const std::string& path, const std::string& output);

struct ReviewOptions {
    std::vector<std::string> books;
    std::string answers;  // JSON file: finding id → answer
    std::string context;  // the student's note
    std::vector<std::string> models;
    std::vector<std::string> accepted;
    std::string output;  // one book
    std::string outDir;  // several books, reviewed in parallel
};
// Each book reviewed in its own worker process; the ReviewResult without data on stdout.
int runReview(const ReviewOptions& options);
// One request on stdin, one reply on stdout.
int runReviewWorker();

}  // namespace cuadrix::cli
