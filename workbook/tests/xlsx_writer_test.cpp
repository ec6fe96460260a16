/*
 * Runs writeWorkbook end to end, unpacks the resulting zip with libzip and searches its XML
 * members for expected fragments. The fixture pins the clock and points TMPDIR at a per-test
 * directory, and TearDown fails the test if the writer left any file there. The cases cover the
 * sample business project (sheet order, print titles, document properties, formulas with cached
 * results, page layout, styles), fallback text for values the format cannot hold, rejected sheet
 * names, malformed project fields, and a multi-megabyte sheet whose output must repeat byte for
 * byte.
 */
#include "workbook/xlsx_writer.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <zip.h>

#include "core/environment.h"
#include "core/failure.h"
#include "core/ledger.h"
#include "core/lifecycle.h"
#include "workbook/workbook_builder.h"

namespace cuadrix::workbook {
namespace {

using core::Json;

// Installed through core::useClock in SetUp so the timestamp written into docProps/core.xml is
// predictable.
class FixedClock final : public core::Clock {
public:
    std::string nowIso() override { return "2026-02-03T04:05:06.789Z"; }
};

// Every member of the produced package by name.
std::map<std::string, std::string> unzip(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The buffer source is created without taking ownership, so bytes must outlive the archive; if
    // opening fails the source still belongs to the caller and is freed here, while on success
    // zip_close releases it.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) throw std::runtime_error("zip source");
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source);
        throw std::runtime_error("not a zip package");
    }
    std::map<std::string, std::string> members;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, i, 0, &stat);
        zip_file_t* file = zip_fopen_index(archive, i, 0);
        // stat.size is the uncompressed size, so one read fills the member exactly.
        std::string content(stat.size, '\0');
        zip_fread(file, content.data(), stat.size);
        zip_fclose(file);
        // Members are keyed by their path inside the package, so tests fetch them with at(), which
        // throws if the writer did not produce that member.
        members[stat.name] = std::move(content);
    }
    zip_close(archive);
    return members;
}

bool contains(const std::string& haystack, const std::string& needle) { return haystack.find(needle) != std::string::npos; }

// A private TMPDIR so the test can see that the writer leaves nothing behind.
class Writer : public ::testing::Test {
protected:
    void SetUp() override {
        core::useClock(&clock_);
        // An unset TMPDIR is stored as empty, and TearDown then unsets it rather than restoring an
        // empty value.
        previous_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        // The path is computed before TMPDIR is replaced, so it lands under the previous temporary
        // directory; the process id and test name keep parallel runs and separate tests apart.
        tmp_ = std::filesystem::temp_directory_path() /
               ("cuadrix-writer-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(tmp_);
        setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override {
        core::useClock(nullptr);
        // This is the check that the writer removes its own temporary files, whether it succeeded
        // or not.
        EXPECT_TRUE(std::filesystem::is_empty(tmp_)) << "temporary files left in " << tmp_;
        std::filesystem::remove_all(tmp_);
        if (previous_.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", previous_.c_str(), 1);
        }
    }

    FixedClock clock_;
    std::filesystem::path tmp_;
    std::string previous_;
};

TEST_F(Writer, SampleExportIsAPackageWithLinkedFormulasAndTheirResults) {
    const Json project = core::sampleProject("business");
    const auto files = unzip(writeWorkbook(project, core::buildLedger(project)));

    const std::string& workbook = files.at("xl/workbook.xml");
    EXPECT_TRUE(contains(workbook, "fullCalcOnLoad=\"1\""));
    // Sheet names in tab order.
    std::size_t position = 0;
    // Each search starts where the previous name was found, so a sheet listed out of order makes
    // find fail.
    for (std::string_view name : kSheetOrder) {
        const std::string tag = "<sheet name=\"" + std::string(name) + "\"";
        const std::size_t found = workbook.find(tag, position);
        ASSERT_NE(found, std::string::npos) << name;
        position = found;
    }
    // localSheetId is zero-based, so 2 is Diario, and rows 1 to 4 repeat on every printed page,
    // the same four header rows that are frozen and filtered below.
    EXPECT_TRUE(contains(workbook, "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"2\">Diario!$1:$4<"));

    const std::string& core = files.at("docProps/core.xml");
    EXPECT_TRUE(contains(core, "<dc:creator>Cuadrix</dc:creator>"));
    EXPECT_TRUE(contains(core, "<cp:lastModifiedBy>Cuadrix</cp:lastModifiedBy>"));
    // The clock's fractional seconds are dropped in the document properties.
    EXPECT_TRUE(contains(core, "2026-02-03T04:05:06Z"));

    // "Diario" is the third sheet.
    const std::string& diario = files.at("xl/worksheets/sheet3.xml");
    // Every formula is written with its computed result in <v>, next to fullCalcOnLoad in
    // workbook.xml.
    EXPECT_TRUE(contains(diario, "<f>'Operaciones'!E5</f><v>6000</v>"));
    EXPECT_TRUE(contains(diario, "<f>ROUND('Operaciones'!E5*'Operaciones'!F5,2)</f><v>960</v>"));
    EXPECT_TRUE(contains(diario, "<f>SUM(G5:G22)</f><v>166960</v>"));
    EXPECT_TRUE(contains(diario, "state=\"frozen\""));
    EXPECT_TRUE(contains(diario, "ySplit=\"4\""));
    EXPECT_TRUE(contains(diario, "<autoFilter ref=\"A4:J25\"/>"));
    EXPECT_TRUE(contains(diario, "<mergeCell ref=\"A1:J1\"/>"));
    EXPECT_TRUE(contains(diario, "<mergeCell ref=\"A2:J2\"/>"));
    EXPECT_TRUE(contains(diario, "paperSize=\"9\""));
    EXPECT_TRUE(contains(diario, "orientation=\"landscape\""));
    EXPECT_TRUE(contains(diario, "fitToHeight=\"0\""));
    EXPECT_TRUE(contains(diario, "<pageSetUpPr fitToPage=\"1\"/>"));
    // The ampersands of the page-number codes are escaped as &amp; inside the XML.
    EXPECT_TRUE(contains(diario, "<oddFooter>Cuadrix · México · Página &amp;P de &amp;N</oddFooter>"));
    EXPECT_TRUE(contains(diario, "defaultRowHeight=\"20\""));
    EXPECT_TRUE(contains(diario, "ht=\"32\""));
    // col min and max are 1-based, so 5 is column E.
    EXPECT_TRUE(contains(diario, "<col min=\"5\" max=\"5\" width=\"52.7109375\""));
    // A mirrored text keeps its text result.
    EXPECT_TRUE(contains(files.at("xl/worksheets/sheet1.xml"), "t=\"str\"><f>'Diario'!B16</f><v>income</v>"));

    const std::string& styles = files.at("xl/styles.xml");
    // Negative amounts are shown red and in parentheses.
    EXPECT_TRUE(contains(styles, "formatCode=\"#,##0.00;[Red](#,##0.00)\""));
    EXPECT_TRUE(contains(styles, "formatCode=\"#,##0.000000\""));
    EXPECT_TRUE(contains(styles, "rgb=\"FF103F36\""));
    EXPECT_TRUE(contains(styles, "rgb=\"FFE9F1ED\""));
    EXPECT_TRUE(contains(styles, "rgb=\"FFD6F2A0\""));
    EXPECT_TRUE(contains(styles, "rgb=\"FF65766F\""));
    EXPECT_TRUE(contains(styles, "<sz val=\"17\"/>"));
}

// A hand-made sheet with the values the builder never produces itself.
TEST_F(Writer, ValuesWithoutAPlaceInTheFileGetFallbacks) {
    Workbook book;
    // Properties are set by hand because no project supplies them here.
    book.properties = {"Cuadrix", "Cuadrix", "2026-02-03T04:05:06.789Z"};
    Sheet sheet;
    sheet.name = "Hoja";
    // NaN and infinity cannot be stored as numbers, so both come out as the inline text "Dato no
    // disponible"; a boolean is written as t="b" with 1.
    sheet.cell(0, 0).value = std::nan("");
    sheet.cell(0, 1).value = HUGE_VAL;
    sheet.cell(0, 2).value = true;
    // The limit counts characters, not bytes: 40000 x's are cut to 32767 and "tail" disappears,
    // while 32766 y's plus the two-byte ñ reach exactly 32767 characters, so ñ stays whole and
    // only z is dropped.
    sheet.cell(0, 3).value = std::string(40000, 'x') + "tail";
    sheet.cell(0, 4).value = std::string(32766, 'y') + "ñz";
    sheet.cell(1, 0).formula = "A1*2";
    // A formula whose result is NaN keeps its formula but gets an empty text result.
    sheet.cell(1, 0).value = std::nan("");
    sheet.cell(1, 1).formula = "\"a\"&\"b\"";
    sheet.cell(1, 1).value = std::string("ab");
    sheet.cell(1, 2).formula = "1=1";
    sheet.cell(1, 2).value = true;
    // A formula with no value set is also written as t="str" with an empty result.
    sheet.cell(1, 3).formula = "B1";
    // An empty-string value with no formula is written as the formula "" in F2.
    sheet.cell(1, 5).value = std::string();
    sheet.cell(1, 4).value = 2.5;
    // Colors given as six hex digits gain an FF alpha prefix, as the fill and the tab color
    // expectations below show.
    sheet.cell(1, 4).style = book.styleIndex(Style{"0.0", {}, "00FF00", HorizontalAlignment::Center,
                                                   VerticalAlignment::Center, true, Border::Thin});
    sheet.tabColor = "FF0000";
    book.sheets.push_back(sheet);

    const auto files = unzip(writeWorkbook(book));
    const std::string& xml = files.at("xl/worksheets/sheet1.xml");
    EXPECT_TRUE(contains(xml, "<c r=\"A1\" t=\"inlineStr\"><is><t>Dato no disponible</t></is></c>"));
    EXPECT_TRUE(contains(xml, "<c r=\"B1\" t=\"inlineStr\"><is><t>Dato no disponible</t></is></c>"));
    EXPECT_TRUE(contains(xml, "<c r=\"C1\" t=\"b\"><v>1</v></c>"));
    // Texts are cut at the per-cell limit of 32767 characters, never inside a character.
    EXPECT_TRUE(contains(xml, std::string(32767, 'x') + "</t>"));
    EXPECT_FALSE(contains(xml, "tail"));
    EXPECT_TRUE(contains(xml, std::string(32766, 'y') + "ñ</t>"));
    EXPECT_TRUE(contains(xml, "<c r=\"A2\" t=\"str\"><f>A1*2</f><v></v></c>"));
    EXPECT_TRUE(contains(xml, "<c r=\"B2\" t=\"str\"><f>\"a\"&amp;\"b\"</f><v>ab</v></c>"));
    EXPECT_TRUE(contains(xml, "<f>1=1</f><v>1</v>"));
    EXPECT_TRUE(contains(xml, "<c r=\"D2\" t=\"str\"><f>B1</f><v></v></c>"));
    EXPECT_TRUE(contains(xml, "<c r=\"F2\" t=\"str\"><f>\"\"</f><v></v></c>"));
    EXPECT_TRUE(contains(xml, "<tabColor rgb=\"FFFF0000\"/>"));
    const std::string& styles = files.at("xl/styles.xml");
    EXPECT_TRUE(contains(styles, "formatCode=\"0.0\""));
    EXPECT_TRUE(contains(styles, "rgb=\"FF00FF00\""));
    EXPECT_TRUE(contains(styles, "<alignment horizontal=\"center\" vertical=\"center\" wrapText=\"1\"/>"));
    EXPECT_TRUE(contains(styles, "<left style=\"thin\">"));
}

TEST_F(Writer, ASheetNameTheFormatRefusesFailsCleanly) {
    Workbook book;
    Sheet sheet;
    sheet.name = "a/b";
    book.sheets.push_back(sheet);
    // A slash in a sheet name and a 32-character name are both rejected with core::Failure before
    // anything is written.
    EXPECT_THROW(writeWorkbook(book), core::Failure);
    book.sheets[0].name = std::string(32, 'n');
    EXPECT_THROW(writeWorkbook(book), core::Failure);
}

TEST_F(Writer, AwkwardProjectsStillExport) {
    Json project = core::sampleProject("business");
    // The project name, with characters sheet names may not contain, still appears unchanged
    // inside sheet1's text.
    project["name"] = std::string(200, 'N') + " [x]:*?/\\";
    // A non-numeric amount becomes the fallback text in E5 while the cell keeps a style attribute.
    project["operations"][0]["amount"] = "seis mil";
    project["operations"][1]["vatRate"] = "";
    project["bankTransactions"][0]["amount"] = "-";
    const auto files = unzip(writeWorkbook(project, core::buildLedger(project)));
    // "Operaciones" is the eleventh sheet.
    const std::string& ops = files.at("xl/worksheets/sheet11.xml");
    EXPECT_TRUE(contains(ops, "<c r=\"E5\" s=\"") && contains(ops, "<t>Dato no disponible</t>"));
    EXPECT_TRUE(contains(files.at("xl/worksheets/sheet1.xml"), std::string(200, 'N') + " [x]:*?/\\ · Ingreso"));
}

// A sheet of several megabytes is deflated in pieces on worker threads: the pieces must join
// into one stream whose size and checksum libzip accepts, in row order, the same every time.
TEST_F(Writer, ASheetLargerThanOneCompressionChunkReadsBackWhole) {
    Workbook book;
    book.properties = {"Cuadrix", "Cuadrix", "2026-02-03T04:05:06.789Z"};
    Sheet sheet;
    sheet.name = "Grande";
    // Four columns over 30000 rows push the sheet XML past the 4 MiB checked below.
    constexpr int kRows = 30'000;
    for (int r = 0; r < kRows; ++r) {
        sheet.cell(r, 0).value = "Renglón " + std::to_string(r) + " con un concepto largo para llenar la hoja";
        sheet.cell(r, 1).value = r * 1.25;
        sheet.cell(r, 2).formula = "B" + std::to_string(r + 1) + "*2";
        sheet.cell(r, 2).value = r * 2.5;
        sheet.cell(r, 3).value = std::to_string(r * 7919 % 100'003);
    }
    book.sheets.push_back(std::move(sheet));

    const std::string bytes = writeWorkbook(book);
    // Writing the same book twice must give identical bytes, so the pieces are joined the same way
    // on every run.
    EXPECT_EQ(bytes, writeWorkbook(book));
    const auto files = unzip(bytes);
    const std::string& xml = files.at("xl/worksheets/sheet1.xml");
    ASSERT_GT(xml.size(), 4u << 20);
    EXPECT_TRUE(xml.ends_with("</worksheet>"));
    EXPECT_TRUE(contains(xml, "<dimension ref=\"A1:D30000\"/>"));
    std::size_t rows = 0, position = 0, previous = 0;
    // Row numbers must climb by exactly one from 1, which rules out pieces that are missing,
    // repeated or out of order.
    while ((position = xml.find("<row r=\"", position)) != std::string::npos) {
        // 8 is the length of the text <row r=" that precedes the number.
        position += 8;
        const std::size_t number = std::stoul(xml.substr(position, xml.find('"', position) - position));
        EXPECT_EQ(number, previous + 1);
        previous = number;
        ++rows;
    }
    EXPECT_EQ(rows, static_cast<std::size_t>(kRows));
    // The last row index 29999 becomes reference row 30000, and its cached result is 29999 × 2.5 =
    // 74997.5.
    EXPECT_TRUE(contains(xml, "<c r=\"C30000\"><f>B30000*2</f><v>74997.5</v></c>"));
    EXPECT_TRUE(contains(xml, "<t>Renglón 29999 con un concepto largo para llenar la hoja</t>"));
}

}  // namespace
}  // namespace cuadrix::workbook
