// Practice workbooks for the LibreOffice checks, and the review run on a file:
//   practice_review_fixture write DIR                 DIR/ensamblada.xlsx, assembled part by part
//   practice_review_fixture review IN OUT [ANSWERS]   the reviewed copy; the result without data on stdout
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/failure.h"
#include "core/json_input.h"
#include "practice/review_run.h"
#include "practice_fixture.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace cuadrix::practice;
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "write" && argc == 3) return writeFile(std::string(argv[2]) + "/ensamblada.xlsx", testing::practiceWorkbook()) ? 0 : 1;
        if (mode == "review" && (argc == 4 || argc == 5)) {
            Answers answers;
            if (argc == 5) {
                const cuadrix::core::Json typed = cuadrix::core::readJson(readFile(argv[4]));
                for (const auto& [id, text] : typed.items()) answers[id] = text.get<std::string>();
            }
            const ReviewResult result = reviewPractice(readFile(argv[2]), argv[2], answers);
            if (!writeFile(argv[3], result.data)) return 1;
            std::cout << toJson(result, false).dump(2) << '\n';
            return 0;
        }
    } catch (const cuadrix::core::Failure& failure) {
        std::cerr << failure.what() << '\n';
        return 1;
    }
    std::cerr << "uso: practice_review_fixture write DIR | review IN OUT [ANSWERS]\n";
    return 2;
}
