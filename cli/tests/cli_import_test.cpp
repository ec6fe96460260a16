// `cuadrix import` run as a user would: lines on stdout, observations on stderr, a backup file.
#include "cli/tests/cli_fixture.h"

namespace {

using cuadrix::core::Json;
using namespace cuadrix::cli::testing;

// Each test starts from p.json, the project printed by `sample business`; the import commands
// below merge into it or open it.
class CliImport : public CliFixture {
protected:
    // The base setup runs before this body so the fixture's helpers are ready. The sample is
    // written to p.json from the command's own stdout, so the project always matches the current
    // `sample` output.
    void SetUp() override {
        CliFixture::SetUp();
        Result sample = run({"sample", "business"});
        writeFile(file("p.json"), sample.out);
    }
    // Gives the string form of a fixture file, as the command-line argument lists need.
    std::string path(const std::string& name) const { return file(name).string(); }
};

// A header row and two movement rows (-116 and 50). The tests expect it to import as one pending
// document with a count of 2 and two new bank transactions.
const std::string kStatement = "Fecha,Concepto,Importe\n05/01/2026,Pago,-116\n06/01/2026,Cobro,50\n";

}  // namespace

TEST_F(CliImport, WritesTheMergedProjectAsABackup) {
    writeFile(file("estado.csv"), kStatement);
    writeFile(file("roto.xml"), "<!DOCTYPE x><x/>");
    // The selection mixes a good CSV, a missing file, an XML with a DOCTYPE and the same CSV
    // again. Each argument gets one stdout line, in argument order, with the bare file name,
    // status, count and message separated by tabs.
    Result r = run({"import", path("p.json"), path("estado.csv"), path("falta.csv"), path("roto.xml"),
                    path("estado.csv"), "-o", path("salida.cuadrix")});
    // The run still exits 0 because at least one document was imported, even though others failed.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The second estado.csv is caught as a duplicate within the same run, so it adds nothing.
    EXPECT_EQ(r.out,
              "estado.csv\tpending\t2\tMovimientos bancarios por relacionar\n"
              "falta.csv\terror\t0\tno se encontró el archivo.\n"
              "roto.xml\terror\t0\tEl XML contiene declaraciones externas no admitidas.\n"
              "estado.csv\tduplicate\t0\tArchivo ya importado\n");
    // Observations go to stderr only; stdout keeps just the tab-separated lines.
    EXPECT_NE(r.err.find("Observaciones de importación:\n"), std::string::npos);
    EXPECT_NE(r.err.find("- roto.xml: El XML contiene declaraciones externas no admitidas.\n"), std::string::npos);
    EXPECT_NE(r.err.find("2 documentos importados. Revisa las observaciones y confirma los datos.\n"), std::string::npos);

    const std::string text = readFile(file("salida.cuadrix"));
    Json backup = Json::parse(text);
    std::vector<std::string> keys;
    // Keys are collected in iteration order, so this only passes if the parsed Json keeps the
    // file's order rather than sorting the keys.
    for (auto it = backup.begin(); it != backup.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "exportedAt", "project"}));
    // rfind with position 0 is a prefix test: format comes first, with two-space indentation.
    EXPECT_EQ(text.rfind("{\n  \"format\": \"Cuadrix\",\n  \"version\": 1,\n", 0), 0u);
    const Json& project = backup["project"];
    EXPECT_EQ(project["documents"].size(), 2u);
    EXPECT_EQ(project["bankTransactions"].size(), 5u);  // three of the sample, two imported
    // The last revision is the snapshot taken before the imported documents were added.
    EXPECT_EQ(project["revisions"].back()["label"], "Antes de importar documentos");

    // The backup reads back as a project.
    Result ledger = run({"ledger", path("salida.cuadrix")});
    // The written backup must be accepted by `ledger` as a project.
    EXPECT_EQ(ledger.exitCode, 0) << ledger.err;
}

TEST_F(CliImport, NothingImportedFailsWithoutWriting) {
    // Only a missing file is given, so nothing is imported: exit 1, and the -o file is never
    // created.
    Result r = run({"import", path("p.json"), path("falta.csv"), "-o", path("salida.cuadrix")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "falta.csv\terror\t0\tno se encontró el archivo.\n");
    EXPECT_NE(r.err.find("0 documentos importados."), std::string::npos);
    EXPECT_FALSE(fs::exists(file("salida.cuadrix")));

    // A missing project file also ends with exit 1 and the not-found message.
    Result missing = run({"import", path("no-hay-proyecto.json"), path("falta.csv"), "-o", path("salida.cuadrix")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("no se encontró el archivo."), std::string::npos);

    // No files to import at all is a usage error, exit 2, unlike the failures above.
    Result usage = run({"import", path("p.json"), "-o", path("salida.cuadrix")});
    EXPECT_EQ(usage.exitCode, 2);
}

TEST_F(CliImport, ABackupInTheSelectionOpensAsANewProject) {
    writeFile(file("estado.csv"), kStatement);
    // The first run makes a backup so that the second run has a .cuadrix file to select.
    Result first = run({"import", path("p.json"), path("estado.csv"), "-o", path("uno.cuadrix")});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    Result r = run({"import", path("p.json"), path("uno.cuadrix"), "-o", path("dos.cuadrix")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A backup in the selection is not merged. It gets status respaldo, a count of 0 and an empty
    // message.
    EXPECT_EQ(r.out, "uno.cuadrix\trespaldo\t0\t\n");
    Json opened = Json::parse(readFile(file("dos.cuadrix")))["project"];
    Json original = Json::parse(readFile(file("p.json")));
    // The opened copy gets the original name plus " · respaldo", and a new id, so it cannot be
    // mistaken for p.json's project.
    EXPECT_EQ(opened["name"], original["name"].get<std::string>() + " · respaldo");
    EXPECT_NE(opened["id"], original["id"]);
    EXPECT_EQ(opened["documents"].size(), 1u);
}

TEST_F(CliImport, FilesOverTheLimitAreRefusedBeforeReading) {
    // Sparse: 1.5 GB by its size, no disk behind it. Read whole it would take gigabytes.
    writeFile(file("enorme.pdf"), "");
    // resize_file on an empty file makes a sparse file. The size check must use the reported size,
    // because reading it whole would allocate gigabytes.
    fs::resize_file(file("enorme.pdf"), 1'500'000'000);
    writeFile(file("justo.txt"), "");
    // 80,000,001 bytes is one byte over a limit of 80,000,000, so the limit is decimal megabytes
    // and a file at exactly the limit is not refused by this case.
    fs::resize_file(file("justo.txt"), 80'000'001);
    writeFile(file("estado.csv"), kStatement);
    // A device tells no size; its reading stops at the limit.
    Result r = run({"import", path("p.json"), path("enorme.pdf"), path("justo.txt"), "/dev/zero", path("estado.csv"), "-o",
                    path("salida.cuadrix")});
    // The three oversized entries fail but estado.csv still imports, so the exit code is 0.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "enorme.pdf\terror\t0\tEl archivo supera el límite de 80 MB.\n"
              "justo.txt\terror\t0\tEl archivo supera el límite de 80 MB.\n"
              "zero\terror\t0\tEl archivo supera el límite de 80 MB.\n"
              "estado.csv\tpending\t2\tMovimientos bancarios por relacionar\n");
    EXPECT_NE(r.err.find("- enorme.pdf: El archivo supera el límite de 80 MB.\n"), std::string::npos) << r.err;
    // The refused files add no documents; only the CSV is added.
    EXPECT_EQ(Json::parse(readFile(file("salida.cuadrix")))["project"]["documents"].size(), 1u);
}
