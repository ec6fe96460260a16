/*
 * Turns one chat sentence into a proposal by trying readers in a fixed order: period change,
 * inventory method, note, question about errors, simple operation, then a fallback help text. The
 * first reader that recognizes the sentence decides, so earlier readers win when a sentence fits
 * several. All patterns are written in lowercase without accents and run on foldText's output. The
 * original text is still used where the user's own words are kept: the note and the operation
 * description. Patterns are compiled once and shared; each search allocates its own match data.
 */
#include "core/clarification.h"

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

// PCRE2 requires the code unit width to be set before its header is included; 8 selects the UTF-8
// functions used below.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <utf8proc.h>

#include "core/decimal.h"
#include "core/environment.h"
#include "core/ledger.h"
#include "core/text.h"

namespace cuadrix::core {
namespace {

const char* const kAskWhat = "Escribe qué dato quieres agregar o corregir.";
const char* const kAnalyticalMessage =
    "Propongo usar método analítico. Se conservarán las operaciones y será necesario confirmar el inventario "
    "final para calcular el costo de ventas. Confirma el cambio.";
const char* const kFifoMessage =
    "Propongo inventarios perpetuos con PEPS. Se recalcularán capas, costo de ventas y reportes. Confirma el cambio.";
const char* const kAverageMessage =
    "Propongo inventarios perpetuos con promedio móvil. Se recalculará el costo después de cada entrada. "
    "Confirma el cambio.";
const char* const kPerpetualMessage =
    "Propongo usar inventarios perpetuos, conservando el método de valuación actual. Confirma el cambio.";
const char* const kNoteMessage =
    "Guardaré esta información como nota del proyecto. No modificaré asientos ni cifras hasta convertirla en "
    "datos confirmados.";
const char* const kNoErrors =
    "No encontré errores bloqueantes en los datos registrados. Revisa también advertencias, documentos pendientes "
    "y cobertura; el cuadre por sí solo no certifica el trabajo.";
const char* const kAmountUnreadable =
    "No pude confirmar el importe. Usa, por ejemplo: «Agrega gasto por $1,000 sin IVA pagado por banco».";
const char* const kRateMissing =
    "Indica la tasa de IVA o escribe «sin IVA». Ejemplo: «Agrega gasto por $1,000 más IVA 16% pagado por banco». "
    "No asumiré una tasa por tu ubicación.";
const char* const kGoods =
    "La operación incluye mercancías. Usa el formulario de operación para confirmar producto, cantidad, base sin "
    "IVA y forma de pago; así puedo calcular el inventario sin inventar datos.";
const char* const kRateInvalid =
    "La tasa de IVA no es válida. Captura un porcentaje entre 0 y 100 y revisa el tratamiento que corresponda.";
const char* const kFallback =
    "Puedo ayudarte gratis a cambiar el periodo o método, guardar una nota y proponer un gasto, venta de servicio "
    "o aportación con importe e IVA explícitos. Para mercancías, cobros o pagos usa el formulario y relaciona la "
    "operación original. También puedes adjuntar el documento y confirmar sus datos.";

// A compiled PCRE2 pattern. Compiled with PCRE2_UTF but not PCRE2_UCP, so \b, \d and \s stay ASCII.
class Pattern {
public:
    // A pattern that does not compile is a programming error; since all patterns live in Patterns,
    // it surfaces on the first call to patterns().
    explicit Pattern(std::string_view source) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), PCRE2_UTF, &error,
                              &offset, nullptr);
        if (code_ == nullptr) throw std::logic_error("invalid pattern: " + std::string(source));
    }
    ~Pattern() { pcre2_code_free(code_); }
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // The groups of the first match (0 is the whole match; an unset group is empty), or nothing.
    // Match data is per call so that one compiled pattern serves every thread.
    std::optional<std::vector<std::string_view>> find(std::string_view subject) const {
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
            pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
        if (!data) throw std::bad_alloc();
        int count = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                                data.get(), nullptr);
        // Errors (a match limit reached on pathological text) read as "not found": the user is asked again.
        if (count <= 0) return std::nullopt;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        std::vector<std::string_view> groups;
        for (int i = 0; i < count; ++i) {
            PCRE2_SIZE begin = ovector[2 * i], end = ovector[2 * i + 1];
            // An unset group and a group that matched nothing both come back as an empty view. The
            // vector only reaches the highest group that was set.
            groups.push_back(begin == PCRE2_UNSET ? std::string_view() : subject.substr(begin, end - begin));
        }
        return groups;
    }
    bool foundIn(std::string_view subject) const { return find(subject).has_value(); }

private:
    pcre2_code* code_ = nullptr;
};

// Possessive quantifiers (*+, ++) stand where what follows can never start with what was taken
// (a blank before a letter or digit, a digit before a point or %): the same matches, without
// backtracking over long runs of blanks or digits.
struct Patterns {
    // "marzo de 2024" and "marzo 2024" both give the groups "marzo" and "2024"; "setiembre" is
    // accepted as well.
    Pattern monthYear{
        R"(\b(enero|febrero|marzo|abril|mayo|junio|julio|agosto|septiembre|setiembre|octubre|noviembre|diciembre))"
        R"(\s++(?:de\s++)?(20\d{2})\b)"};
    // "2024-3" and "2024/03" both give month 3; the month alternatives keep it between 1 and 12.
    Pattern yearMonth{R"(\b(20\d{2})[-/](0?[1-9]|1[0-2])\b)"};
    Pattern analytical{R"(\banalitic[oa]\b)"};
    Pattern fifo{R"(\b(?:peps|fifo)\b)"};
    Pattern average{R"(\b(?:promedio|promediado)\b)"};
    Pattern perpetual{R"(\bperpetu[oa]s?\b)"};
    // Anchored at the start: "nota: pagar renta" is a note, "la nota: ..." is not.
    Pattern note{R"(^(?:nota|instruccion|aclaracion)\s*+:)"};
    Pattern errorsQuestion{R"(\b(?:error|errores|revisa|revisar|problema|explica|por que)\b)"};
    Pattern expense{R"(\b(?:gasto|renta|honorarios|servicio pagado)\b)"};
    Pattern sale{R"(\b(?:venta|servicio cobrado)\b)"};
    Pattern contribution{R"(\b(?:aportacion|aporte|capital)\b)"};
    // Digits after "$", "por" or "de", with points and commas anywhere in the run: "gasto por
    // $1,000" captures "1,000".
    Pattern amount{R"((?:\$\s*+|\b(?:por|de)\s++)(\d[\d.,]*+))"};
    // Group 1 takes the form with IVA first ("iva 16%", "iva incluido al 16 %"), group 2 the form
    // with the percentage first ("16% de iva").
    Pattern rate{R"((?:iva\s*+(?:incluido\s*+)?(?:al|del|de)?\s*+(\d++(?:[.,]\d++)?+)\s*+%)"
                 R"(|\b(\d++(?:[.,]\d++)?+)\s*+%\s*+(?:de\s*+)?iva))"};
    Pattern zeroRate{R"(\bsin iva\b|\btasa (?:0|cero)\b)"};
    Pattern goods{R"(\b(?:unidades|piezas|kilos)|\bkg\b)"};
    Pattern vatIncluded{R"(\b(?:incluido|incluye|con iva incluido)\b)"};
    Pattern credit{R"(\bcredito\b)"};
    Pattern cash{R"(\befectivo|\bcaja\b)"};
};

// A function-local static: compiled once, on first use, with thread-safe initialization.
const Patterns& patterns() {
    static const Patterns all;
    return all;
}

Json proposal(const char* kind, const std::string& message) {
    Json result = Json::object();
    result["kind"] = kind;
    result["message"] = message;
    return result;
}

Json clarification(const std::string& message) { return proposal("clarification", message); }

int monthNumber(std::string_view name) {
    static const std::array<std::string_view, 12> names = {"enero", "febrero", "marzo", "abril", "mayo", "junio",
                                                           "julio", "agosto", "septiembre", "octubre",
                                                           "noviembre", "diciembre"};
    if (name == "setiembre") return 9;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i) + 1;
    // Only reached with an unlisted name, which monthYear cannot capture.
    return 0;
}

std::optional<Json> periodProposal(const Json& project, std::string_view folded) {
    std::string year;
    int month = 0;
    if (auto named = patterns().monthYear.find(folded)) {
        month = monthNumber((*named)[1]);
        year = (*named)[2];
    } else if (auto numeric = patterns().yearMonth.find(folded)) {
        year = (*numeric)[1];
        // stoi cannot fail here: the pattern has already limited the text to 1 through 12.
        month = std::stoi(std::string((*numeric)[2]));
    } else {
        return std::nullopt;
    }
    char monthText[3];
    // Month 3 becomes "03", so the period reads like "2024-03".
    std::snprintf(monthText, sizeof monthText, "%02d", month);
    std::string period = year + "-" + monthText;
    Json result = proposal("period", "Propongo cambiar el periodo de " + textOf(project, "period") + " a " + period +
                                         ". Las fechas de documentos y operaciones se conservarán; señalaré las que "
                                         "queden fuera. Confirma antes de aplicar.");
    result["patch"] = Json{{"period", period}};
    return result;
}

std::optional<Json> methodProposal(std::string_view folded) {
    const Patterns& p = patterns();
    const char* message = nullptr;
    Json patch = Json::object();
    // The order settles sentences naming several methods: analytical beats FIFO, FIFO beats
    // average, and any of these beats a bare "perpetuo".
    if (p.analytical.foundIn(folded)) {
        message = kAnalyticalMessage;
        patch["inventorySystem"] = "analytical";
    } else if (p.fifo.foundIn(folded)) {
        message = kFifoMessage;
        patch["inventorySystem"] = "perpetual";
        patch["valuation"] = "fifo";
    } else if (p.average.foundIn(folded)) {
        message = kAverageMessage;
        patch["inventorySystem"] = "perpetual";
        patch["valuation"] = "average";
    } else if (p.perpetual.foundIn(folded)) {
        message = kPerpetualMessage;
        patch["inventorySystem"] = "perpetual";
    } else {
        return std::nullopt;
    }
    Json result = proposal("method", message);
    result["patch"] = std::move(patch);
    return result;
}

// The original text after its first colon, blanks after the colon removed. The colon is looked
// up in the original because folding moves byte offsets; folding never adds or removes a colon.
std::string noteText(const std::string& original) {
    size_t colon = original.find(':');
    std::string rest = original.substr(colon == std::string::npos ? original.size() : colon + 1);
    // trimText with a sentinel strips only the leading blanks, with the same notion of blank.
    std::string trimmed = trimText(rest + "x");
    trimmed.pop_back();
    return trimmed;
}

std::optional<Json> noteProposal(std::string_view folded, const std::string& original) {
    if (!patterns().note.foundIn(folded)) return std::nullopt;
    Json result = proposal("note", kNoteMessage);
    result["note"] = noteText(original);
    return result;
}

std::optional<Json> errorsAnswer(const Json& project, std::string_view folded) {
    if (!patterns().errorsQuestion.foundIn(folded)) return std::nullopt;
    // The whole ledger is built just to answer. At most three error issues are listed, in ledger
    // order, separated by blank lines; warnings are skipped.
    LedgerResult ledger = buildLedger(project);
    std::string message;
    int listed = 0;
    for (const Issue& issue : ledger.issues) {
        if (issue.severity != "error") continue;
        if (listed == 3) break;
        if (listed++ > 0) message += "\n\n";
        message += issue.title + ": " + issue.detail + " " + issue.suggestion;
    }
    return clarification(listed == 0 ? kNoErrors : message);
}

struct OperationKind {
    const char* type;
    const char* label;
};

std::optional<OperationKind> operationKind(std::string_view folded) {
    const Patterns& p = patterns();
    // First match wins: "servicio pagado" is an expense and "servicio cobrado" a sale.
    if (p.expense.foundIn(folded)) return OperationKind{"expense", "un gasto"};
    if (p.sale.foundIn(folded)) return OperationKind{"sale", "una venta/servicio"};
    if (p.contribution.foundIn(folded)) return OperationKind{"contribution", "una aportación"};
    return std::nullopt;
}

std::optional<Json> operationProposal(const Json& project, std::string_view folded, const std::string& original) {
    const Patterns& p = patterns();
    std::optional<OperationKind> kind = operationKind(folded);
    if (!kind) return std::nullopt;
    auto number = p.amount.find(folded);
    // With no amount the sentence falls through to the fallback help rather than a clarification.
    if (!number) return std::nullopt;
    std::optional<std::string> amount = readAmount((*number)[1]);
    if (!amount) return clarification(kAmountUnreadable);

    bool contribution = std::string_view(kind->type) == "contribution";
    // Contributions always carry a zero rate, whatever percentage the sentence states.
    bool zeroRate = contribution || p.zeroRate.foundIn(folded);
    auto percentage = p.rate.find(folded);
    // A missing rate is asked for before goods are checked, so a goods sentence without a rate
    // gets kRateMissing.
    if (!zeroRate && !percentage) return clarification(kRateMissing);
    if (p.goods.foundIn(folded)) return clarification(kGoods);

    Decimal rate;
    if (!zeroRate) {
        // Group 1 or group 2 holds the digits, depending on which form matched; a decimal comma
        // becomes a point, so "16,5" reads as 16.5.
        std::string digits((*percentage)[1].empty() ? (*percentage)[2] : (*percentage)[1]);
        for (char& c : digits)
            if (c == ',') c = '.';
        // Digits that do not read (beyond the decimal range) are far above 100%.
        std::optional<Decimal> percent = Decimal::parse(digits);
        if (!percent) return clarification(kRateInvalid);
        // 16 becomes 0.16. Zero is accepted, and anything above 100% is refused.
        rate = *percent / Decimal(100);
        if (rate > Decimal(1)) return clarification(kRateInvalid);
    }
    std::string base = *amount;
    // An amount with VAT included is split back to its base: 1160 at 16% gives 1160 / 1.16 =
    // 1000.00.
    if (p.vatIncluded.foundIn(folded)) base = (*Decimal::parse(*amount) / (Decimal(1) + rate)).toFixed(2);

    const char* method = "bank";
    const char* methodLabel = "banco";
    // Bank is the default; credit is checked before cash, so a sentence naming both is taken as
    // credit.
    if (p.credit.foundIn(folded)) {
        method = "credit";
        methodLabel = "crédito";
    } else if (p.cash.foundIn(folded)) {
        method = "cash";
        methodLabel = "efectivo";
    }

    // Operations proposed from chat are dated on the first day of the project period, such as
    // "2024-03-01".
    std::string date = textOf(project, "period") + "-01";
    Json operation = Json::object();
    operation["id"] = newId();
    operation["date"] = date;
    operation["type"] = kind->type;
    operation["description"] = trimText(original);
    operation["amount"] = base;
    operation["vatRate"] = rate.toPlain();
    operation["paymentMethod"] = method;
    operation["sourceIds"] = Json::array();
    operation["confirmed"] = true;
    // Only expenses get an account code, the fixed 601.01.
    if (std::string_view(kind->type) == "expense") operation["accountCode"] = "601.01";

    // The rate is shown back as a percentage: 0.16 times 100.
    Json result = proposal("operation", std::string("Propongo registrar ") + kind->label + " con base sin IVA $" +
                                            base + ", IVA " + (rate * Decimal(100)).toPlain() + "%, fecha " + date +
                                            " y medio " + methodLabel +
                                            ". Confirma o completa los datos en Operaciones. La deducibilidad "
                                            "fiscal sigue pendiente.");
    result["operation"] = std::move(operation);
    return result;
}


std::string withoutChar(const std::string& text, char removed) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != removed) out.push_back(c);
    return out;
}

void firstCommaToPoint(std::string& text) {
    size_t comma = text.find(',');
    if (comma != std::string::npos) text[comma] = '.';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "1000,5" and "1000,50": a comma followed by one or two digits at the very end.
bool endsInDecimalComma(const std::string& text) {
    // "1,23" also counts as a decimal comma, and so does "1,5"; "1,234" does not.
    size_t n = text.size();
    if (n >= 2 && text[n - 2] == ',' && isDigit(text[n - 1])) return true;
    return n >= 3 && text[n - 3] == ',' && isDigit(text[n - 2]) && isDigit(text[n - 1]);
}

}  // namespace

std::optional<std::string> readAmount(std::string_view text) {
    std::string number = withoutBlanks(text);
    // When both separators appear, the later one is the decimal mark: "1,234.56" drops its commas
    // to give "1234.56", and "1.234,56" drops its points to give "1234,56", then "1234.56".
    size_t lastComma = number.rfind(','), lastPoint = number.rfind('.');
    if (lastComma != std::string::npos && lastPoint != std::string::npos) {
        if (lastPoint > lastComma) {
            number = withoutChar(number, ',');
        } else {
            number = withoutChar(number, '.');
            firstCommaToPoint(number);
        }
    } else if (lastComma != std::string::npos) {
        if (endsInDecimalComma(number))
            firstCommaToPoint(number);
        else
            number = withoutChar(number, ',');
    }
    std::optional<Decimal> value = Decimal::parse(number);
    // Unreadable, zero and negative values all give nullopt; the rest are fixed at two decimals,
    // so "1000.5" gives "1000.50".
    if (!value || !(*value > Decimal(0))) return std::nullopt;
    return value->toFixed(2);
}

Json interpretClarification(const Json& project, const std::string& text) {
    std::string folded = foldText(text);
    if (folded.empty()) return clarification(kAskWhat);
    // The order is significant: a sentence with a period and an amount is read as a period change.
    if (auto answer = periodProposal(project, folded)) return *answer;
    if (auto answer = methodProposal(folded)) return *answer;
    if (auto answer = noteProposal(folded, text)) return *answer;
    if (auto answer = errorsAnswer(project, folded)) return *answer;
    if (auto answer = operationProposal(project, folded, text)) return *answer;
    return clarification(kFallback);
}

}  // namespace cuadrix::core
