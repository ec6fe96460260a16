/*
 * Checks that an Issue, as each producer fills it, is written as one fixed text, and that
 * writeIssue through a JsonWriter gives exactly what dumping the toJson tree gives, compact and
 * indented.
 */
#include "core/issue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_writer.h"

using namespace cuadrix::core;

// The engine, the importers and an imported workbook each fill other places; the text of each
// is what the screens and stored reports have always received, member order included.
TEST(IssueTest, WrittenLayoutOfEachProducer) {
    struct Case {
        const char* producer;
        Issue issue;
        std::string text;
    };
    // Fields go by position: id, code, title, detail, suggestion, severity, then the optional
    // operationId, location and sourceId, as the expected texts show.
    const Issue engine{"UNBALANCED:op1:1.00", "UNBALANCED", "Asiento descuadrado", "1.00", "Corregir.", "error",
                       "op1", "op:op1", std::nullopt};
    // An absent optional member is left out of the text, while an empty detail is still written as
    // an empty string.
    const Issue importer{"n1", "CFDI_CONFIRM", "Revisar", "", "Confirmar.", "warning", std::nullopt, std::nullopt, "d1"};
    const Issue workbook{"n2", "XLSX_BROKEN_REFERENCE", "Referencia eliminada", "Diario!B2: SUM(#REF!)", "Indicar.",
                         "error", std::nullopt, "Diario!B2", "d2"};
    // In the workbook text, sourceId comes before location, so the expected order is the writer's
    // own and not the order of the fields.
    const std::vector<Case> cases = {
        {"engine", engine,
         R"j({"id":"UNBALANCED:op1:1.00","code":"UNBALANCED","title":"Asiento descuadrado","detail":"1.00",)j"
         R"j("suggestion":"Corregir.","severity":"error","operationId":"op1","location":"op:op1"})j"},
        {"importer", importer,
         R"j({"id":"n1","code":"CFDI_CONFIRM","title":"Revisar","detail":"","suggestion":"Confirmar.",)j"
         R"j("severity":"warning","sourceId":"d1"})j"},
        {"workbook import", workbook,
         R"j({"id":"n2","code":"XLSX_BROKEN_REFERENCE","title":"Referencia eliminada","detail":"Diario!B2: SUM(#REF!)",)j"
         R"j("suggestion":"Indicar.","severity":"error","sourceId":"d2","location":"Diario!B2"})j"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toJson(c.issue).dump(), c.text) << c.producer;
        // -1 writes compact text and 2 indents it; in both layouts the direct writer must match
        // the dump of the same tree.
        for (int indent : {-1, 2}) {
            std::string written;
            JsonWriter writer(written, indent);
            writeIssue(writer, c.issue);
            EXPECT_EQ(written, toJson(c.issue).dump(indent)) << c.producer << " " << indent;
        }
    }
}
