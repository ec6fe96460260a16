/*
 * Keeps the fixed reference data as static tables and turns it into JSON values and tariff rows.
 * The chart, the source list and the rule set are each built once, on first use, and then returned
 * by reference. For fiscal months 1 to 11, isrTariff scales the stored monthly tariff by the
 * month; for month 12 it uses the stored annual tariff unscaled. isrForBase finds the base's row
 * in that tariff and computes the tax from it. Invalid input raises a Failure that carries one of
 * the Spanish messages below.
 */
#include "core/rules.h"

#include <cmath>

#include "core/decimal.h"
#include "core/failure.h"
#include "core/text.h"

namespace cuadrix::core {
namespace {

// The three texts are the messages of the Failures thrown by fiscalMonth, isrForBase and the
// tariff lookup.
const char* const kMonthMessage = "El mes fiscal debe estar entre 1 y 12.";
const char* const kRangeMessage = "No se encontró el rango de ISR.";
const char* const kBaseMessage = "La base del ISR no es un número válido. Captura la base con dígitos y punto decimal.";

// One static account row. buildChart copies its four texts and adds satCode only when grouped is
// set.
struct ChartAccount {
    const char* code;
    const char* name;
    const char* type;
    const char* nature;
    bool grouped;  // the code is also the official grouping code
};

// The array order becomes baseChart's order. Every code in the header's account namespace appears
// here, and there are 24 entries.
const ChartAccount kChart[] = {
    {"101.01", "Caja", "asset", "debit", true},
    {"102.01", "Bancos nacionales", "asset", "debit", true},
    {"105.01", "Clientes nacionales", "asset", "debit", true},
    {"115.01", "Almacén de mercancías", "asset", "debit", true},
    {"118.01", "IVA acreditable efectivamente pagado", "asset", "debit", true},
    {"119.01", "IVA pendiente de acreditar", "asset", "debit", true},
    {"150.01", "Propiedad, planta y equipo", "asset", "debit", false},
    {"159.01", "Depreciación acumulada", "asset", "credit", false},
    {"170.01", "Activos intangibles", "asset", "debit", false},
    {"179.01", "Amortización acumulada", "asset", "credit", false},
    {"201.01", "Proveedores nacionales", "liability", "credit", true},
    {"208.01", "IVA trasladado efectivamente cobrado", "liability", "credit", false},
    {"209.01", "IVA pendiente de trasladar", "liability", "credit", false},
    {"215.01", "Provisiones y otras cuentas por pagar", "liability", "credit", false},
    {"301.01", "Capital / patrimonio", "equity", "credit", true},
    {"401.01", "Ventas y servicios", "income", "credit", true},
    {"402.01", "Devoluciones sobre ventas", "income", "debit", false},
    {"501.01", "Costo de ventas", "cost", "debit", true},
    {"502.01", "Compras de mercancía (analítico)", "cost", "debit", false},
    {"503.01", "Gastos sobre compras (analítico)", "cost", "debit", false},
    {"504.01", "Devoluciones sobre compras (analítico)", "cost", "credit", false},
    {"601.01", "Gastos de administración", "expense", "debit", true},
    {"602.01", "Gastos de venta", "expense", "debit", false},
    {"603.01", "Depreciación y amortización del periodo", "expense", "debit", false},
};

// One static source row. buildSources copies all nine texts verbatim, and buildRuleSet copies only
// the id.
struct Source {
    const char* id;
    const char* title;
    const char* issuer;
    const char* reference;
    const char* publication;
    const char* effectiveFrom;
    const char* status;
    const char* scope;
    const char* url;
};

// Eleven sources. This order is the order of both ruleSources and the id list in ruleSet.
const Source kSources[] = {
    {"nif-2026", "NIF 2026", "CINIF", "Reconocimiento, valuación, presentación y revelación", "2025-12-18", "2026-01-01",
     "licensed",
     "Consulta autorizada; el texto íntegro no se redistribuye. El registro de una fuente no implica implementar "
     "íntegramente todas sus disposiciones.",
     "https://www.cinif.org.mx/"},
    {"nif-2025-errata", "Aclaración editorial NIF 2025", "CINIF", "A-2, C-9 y C-20", "2025-03-28", "2026-01-01",
     "current", "A-2 entra en vigor en ejercicios iniciados a partir de 2026.", "https://www.cinif.org.mx/"},
    {"nif-b1-b3-2028", "Nuevas NIF B-1 y B-3", "CINIF", "Carta de promulgación", "2025-12-18", "2028-01-01", "future",
     "Aplicación anticipada permitida en 2027; no se activa en 2026.", "https://www.cinif.org.mx/"},
    {"nif-mejoras-2027", "Proyecto Mejoras 2027", "CINIF", "Auscultación", "2026-01-01", "2027-01-01", "project",
     "En seguimiento; no se aplica automáticamente.", "https://www.cinif.org.mx/"},
    {"cff-2026", "Código Fiscal de la Federación", "Congreso de la Unión", "Arts. 28, 29 y 29-A", "2026-04-09",
     "2026-04-09", "current",
     "Contabilidad, documentación soporte y comprobantes fiscales; vigencia de cada reforma sujeta a sus "
     "transitorios.",
     "https://www.diputados.gob.mx/LeyesBiblio/pdf/CFF.pdf"},
    {"rcff-33", "Reglamento del CFF", "Ejecutivo Federal", "Art. 33", "2014-04-02", "2014-04-03", "current",
     "Registros, catálogo, pólizas y documentación soporte.",
     "https://www.diputados.gob.mx/LeyesBiblio/regley/Reg_CFF.pdf"},
    {"lisr-14-106", "Ley del Impuesto sobre la Renta", "Congreso de la Unión", "Arts. 9, 14 y 106", "2024-04-01",
     "2024-04-01", "current",
     "Papel de trabajo provisional de régimen general PM y actividad empresarial/profesional PF; no incluye todos los "
     "ajustes, estímulos o tratamientos sectoriales.",
     "https://www.diputados.gob.mx/LeyesBiblio/pdf/LISR.pdf"},
    {"liva-1b-5", "Ley del Impuesto al Valor Agregado", "Congreso de la Unión", "Arts. 1-B y 5", "2021-11-12",
     "2022-01-01", "current",
     "IVA efectivamente cobrado/pagado y requisitos de acreditamiento que requieren confirmación.",
     "https://www.diputados.gob.mx/LeyesBiblio/pdf/LIVA.pdf"},
    {"rmf-4-2026", "Cuarta modificación RMF 2026", "SAT / DOF", "Regla 2.8.1.6", "2026-10-30", "2026-10-30", "current",
     "Conservar versión de reglas y revisar obligaciones de envío según régimen.",
     "https://www.dof.gob.mx/index.php?year=2026&month=10&day=30"},
    {"anexo24-2026", "Anexo 24 RMF 2026", "SAT / DOF", "Contabilidad en medios electrónicos", "2026-01-13",
     "2026-01-13", "current", "Catálogo, balanza, pólizas y auxiliares; no confundir con Anexo 24 de RGCE.",
     "https://www.dof.gob.mx/index.php?year=2026&month=01&day=13"},
    {"anexo8-2026", "Tarifas ISR 2026", "SAT / DOF", "Apartado B, VI; art. 106 LISR", "2025-12-28", "2026-01-01",
     "current",
     "Tarifas acumuladas enero-diciembre de actividad empresarial y profesional; no aplicar a RESICO ni a sueldos.",
     "https://www.dof.gob.mx/index.php?year=2025&month=12&day=28"},
};

// Stored as published: upper limit (empty for the open row), fixed fee, rate in percent.
struct StoredRow {
    // An empty text marks the open last row. isrTariff tests its first character and leaves upper
    // unset for that row.
    const char* upper;
    const char* fixed;
    const char* percent;
};

// Monthly rows in ascending order. For months 1 to 11, isrTariff multiplies each upper limit and
// fixed fee by the month. Each lower bound comes from the row before, so the order matters.
const StoredRow kMonthlyTariff[] = {
    {"844.59", "0", "1.92"},          {"7168.51", "16.22", "6.40"},     {"12598.02", "420.95", "10.88"},
    {"14644.64", "1011.68", "16"},    {"17533.64", "1339.14", "17.92"}, {"35362.83", "1856.84", "21.36"},
    {"55736.68", "5665.16", "23.52"}, {"106410.50", "10457.09", "30"},  {"141880.66", "25659.23", "32"},
    {"425641.99", "37009.69", "34"},  {"", "133488.54", "35"},
};

// Annual rows, used unscaled for month 12. Like the monthly table it has eleven rows, and
// isrTariff relies on that because it counts rows by the monthly table's size for both tables.
const StoredRow kAnnualTariff[] = {
    {"10135.11", "0", "1.92"},          {"86022.11", "194.59", "6.40"},      {"151176.19", "5051.37", "10.88"},
    {"175735.66", "12140.13", "16"},    {"210403.69", "16069.64", "17.92"},  {"424353.97", "22282.14", "21.36"},
    {"668840.14", "67981.92", "23.52"}, {"1276925.98", "125485.07", "30"},   {"1702567.97", "307910.81", "32"},
    {"5107703.92", "444116.23", "34"},  {"", "1601862.46", "35"},
};

// The parse result is dereferenced without a check. Callers pass only table texts and money or
// rate texts that this file formatted itself.
Decimal constant(const char* text) { return *Decimal::parse(text); }

// The grouped flag decides whether satCode appears. For example, 150.01 gets no satCode while
// 101.01 gets satCode "101.01".
Json buildChart() {
    Json chart = Json::array();
    for (const auto& account : kChart) {
        Json record = {{"code", account.code}, {"name", account.name}, {"type", account.type},
                       {"nature", account.nature}};
        if (account.grouped) record["satCode"] = account.code;
        chart.push_back(std::move(record));
    }
    return chart;
}

Json buildSources() {
    Json sources = Json::array();
    for (const auto& source : kSources) {
        sources.push_back({{"id", source.id},
                           {"title", source.title},
                           {"issuer", source.issuer},
                           {"reference", source.reference},
                           {"publication", source.publication},
                           {"effectiveFrom", source.effectiveFrom},
                           {"status", source.status},
                           {"scope", source.scope},
                           {"url", source.url}});
    }
    return sources;
}

// The sources member lists only the ids, in kSources order. ruleSources carries the full records.
Json buildRuleSet() {
    Json ids = Json::array();
    for (const auto& source : kSources) ids.push_back(source.id);
    return {{"id", kRuleSetId}, {"jurisdiction", "MX"}, {"reviewedAt", "2026-11-12"}, {"isrYear", 2026},
            {"sources", std::move(ids)}};
}

// Validated month as an integer 1..12 (NaN and fractions fail too).
int fiscalMonth(double month) {
    // NaN fails the range test because every comparison with it is false. A value such as 3.5
    // passes the range but fails the floor test, and 0 or 13 fail the range.
    if (!(month >= 1 && month <= 12) || std::floor(month) != month) throw Failure(kMonthMessage);
    return static_cast<int>(month);
}

}  // namespace

// The function-local static is built on the first call, and every later call returns the same
// object.
const Json& baseChart() {
    static const Json chart = buildChart();
    return chart;
}

const Json& ruleSet() {
    static const Json rules = buildRuleSet();
    return rules;
}

const Json& ruleSources() {
    static const Json sources = buildSources();
    return sources;
}

// Example for month 3: the first upper is 844.59 × 3 = 2533.77. The second row then gets lower
// 2533.78, fixed 16.22 × 3 = 48.66 and rate 0.064.
std::vector<TariffRow> isrTariff(double month) {
    int fiscal = fiscalMonth(month);
    const StoredRow* table = fiscal == 12 ? kAnnualTariff : kMonthlyTariff;
    // The factor is the month for 1 to 11, because the monthly limits accumulate over the months.
    // It is 1 for December, whose table is already annual.
    Decimal factor(fiscal == 12 ? 1 : fiscal);
    const Decimal cent = constant("0.01");
    const Decimal hundred(100);

    std::vector<TariffRow> rows;
    // Carries the previous row's scaled upper limit into the next row's lower bound. The open row
    // leaves it unchanged.
    Decimal previousUpper;
    for (size_t i = 0; i < std::size(kMonthlyTariff); ++i) {
        const StoredRow& stored = table[i];
        TariffRow row;
        // Each lower bound is one cent above the previous upper, so consecutive rows do not
        // overlap at whole cents.
        row.lower = moneyText(previousUpper + cent);
        if (*stored.upper) {
            previousUpper = constant(stored.upper) * factor;
            row.upper = moneyText(previousUpper);
        }
        row.fixed = moneyText(constant(stored.fixed) * factor);
        // The percent becomes a fraction, for example "6.40" / 100 giving "0.064" through toPlain.
        row.rate = (constant(stored.percent) / hundred).toPlain();
        rows.push_back(std::move(row));
    }
    return rows;
}

// Example for month 1 and base "1000": rows whose upper is below 1000 are skipped, which lands on
// the row with lower 844.60, fixed 16.22 and rate 0.064. The tax is (1000 − 844.60) × 0.064 +
// 16.22 = 26.1656, which becomes "26.17".
std::string isrForBase(const std::string& base, double month) {
    std::optional<Decimal> parsed = Decimal::parse(base);
    if (!parsed) throw Failure(kBaseMessage);
    // The base is compared and taxed at cents precision, matching the money texts of the tariff.
    Decimal value = parsed->rounded(2);
    // Validate the month even when the base needs no tariff.
    std::vector<TariffRow> tariff = isrTariff(month);
    // Zero and negative bases yield a zero money text. The month has already been validated by
    // this point.
    if (value <= Decimal()) return moneyText(Decimal());
    for (const TariffRow& row : tariff) {
        // A base equal to a row's upper limit stays in that row. The open row has no upper, so it
        // accepts any larger base.
        if (row.upper && constant(row.upper->c_str()) < value) continue;
        // Tax is the excess over the row's lower bound times the rate, plus the row's fixed fee,
        // all read back from the row's texts.
        Decimal tax = (value - constant(row.lower.c_str())) * constant(row.rate.c_str()) + constant(row.fixed.c_str());
        return moneyText(tax.rounded(2));
    }
    throw Failure(kRangeMessage);
}

// The open row's missing upper becomes JSON null.
Json toJson(const TariffRow& row) {
    return {{"lower", row.lower},
            {"upper", row.upper ? Json(*row.upper) : Json(nullptr)},
            {"fixed", row.fixed},
            {"rate", row.rate}};
}

}  // namespace cuadrix::core
