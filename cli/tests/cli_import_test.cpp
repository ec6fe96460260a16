// `cuadrix import` run as a user would: lines on stdout, observations on stderr, a backup file.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"

namespace {

namespace fs = std::filesystem;
using cuadrix::core::Json;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

struct Result {
    int exitCode = -1;
    std::string out, err;
};

class CliImport : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("cuadrix-import-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        run({"sample", "business"});
        writeFile(dir_ / "p.json", last_.out);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Arguments are our own temporary paths and fixed words, quoted for the shell.
    Result run(const std::vector<std::string>& args) {
        std::string command = "'" + std::string(CUADRIX_BINARY) + "'";
        for (const std::string& arg : args) command += " '" + arg + "'";
        command += " > '" + (dir_ / "stdout").string() + "' 2> '" + (dir_ / "stderr").string() + "' < /dev/null";
        int status = std::system(command.c_str());
        last_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        last_.out = readFile(dir_ / "stdout");
        last_.err = readFile(dir_ / "stderr");
        return last_;
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
    Result last_;
};

const std::string kStatement = "Fecha,Concepto,Importe\n05/01/2026,Pago,-116\n06/01/2026,Cobro,50\n";

}  // namespace

TEST_F(CliImport, WritesTheMergedProjectAsABackup) {
    writeFile(dir_ / "estado.csv", kStatement);
    writeFile(dir_ / "roto.xml", "<!DOCTYPE x><x/>");
    Result r = run({"import", path("p.json"), path("estado.csv"), path("falta.csv"), path("roto.xml"),
                    path("estado.csv"), "-o", path("salida.cuadrix")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "estado.csv\tpending\t2\tMovimientos bancarios por relacionar\n"
              "falta.csv\terror\t0\tno se encontró el archivo.\n"
              "roto.xml\terror\t0\tEl XML contiene declaraciones externas no admitidas.\n"
              "estado.csv\tduplicate\t0\tArchivo ya importado\n");
    EXPECT_NE(r.err.find("Observaciones de importación:\n"), std::string::npos);
    EXPECT_NE(r.err.find("- roto.xml: El XML contiene declaraciones externas no admitidas.\n"), std::string::npos);
    EXPECT_NE(r.err.find("2 documentos importados. Revisa las observaciones y confirma los datos.\n"), std::string::npos);

    const std::string text = readFile(dir_ / "salida.cuadrix");
    Json backup = Json::parse(text);
    std::vector<std::string> keys;
    for (auto it = backup.begin(); it != backup.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "exportedAt", "project"}));
    EXPECT_EQ(text.rfind("{\n  \"format\": \"Cuadrix\",\n  \"version\": 1,\n", 0), 0u);
    const Json& project = backup["project"];
    EXPECT_EQ(project["documents"].size(), 2u);
    EXPECT_EQ(project["bankTransactions"].size(), 5u);  // three of the sample, two imported
    EXPECT_EQ(project["revisions"].back()["label"], "Antes de importar documentos");

    // The backup reads back as a project.
    Result ledger = run({"ledger", path("salida.cuadrix")});
    EXPECT_EQ(ledger.exitCode, 0) << ledger.err;
}

TEST_F(CliImport, NothingImportedFailsWithoutWriting) {
    Result r = run({"import", path("p.json"), path("falta.csv"), "-o", path("salida.cuadrix")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "falta.csv\terror\t0\tno se encontró el archivo.\n");
    EXPECT_NE(r.err.find("0 documentos importados."), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "salida.cuadrix"));

    Result missing = run({"import", path("no-hay-proyecto.json"), path("falta.csv"), "-o", path("salida.cuadrix")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("no se encontró el archivo."), std::string::npos);

    Result usage = run({"import", path("p.json"), "-o", path("salida.cuadrix")});
    EXPECT_EQ(usage.exitCode, 2);
}

TEST_F(CliImport, ABackupInTheSelectionOpensAsANewProject) {
    writeFile(dir_ / "estado.csv", kStatement);
    Result first = run({"import", path("p.json"), path("estado.csv"), "-o", path("uno.cuadrix")});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    Result r = run({"import", path("p.json"), path("uno.cuadrix"), "-o", path("dos.cuadrix")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "uno.cuadrix\trespaldo\t0\t\n");
    Json opened = Json::parse(readFile(dir_ / "dos.cuadrix"))["project"];
    Json original = Json::parse(readFile(dir_ / "p.json"));
    EXPECT_EQ(opened["name"], original["name"].get<std::string>() + " · respaldo");
    EXPECT_NE(opened["id"], original["id"]);
    EXPECT_EQ(opened["documents"].size(), 1u);
}
