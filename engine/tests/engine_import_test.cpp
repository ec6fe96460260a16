// The import ops of the engine channel: the same results as the intake library, bytes in Base64.
#include <gtest/gtest.h>

#include <string>

#include "core/base64.h"
#include "core/environment.h"
#include "core/lifecycle.h"
#include "engine/engine.h"
#include "intake/import_file.h"
#include "intake/import_merge.h"

namespace cuadrix::engine {
namespace {

class FixedClock final : public core::Clock {
public:
    std::string nowIso() override { return "2026-01-31T18:04:05.123Z"; }
};

// The same sequence of identifiers for every reset, so two runs can be compared.
class CountingRandom final : public core::Random {
public:
    bool fill(uint8_t* bytes, size_t count) override {
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(counter_ * 31 + i);
        ++counter_;
        return true;
    }
    void reset() { counter_ = 0; }

private:
    unsigned counter_ = 0;
};

const std::string kStatement = "Fecha,Concepto,Importe\n05/01/2026,Pago,-116\n";

class EngineImport : public ::testing::Test {
protected:
    void SetUp() override {
        core::useClock(&clock_);
        core::useRandom(&random_);
        project_ = core::newProject("business", "Prueba", "2026-01");
    }
    void TearDown() override {
        core::useClock(nullptr);
        core::useRandom(nullptr);
    }

    static Json call(const std::string& op, const Json& args) { return handleRequest({{"op", op}, {"args", args}}); }

    FixedClock clock_;
    CountingRandom random_;
    Json project_;
};

TEST_F(EngineImport, ImportFileDecodesTheBytes) {
    random_.reset();
    Json reply = call("importFile", {{"project", project_},
                                     {"fileName", "estado.csv"},
                                     {"mime", "text/csv"},
                                     {"bytes", core::toBase64(kStatement)}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    random_.reset();
    EXPECT_EQ(reply["ok"], intake::importFile({"estado.csv", "text/csv", kStatement}, project_));
    EXPECT_EQ(reply["ok"]["bankTransactions"][0]["amount"], "-116");
}

TEST_F(EngineImport, ImportFilesMergesTheSelection) {
    Json files = Json::array({{{"fileName", "estado.csv"}, {"mime", "text/csv"}, {"bytes", core::toBase64(kStatement)}},
                              {{"fileName", "copia.csv"}, {"bytes", core::toBase64(kStatement)}}});
    Json reply = call("importFiles", {{"project", project_}, {"files", files}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    const Json& result = reply["ok"];
    EXPECT_EQ(result["imported"], 2);
    EXPECT_EQ(result["project"]["documents"].size(), 2u);
    EXPECT_EQ(result["project"]["documents"][1]["status"], "duplicate");
    EXPECT_EQ(result["project"]["documents"][1]["mime"], "application/octet-stream");
    EXPECT_EQ(result["notice"], "2 documentos importados. Revisa las observaciones y confirma los datos.");
    EXPECT_EQ(result["files"][1]["firstFinding"], "Archivo ya importado");
}

TEST_F(EngineImport, RefusalsComeBackAsSpanishErrors) {
    struct Case {
        const char* op;
        Json args;
        std::string error;
    };
    Json closed = project_;
    closed["closed"] = true;
    const Case cases[] = {
        {"importFile", {{"project", project_}, {"fileName", "a.csv"}, {"bytes", "no es base64"}},
         "Los bytes del archivo no están en Base64 válido."},
        {"importFile", {{"project", project_}, {"bytes", ""}}, "Falta el argumento «fileName» de la operación importFile."},
        {"importFile",
         {{"project", project_}, {"fileName", "a.xml"}, {"bytes", core::toBase64("<!DOCTYPE a><a/>")}},
         "El XML contiene declaraciones externas no admitidas."},
        {"importFiles", {{"project", project_}, {"files", "a.csv"}},
         "El argumento «files» de la operación importFiles debe ser una lista."},
        {"importFiles", {{"project", project_}, {"files", Json::array({{{"bytes", ""}}})}},
         "Falta el argumento «fileName» de la operación importFiles."},
        {"importFiles",
         {{"project", closed}, {"files", Json::array({{{"fileName", "a.csv"}, {"bytes", core::toBase64(kStatement)}}})}},
         "Reabre el periodo para importar."},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.op, c.args), Json({{"error", c.error}})) << c.args.dump();
}

}  // namespace
}  // namespace cuadrix::engine
