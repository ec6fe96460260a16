/*
 * Reviews or repairs a practice workbook given as bytes and reports findings as JSON.
 * reviewPractice runs a ReviewRun: one audit, then automatic repairs, answered broken references,
 * link insertions and year answers applied to a working package, each edit recorded as a change.
 * The workbook is audited again only when there are changes, and the run then derives the pending
 * findings and questions, appends review rows and serializes the package. repairWorkbook is a
 * shorter path that applies each repairable finding's replacement and adds a review sheet. Both
 * results share commonJson for their data, before, after, changes and pending members.
 */
#include "practice/review_run.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/base64.h"
#include "core/failure.h"
#include "core/text.h"
#include "practice/formula_scan.h"
#include "practice/link_proposals.h"
#include "practice/review_sheet.h"
#include "practice/xml_text.h"

namespace cuadrix::practice {

namespace {

using core::Json;

// Rows 1 to 8 form the header area, used by isHeaderCell and by the year rewriting.
constexpr int headerRows = 8;
constexpr const char* userSourceDescription = "Fuente indicada por el usuario.";
// Added to a question whose id already has an answer and is still pending.
constexpr const char* retrySentence = " La respuesta anterior no identifica una referencia válida o produciría un ciclo.";
constexpr const char* referencePlaceholder = "Diario!D8 o 'Balanza de comprobación'!D6:D10";
constexpr const char* periodExplanation =
    "Indica el año correcto. Solo se actualizarán encabezados con mes y año en las primeras ocho filas; las fechas "
    "de las operaciones se conservan.";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

struct PcreCode {
    pcre2_code* code = nullptr;
    explicit PcreCode(pcre2_code* compiled) : code(compiled) {}
    PcreCode(const PcreCode&) = delete;
    PcreCode& operator=(const PcreCode&) = delete;
    ~PcreCode() { pcre2_code_free(code); }
};

// A month name followed by a year 20NN, as the audit finds period conflicts.
bool mentionsMonthAndYear(const std::string& text) {
    // Compiled once, on the first call, through the function-local static.
    static const PcreCode pattern{[] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        const char* source =
            R"(\b(enero|febrero|marzo|abril|mayo|junio|julio|agosto|septiembre|octubre|noviembre|diciembre)\s+(?:de(?:l)?\s+)?(20\d{2})\b)";
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED,
                             PCRE2_CASELESS | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    }()};
    // Match data is created for each call, so nothing per match is shared between calls.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(pattern.code, nullptr), pcre2_match_data_free);
    return pcre2_match(pattern.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(),
                       nullptr) > 0;
}

// Every whole-word year 20NN in the text becomes `year`.
std::string replaceYears(const std::string& text, const std::string& year) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Four characters "20", digit, digit, with no letter, digit or underscore on either side.
        // With year "2025", "Enero 2024" becomes "Enero 2025", while "A2024", "20245" and "1999"
        // stay.
        const bool candidate = i + 4 <= text.size() && text[i] == '2' && text[i + 1] == '0' && isDigit(text[i + 2]) &&
                               isDigit(text[i + 3]) && (i == 0 || !isWordChar(text[i - 1])) &&
                               (i + 4 == text.size() || !isWordChar(text[i + 4]));
        if (candidate) {
            out += year;
            i += 4;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::optional<std::string> yearAnswer(const Answers& answers, const std::string& id) {
    const auto answer = answers.find(id);
    if (answer == answers.end()) return std::nullopt;
    const std::string year = core::trimText(answer->second);
    // The trimmed answer must be exactly four digits in 1900–2099, so " 2025 " gives "2025" and
    // "25" or "1850" give nothing.
    if (year.size() != 4 || !std::all_of(year.begin(), year.end(), isDigit)) return std::nullopt;
    const int value = std::stoi(year);
    if (value < 1900 || value > 2099) return std::nullopt;
    return year;
}

// The cell's element becomes an inline string holding `text`; its other attributes stay.
void writeInlineString(PracticeSheet& sheet, const std::string& address, const std::string& text) {
    std::size_t p = 0;
    // Only the first c element whose decoded r equals the address is rewritten; if its closing tag
    // is missing, neither the XML nor the cell map changes.
    while (auto tag = nextTagNamed(sheet.xml, p, "c", false)) {
        p = tag->end;
        const auto r = tagAttribute(sheet.xml, *tag, "r");
        if (!r || decodeXml(*r) != address) continue;
        std::size_t end = tag->end;
        if (!tag->selfClosing) {
            const auto close = nextTagNamed(sheet.xml, tag->end, tag->name, true);
            if (!close) return;
            end = close->end;
        }
        const std::string_view qualified = qualifiedName(sheet.xml, *tag);
        const std::size_t colon = qualified.find(':');
        // Keeps a namespace prefix such as "x:" so the added is and t elements use the same one.
        const std::string prefix = colon == std::string_view::npos ? "" : std::string(qualified.substr(0, colon + 1));
        // The old t attribute is dropped, then "/>" or ">" and trailing whitespace, before
        // t="inlineStr" and the new content are added. For example, <c r="A1" s="3"
        // t="s"><v>4</v></c> becomes <c r="A1" s="3" t="inlineStr"><is><t
        // xml:space="preserve">text</t></is></c>, and the old children are discarded.
        std::string open = withoutAttribute(std::string_view(sheet.xml).substr(tag->start, tag->end - tag->start), "t");
        if (tag->selfClosing) open.erase(open.rfind('/'));
        else open.pop_back();
        while (!open.empty() && (open.back() == ' ' || open.back() == '\t' || open.back() == '\n' || open.back() == '\r'))
            open.pop_back();
        const std::string element = open + " t=\"inlineStr\"><" + prefix + "is><" + prefix +
                                    "t xml:space=\"preserve\">" + escapeXml(text) + "</" + prefix + "t></" + prefix +
                                    "is></" + prefix + "c>";
        sheet.xml.replace(tag->start, end - tag->start, element);
        // The cell map is updated too, so later lookups in this run see the new text.
        sheet.cells.put({address, text, std::nullopt, "inlineStr"});
        return;
    }
}

// The needle must be in upper case, since only ASCII letters of the text are raised; matches may
// overlap.
std::size_t countNoCase(const std::string& text, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < needle.size() && same; ++k) {
            char c = text[i + k];
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            same = c == needle[k];
        }
        if (same) ++count;
    }
    return count;
}

// First sheet whose name matches exactly, case included, or null.
PracticeSheet* exactSheet(WorkbookPackage& package, const std::string& name) {
    for (auto& sheet : package.sheets)
        if (sheet.name == name) return &sheet;
    return nullptr;
}

// Drops findings of severity "info"; the rest keep their order.
std::vector<WorkbookFinding> withoutInfo(const std::vector<WorkbookFinding>& findings) {
    std::vector<WorkbookFinding> out;
    for (const auto& f : findings)
        if (f.severity != "info") out.push_back(f);
    return out;
}

std::vector<WorkbookFinding> proposalFindings(const std::vector<LinkProposal>& proposals) {
    std::vector<WorkbookFinding> out;
    out.reserve(proposals.size());
    for (const auto& p : proposals) out.push_back(proposalToFinding(p));
    return out;
}

// One review run over its working copy; each step appends to the changes in order.
class ReviewRun {
public:
    // filename_ and answers_ are references, so the caller's objects must outlive the run;
    // reviewPractice uses it only as a temporary. A read failure of the bytes is thrown from here.
    ReviewRun(std::string_view bytes, const std::string& filename, const Answers& answers)
        : package_(readWorkbookPackage(bytes)), filename_(filename), answers_(answers) {}

    ReviewResult run() {
        const WorkbookAudit audit = analyzeWorkbook(package_, filename_);
        // Computed before any edit, so a proposalsAt_ of zero matches the empty change list.
        proposals_ = proposeLinks(package_);
        proposalsAt_ = 0;
        result_.before = mergeFindings(audit, proposalFindings(proposals_));
        // Edits follow a fixed order: automatic repairs, answered references, link insertions,
        // then year answers.
        append(applyAutomaticRepairs(package_, result_.before.findings));
        AnswerRepairs answered = repairBrokenReferences(package_, result_.before.findings, answers_);
        append(std::move(answered.changes));
        for (auto& c : answered.connections) result_.connections.push_back(std::move(c));
        insertLinks();
        // Found after the links are inserted and before the year answers, which need them for
        // isHeaderCell.
        blocks_ = findJournalBlocks(package_);
        applyYearAnswers();
        // Every edit of the copy is recorded as a change, so without one the workbook is the
        // one audited before and the audit stands.
        result_.after = mergeFindings(result_.changes.empty() ? audit : analyzeWorkbook(package_, filename_),
                                      proposalFindings(currentProposals()));
        // Pending findings come from the last audit, without info.
        result_.pending = withoutInfo(result_.after.findings);
        askQuestions();
        writeReviewSheet();
        // Serialized last, so the review sheet is part of the returned data.
        result_.data = finishPackage(package_);
        return std::move(result_);
    }

private:
    void append(std::vector<WorkbookFinding> changes) {
        for (auto& c : changes) result_.changes.push_back(std::move(c));
    }

    // A range answer is summed; a single cell is linked as it is.
    static std::string answerFormula(const std::string& reference) {
        // The colon is searched only after the last '!', so a colon in the sheet name does not
        // count. "'Balanza'!D6:D10" becomes "SUM('Balanza'!D6:D10)", and "Diario!D8" stays as it
        // is.
        const std::size_t bang = reference.rfind('!');
        const bool range = reference.find(':', bang == std::string::npos ? 0 : bang) != std::string::npos;
        return range ? "SUM(" + reference + ")" : reference;
    }

    // Link proposals on the workbook as it stands, computed again only after it changed.
    const std::vector<LinkProposal>& currentProposals() {
        // The number of changes is the cache key: any recorded change makes the proposals stale.
        if (proposalsAt_ != result_.changes.size()) {
            proposals_ = proposeLinks(package_);
            proposalsAt_ = result_.changes.size();
        }
        return proposals_;
    }

    void insertLinks() {
        const std::vector<LinkProposal> proposals = currentProposals();
        for (const LinkProposal& proposal : proposals) {
            // Proposals without an address are skipped, and a proposal is written only into an
            // existing sheet's empty cell, so no content is overwritten.
            if (proposal.address.empty()) continue;
            PracticeSheet* sheet = exactSheet(package_, proposal.sheet);
            if (!sheet || !isEmptyCell(sheet->cells.find(proposal.address))) continue;
            WorkbookFinding f = proposalToFinding(proposal);
            const std::string target = cellKey(sheet->name, proposal.address);
            std::optional<std::string> formula = proposal.formula;
            std::optional<std::string> answer;
            // A typed answer replaces the proposal's formula only if validateUserReference accepts
            // it for this target; otherwise the proposal's own formula is used.
            if (const auto typed = answers_.find(f.id); typed != answers_.end()) {
                if (auto reference = validateUserReference(typed->second, package_, target)) {
                    formula = answerFormula(*reference);
                    answer = core::trimText(typed->second);
                }
            }
            // The chosen formula must still pass isSafeFormula for this sheet and cell before it
            // is written.
            if (!formula || !isSafeFormula(package_, sheet->name, proposal.address, *formula)) continue;
            writeFormulaCell(*sheet, proposal.address, *formula);
            f.repairable = true;
            f.replacement = *formula;
            result_.changes.push_back(std::move(f));
            // Records where the linked value comes from: the student's trimmed text, or the
            // proposal's source.
            if (answer) result_.connections.push_back({*answer, target, userSourceDescription});
            else result_.connections.push_back({proposal.source.value_or(""), target, proposal.message});
        }
    }

    void applyYearAnswers() {
        // Driven by the findings before any edit; only period conflicts with a valid year answer
        // act.
        for (const WorkbookFinding& f : result_.before.findings) {
            if (f.code != finding::PERIOD_CONFLICT) continue;
            const auto year = yearAnswer(answers_, f.id);
            if (!year) continue;
            for (auto& sheet : package_.sheets) {
                // The review sheet is never rewritten.
                if (sheet.name == reviewSheetName) continue;
                // Addresses first: rewriting a cell replaces its record in the map.
                std::vector<std::string> addresses;
                for (std::size_t position : sheet.cells.inside(1, 1, maxColumn, headerRows))
                    addresses.push_back(sheet.cells[position].address);
                for (const std::string& address : addresses) {
                    const CellRecord* cell = sheet.cells.find(address);
                    // Only header cells that mention a month and a year are rewritten; a cell
                    // already holding the year gives the same text and is skipped below.
                    if (!cell || !isHeaderCell(sheet, *cell, blocks_) || !mentionsMonthAndYear(cell->value)) continue;
                    const std::string before = cell->value;
                    const std::string after = replaceYears(before, *year);
                    if (after == before) continue;
                    writeInlineString(sheet, address, after);
                    WorkbookFinding change = f;
                    // Each rewritten cell gets its own change id, for example "p1:Diario:B2" for
                    // finding "p1" on sheet Diario, cell B2.
                    change.id = f.id + ":" + sheet.name + ":" + address;
                    change.sheet = sheet.name;
                    change.cell = address;
                    change.original = before;
                    change.replacement = after;
                    change.repairable = true;
                    result_.changes.push_back(std::move(change));
                }
            }
        }
    }

    void askQuestions() {
        for (const WorkbookFinding& f : result_.pending) {
            // A broken reference is asked about only when its original formula holds exactly one
            // #REF! in any case; a missing link is always asked about.
            const bool reference = (f.code == finding::BROKEN_REFERENCE && countNoCase(f.original.value_or(""), "#REF!") == 1) ||
                                   f.code == finding::STUDENT_MISSING_LINK;
            if (reference) {
                std::string explanation = f.title + " " + f.suggestion;
                if (answers_.contains(f.id)) explanation += retrySentence;
                result_.questions.push_back(
                    {f.id, "¿Cuál es la fuente de " + f.sheet + "!" + f.cell + "?", explanation, referencePlaceholder});
            } else if (f.code == finding::PERIOD_CONFLICT) {
                // A period conflict is asked about only while its cell still exists and still
                // counts as a header cell.
                PracticeSheet* sheet = exactSheet(package_, f.sheet);
                const CellRecord* cell = sheet ? sheet->cells.find(f.cell) : nullptr;
                if (!cell || !isHeaderCell(*sheet, *cell, blocks_)) continue;
                result_.questions.push_back(
                    {f.id, "Confirma el ejercicio del encabezado " + f.sheet + "!" + f.cell, periodExplanation, "2026"});
            }
        }
    }

    // A run without changes leaves an existing review sheet as it was.
    void writeReviewSheet() {
        if (result_.changes.empty() && findReviewSheet(package_)) return;
        // Otherwise the changes and pending findings are appended as rows of the review sheet.
        appendReviewRows(package_, reviewRunRows(result_.changes, result_.pending));
    }

    WorkbookPackage package_;
    const std::string& filename_;
    const Answers& answers_;
    std::vector<JournalBlock> blocks_;
    std::vector<LinkProposal> proposals_;
    std::size_t proposalsAt_ = 0;  // count of changes when proposals_ was computed
    ReviewResult result_;
};

Json findingsJson(const std::vector<WorkbookFinding>& findings) {
    Json out = Json::array();
    for (const auto& f : findings) out.push_back(toJson(f));
    return out;
}


}  // namespace

// A header cell has no formula, lies in rows 1–8 above every journal block on its sheet, and
// shares its row with no amount cell. For example, B3 fails when a block on the same sheet starts
// at row 2, and passes when the block starts at row 5.
bool isHeaderCell(const PracticeSheet& sheet, const CellRecord& cell, const std::vector<JournalBlock>& blocks) {
    if (cell.formula) return false;
    const auto [column, row] = parseAddress(cell.address);
    if (column == 0 || row < 1 || row > headerRows) return false;
    for (const JournalBlock& block : blocks)
        if (block.sheet == sheet.name && block.start <= row) return false;
    for (std::size_t position : sheet.cells.inside(1, row, maxColumn, row)) {
        const CellRecord& other = sheet.cells[position];
        if (other.address != cell.address && isAmountCell(&other)) return false;
    }
    return true;
}

ReviewResult reviewPractice(std::string_view bytes, const std::string& filename, const Answers& answers) {
    return ReviewRun(bytes, filename, answers).run();
}

// Applies each repairable finding that has a replacement to its exactly named sheet. A localized
// formula is converted from the cell's current formula when there is one, and the workbook is
// always audited again.
RepairResult repairWorkbook(std::string_view bytes, const std::string& filename) {
    WorkbookPackage package = readWorkbookPackage(bytes);
    RepairResult result;
    result.before = analyzeWorkbook(package, filename);
    for (const WorkbookFinding& f : result.before.findings) {
        if (!f.repairable || !f.replacement) continue;
        PracticeSheet* sheet = exactSheet(package, f.sheet);
        if (!sheet) continue;
        std::string formula = *f.replacement;
        if (f.code == finding::LOCALIZED_FORMULA) {
            const CellRecord* cell = sheet->cells.find(f.cell);
            // The change records the formula actually written, which may differ from the finding's
            // replacement.
            formula = localizeToStandard(cell && cell->formula ? *cell->formula : formula);
        }
        setCellFormula(*sheet, f.cell, formula);
        WorkbookFinding change = f;
        change.replacement = formula;
        result.changes.push_back(std::move(change));
    }
    result.after = analyzeWorkbook(package, filename);
    result.pending = withoutInfo(result.after.findings);
    addReviewSheet(package, repairRows(result.changes, result.pending));
    result.data = finishPackage(package);
    return result;
}

Json toJson(const ReviewQuestion& q) {
    return {{"id", q.id}, {"title", q.title}, {"explanation", q.explanation}, {"placeholder", q.placeholder}};
}

namespace {

// The members a review and a repair share, in their order.
template <typename Result>
Json commonJson(const Result& result, bool withData) {
    Json json = Json::object();
    if (withData) json["data"] = core::toBase64(result.data);
    json["before"] = toJson(result.before);
    json["after"] = toJson(result.after);
    json["changes"] = findingsJson(result.changes);
    json["pending"] = findingsJson(result.pending);
    return json;
}

}  // namespace

// Adds connections and questions always, context only when set, and appliedContextIds always.
Json toJson(const ReviewResult& result, bool withData) {
    Json json = commonJson(result, withData);
    Json connections = Json::array();
    for (const auto& c : result.connections) connections.push_back(toJson(c));
    json["connections"] = std::move(connections);
    Json questions = Json::array();
    for (const auto& q : result.questions) questions.push_back(toJson(q));
    json["questions"] = std::move(questions);
    if (result.context) json["context"] = *result.context;
    json["appliedContextIds"] = result.appliedContextIds;
    return json;
}

Json toJson(const RepairResult& result, bool withData) { return commonJson(result, withData); }


}  // namespace cuadrix::practice
