/*
 * Tests how a project is written to and read from a backup file, and how export names and media
 * types are chosen. Each fixture test installs a fixed clock, so the written export time is
 * predictable. Writing tests check the exact text layout, member order and the round trip back to
 * the same project. Reading tests check that a backup opens as a new, open copy, that the earlier
 * whole-snapshot revision form is still accepted, and which failure messages refusals carry. The
 * last tests cover file-name sanitising and extension-based media types without the fixture.
 */
#include "workbook/backup_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/failure.h"
#include "core/lifecycle.h"
#include "core/snapshot.h"

namespace cuadrix::workbook {
namespace {

using core::Json;

// Refusal messages are compared exactly with Failure::what().
const std::string kIncompatible =
    "El archivo no es un proyecto Cuadrix compatible. Conserva el original y revisa su formato.";
const std::string kRegimeMismatch =
    "La modalidad y el régimen del archivo no coinciden con una combinación admitida por Cuadrix.";
const std::string kExportedAt = "2026-02-01T10:00:00.000Z";

// Returns the same instant on every call, so the exported time in the text can be compared
// exactly.
class FixedClock final : public core::Clock {
public:
    std::string nowIso() override { return kExportedAt; }
};

class Backup : public ::testing::Test {
protected:
    // useClock is given a pointer to the fixture's own clock. TearDown clears it before the
    // fixture is destroyed, so later tests do not reach a dead clock.
    void SetUp() override { core::useClock(&clock_); }
    void TearDown() override { core::useClock(nullptr); }

private:
    FixedClock clock_;
};

// Returns an empty string when the action throws nothing. Exceptions other than core::Failure pass
// through to the test.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const core::Failure& failure) {
        return failure.what();
    }
    return "";
}

// The tests compare these lists in order, so they rely on Json iterating in insertion order.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// A project carrying everything a backup must keep: revisions, chat, document copies, an
// unknown key, and a name with a slash and accented letters.
Json richProject() {
    Json project = core::sampleProject("business");
    project["name"] = "Ferretería Norte/Sur";
    // Adds a revision before the documents, so the history differs from the current state.
    project = core::addRevision(project, "Antes de importar documentos");
    project["documents"].push_back({{"id", "doc-1"},
                                    {"name", "factura.xml"},
                                    {"mime", "text/xml"},
                                    {"hash", std::string(64, 'a')},
                                    {"importedAt", "2026-01-05T09:00:00.000Z"},
                                    {"status", "confirmed"},
                                    {"text", "línea 1\nlínea 2\t\"citada\""},
                                    {"contentBase64", "PGNmZGk+PC9jZmRpPg=="}});
    project["legacyPractice"] = {{"kept", true}};
    // Set so the reading test can show that an opened backup is reopened.
    project["closed"] = true;
    return project;
}

TEST_F(Backup, WritesFourMembersInOrderWithTwoSpaceIndentation) {
    const Json project = richProject();
    const BackupFile backup = backupFile(project);

    // Pins two-space indentation, wrapper member order, and schemaVersion then id as the project's
    // first keys.
    const std::string expectedStart = "{\n  \"format\": \"Cuadrix\",\n  \"version\": 1,\n  \"exportedAt\": \"" +
                                      kExportedAt + "\",\n  \"project\": {\n    \"schemaVersion\": 1,\n    \"id\": ";
    EXPECT_EQ(backup.text.substr(0, expectedStart.size()), expectedStart);
    // Accented letters travel as UTF-8, not as \u escapes.
    EXPECT_NE(backup.text.find("\"name\": \"Ferretería Norte/Sur\""), std::string::npos);

    const Json read = Json::parse(backup.text);
    EXPECT_EQ(keysOf(read), (std::vector<std::string>{"format", "version", "exportedAt", "project"}));
    // Whole and in key order (revisions, chat, documents, unknown keys) once the chunks that
    // the project itself holds are filled in again.
    Json stored = read["project"];
    core::completeStoredProject(stored);
    EXPECT_EQ(stored, project);
    // The slash becomes an underscore in the file name, while the accented letters stay.
    EXPECT_EQ(backup.name, "Ferretería Norte_Sur.cuadrix");
}

TEST_F(Backup, WritesProjectsThatWouldNotLoad) {
    // A project that could not be loaded is still written member for member.
    const Json partial = {{"name", "Solo nombre"}, {"operations", {{{"amount", 5}}}}};
    const BackupFile backup = backupFile(partial);
    EXPECT_EQ(Json::parse(backup.text)["project"], partial);
    EXPECT_EQ(backup.name, "Solo nombre.cuadrix");

    // Invalid UTF-8 held in memory is replaced instead of stopping the backup.
    const BackupFile broken = backupFile(Json{{"name", std::string("mal\xff")}});
    // The expected bytes are the UTF-8 replacement character standing in for the invalid byte.
    EXPECT_EQ(Json::parse(broken.text)["project"]["name"], "mal\xEF\xBF\xBD");
}

TEST_F(Backup, NameReplacesEveryCharacterIllegalInFileNames) {
    EXPECT_EQ(backupFileName(Json{{"name", "a<b>c:d\"e/f\\g|h?i*j"}}), "a_b_c_d_e_f_g_h_i_j.cuadrix");
    EXPECT_EQ(backupFileName(Json{{"name", "Práctica · Comercial del Pacífico"}}),
              "Práctica · Comercial del Pacífico.cuadrix");

    // A long hostile name still leaves as a short, safe backup name.
    std::string hostile = "\t..Ventas: ¿enero/febrero?*";
    while (hostile.size() < 200) hostile += "ñ|";
    // The leading tab ends up as an underscore, so the two dots after it are no longer leading and
    // survive. The name is then cut to 100 characters before the extension: 27 plus 36
    // two-character pairs plus one ñ.
    const std::string saved = sanitizeExportName(backupFileName(Json{{"name", hostile}}));
    std::string expected = "_..Ventas_ ¿enero_febrero__";  // 27 characters, then 73 more
    for (int i = 0; i < 36; ++i) expected += "ñ_";
    EXPECT_EQ(saved, expected + "ñ.cuadrix");
}

TEST_F(Backup, ReadsBackAsANewOpenProject) {
    const Json original = richProject();
    const BackupFile backup = backupFile(original);
    const Json opened = readBackupFile(backup.text);

    // A read backup gets the " · respaldo" suffix, a fresh non-empty id and closed set to false.
    EXPECT_EQ(opened["name"], "Ferretería Norte/Sur · respaldo");
    EXPECT_NE(opened["id"], original["id"]);
    EXPECT_FALSE(opened["id"].get<std::string>().empty());
    EXPECT_EQ(opened["closed"], false);

    // Everything else comes back unchanged and in place.
    Json expected = original;
    // Only id, name and closed may differ, and key order must match the original.
    expected["id"] = opened["id"];
    expected["name"] = opened["name"];
    expected["closed"] = false;
    EXPECT_EQ(opened, expected);
    EXPECT_EQ(keysOf(opened), keysOf(original));
}

// A backup keeps every revision's content: the chunks the project holds are written as ids and
// filled in again when it is read. A backup of the earlier form (whole-text snapshots) reads
// too, and is written in the compact form from then on.
TEST_F(Backup, KeepsEveryRevisionAndReadsTheEarlierForm) {
    Json project = richProject();
    // Starts with no revisions and no chunk store. A single document with 6000 bytes of content
    // makes every snapshot large, so the size check below is meaningful.
    project["revisions"] = Json::array();
    project.erase(core::kRevisionChunksKey);
    project["documents"] = Json::array({{{"id", "d1"}, {"name", "a.pdf"}, {"mime", "application/pdf"}, {"hash", "h"},
                                         {"importedAt", "t"}, {"status", "pending"},
                                         {"contentBase64", std::string(6000, 'Q')}}});
    std::vector<std::string> texts;
    Json earlier = project;  // the same history as the earlier form kept it
    // Each round records the current snapshot text, adds it whole to the earlier-form history,
    // then makes a revision and adds a note, so every snapshot differs.
    for (int i = 0; i < 4; ++i) {
        texts.push_back(core::snapshotText(project));
        earlier["revisions"].push_back({{"id", "r" + std::to_string(i)}, {"at", "t"}, {"label", "Cambio"}, {"snapshot", texts.back()}});
        project = core::addRevision(project, "Cambio");
        project["notes"].push_back("Nota " + std::to_string(i));
        // Keeps notes and updatedAt in step, so the two projects differ only in how revisions are
        // stored.
        earlier["notes"] = project["notes"];
        earlier["updatedAt"] = project["updatedAt"];
    }
    auto restoredTexts = [](const Json& opened) {
        std::vector<std::string> found;
        // snapshotTextOf rebuilds each revision's text from the opened project, whichever form it
        // was read from.
        for (const Json& revision : opened["revisions"]) found.push_back(core::snapshotTextOf(opened, revision));
        return found;
    };
    const Json opened = readBackupFile(backupFile(project).text);
    EXPECT_EQ(restoredTexts(opened), texts);
    EXPECT_EQ(opened[core::kRevisionChunksKey], project[core::kRevisionChunksKey]);

    // The earlier form is written without exportedAt and indented by two.
    const std::string earlierText = Json{{"format", "Cuadrix"}, {"version", 1}, {"project", earlier}}.dump(2);
    const Json fromEarlier = readBackupFile(earlierText);
    EXPECT_EQ(restoredTexts(fromEarlier), texts);
    const std::string rewritten = backupFile(fromEarlier).text;
    // Four whole snapshots each repeat the 6000-character content, so the compact rewrite must
    // come out under half that size.
    EXPECT_LT(rewritten.size(), earlierText.size() / 2);
    EXPECT_EQ(restoredTexts(readBackupFile(rewritten)), texts);
}

TEST_F(Backup, ReadsABareProjectAndIgnoresTheWrapperMembers) {
    const Json project = core::newProject("student", "Taller");
    // A project without the wrapper is read as the project itself.
    EXPECT_EQ(readBackupFile(project.dump())["name"], "Taller · respaldo");

    // Wrapper members with other values are ignored; only "project" is used.
    const Json odd = {{"format", "Otro"}, {"version", 7}, {"project", project}};
    EXPECT_EQ(readBackupFile(odd.dump())["name"], "Taller · respaldo");
}

TEST_F(Backup, RefusalsCarryTheReaderOrNormaliserMessage) {
    Json mismatch = core::newProject("business");
    // A regime that does not pair with the business modality makes the normaliser refuse the
    // project.
    mismatch["regime"] = "612";
    EXPECT_EQ(failureOf([&] { readBackupFile(Json{{"project", mismatch}}.dump()); }), kRegimeMismatch);

    // A present but unusable project member is not replaced by the whole value.
    EXPECT_EQ(failureOf([&] { readBackupFile(R"({"format":"Cuadrix","project":null})"); }), kIncompatible);
    EXPECT_EQ(failureOf([&] { readBackupFile("[1, 2]"); }), kIncompatible);

    // Truncated JSON fails with some other, non-empty message than the incompatibility one.
    const std::string notJson = failureOf([&] { readBackupFile("{\"format\": \"Cuadrix\","); });
    EXPECT_FALSE(notJson.empty());
    EXPECT_NE(notJson, kIncompatible);
}

TEST(BackupFileName, RecognisesBackupExtensionsInAnyCase) {
    // Only .cuadrix and .json extensions count, in any case. A bare word equal to an extension
    // does not count.
    EXPECT_TRUE(isBackupFileName("Empresa.cuadrix"));
    EXPECT_TRUE(isBackupFileName("respaldo.CUADRIX"));
    EXPECT_TRUE(isBackupFileName("proyecto.Json"));
    EXPECT_FALSE(isBackupFileName("libro.xlsx"));
    EXPECT_FALSE(isBackupFileName("cuadrix"));
    EXPECT_FALSE(isBackupFileName("json.txt"));
}

// Shared by the name and media-type tables; expected is the sanitised name or the media type.
struct NameCase {
    std::string proposed;
    std::string expected;
};

TEST(SanitizeExportName, MakesNamesSafe) {
    const std::string base150(150, 'b');
    const std::string longEnding = std::string(90, 'i') + "." + std::string(17, 'x');
    // 99 letters then a four-byte character: the cut keeps it whole.
    const std::string emojiAtLimit = std::string(99, 'a') + "\xF0\x9F\x93\x8A" + "zz.xlsx";
    // Accented letters are two bytes each but count as one character.
    const std::string accented = std::string(97, 'a') + "éíó.pdf";

    // Only the last path part is kept, and spaces and dots are trimmed from both ends. An empty
    // result becomes the default name. Reserved device names, alone or before an extension, get a
    // leading underscore, while COM0, LPT10 and longer words pass. Over 100 characters the stem is
    // cut: a 16-character extension is kept, a 17-character one is cut with the rest, and ".x-y"
    // is dropped whole.
    const std::vector<NameCase> cases = {
        {"Libro.xlsx", "Libro.xlsx"},
        {"/home/ana/Documentos/Libro.xlsx", "Libro.xlsx"},
        {"C:\\Users\\ana\\Libro.xlsx", "Libro.xlsx"},
        {"carpeta/", "Cuadrix-exportacion"},
        {"", "Cuadrix-exportacion"},
        {". . ..", "Cuadrix-exportacion"},
        {"  ..Libro.xlsx. . ", "Libro.xlsx"},
        {"Reporte: enero?.xlsx", "Reporte_ enero_.xlsx"},
        {"a<b>c\"d|e*f.csv", "a_b_c_d_e_f.csv"},
        {std::string("tab\there\x7F\x01.txt"), "tab_here__.txt"},
        {"CON.xlsx", "_CON.xlsx"},
        {"con", "_con"},
        {"Nul.", "_Nul"},  // the trailing dot goes first, then the reserved name is caught
        {"lpt9.tar.gz", "_lpt9.tar.gz"},
        {"COM1.xlsx", "_COM1.xlsx"},
        {"CONSOLA.xlsx", "CONSOLA.xlsx"},
        {"COM0.xlsx", "COM0.xlsx"},
        {"LPT10.xlsx", "LPT10.xlsx"},
        {"prn-informe.txt", "prn-informe.txt"},
        {base150 + ".xlsx", std::string(100, 'b') + ".xlsx"},
        {longEnding, longEnding.substr(0, 100)},
        {std::string(120, 'c') + "." + std::string(16, 'x'), std::string(100, 'c') + "." + std::string(16, 'x')},
        {std::string(120, 'd') + ".x-y", std::string(100, 'd')},
        {emojiAtLimit, std::string(99, 'a') + "\xF0\x9F\x93\x8A" + ".xlsx"},
        {accented, accented},
        {"a" + accented, "a" + std::string(97, 'a') + "éí.pdf"},
        {"Empresa · enero.cuadrix", "Empresa · enero.cuadrix"},
    };
    for (const NameCase& c : cases) EXPECT_EQ(sanitizeExportName(c.proposed), c.expected) << c.proposed;
}

TEST(ExportMediaType, FollowsTheExtensionInAnyCase) {
    // Only the last extension counts, in any case; .cuadrix maps like .json, and anything unlisted
    // or without an extension is octet-stream.
    const std::vector<NameCase> cases = {
        {"Libro.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"Libro.XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"Empresa.cuadrix", "application/json"},
        {"datos.json", "application/json"},
        {"saldos.csv", "text/csv;charset=utf-8"},
        {"notas.TxT", "text/plain;charset=utf-8"},
        {"estado.pdf", "application/pdf"},
        {"libro.xlsx.zip", "application/octet-stream"},
        {"libro.xls", "application/octet-stream"},
        {"xlsx", "application/octet-stream"},
        {"Cuadrix-exportacion", "application/octet-stream"},
    };
    for (const NameCase& c : cases) EXPECT_EQ(exportMediaType(c.proposed), c.expected) << c.proposed;
}

}  // namespace
}  // namespace cuadrix::workbook
