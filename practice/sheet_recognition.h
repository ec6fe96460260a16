#pragma once
// Recognition of the usual sheets of a classroom practice (journal, ledger, trial balance,
// statements) by their names and header labels, and the tables found on them.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "practice/workbook_package.h"

namespace cuadrix::practice {

// Folded, diacritics removed, every run of non-letters/non-digits one space, trimmed.
std::string normalizeLabel(std::string_view text);

// A missing cell counts as empty; text predicates normalise their argument themselves.
bool isEmptyCell(const CellRecord* cell);
bool isAmountCell(const CellRecord* cell);
bool isTotalLabel(std::string_view text);
bool isAccountHeader(std::string_view text);
bool isCodeHeader(std::string_view text);

enum class Side { none, debit, credit };
Side sideOfHeader(std::string_view text);

struct SheetKinds {
    bool journal = false;
    bool trialBalance = false;
    bool ledger = false;
    bool statement = false;
};
SheetKinds sheetKinds(std::string_view sheetName);

struct JournalBlock {
    std::string sheet;
    int row = 0;  // header row
    int start = 0;
    int end = 0;
    int account = 0;
    int debit = 0;
    int credit = 0;
    std::optional<int> code;
    std::optional<int> partial;
};

struct PartialAmount {
    std::string address;
    Side side = Side::none;
};

struct JournalLine {
    JournalBlock journal;
    int row = 0;
    std::string account;              // address of the account-name cell
    std::optional<std::string> code;  // address of the code cell
    std::optional<PartialAmount> partial;
    bool unresolved = false;
};

struct AccountBlock {
    std::string sheet;
    bool trialBalance = false;
    int row = 0;
    int start = 0;
    int end = 0;
    int account = 0;
    std::optional<int> code;
    std::optional<int> openingDebit;
    std::optional<int> openingCredit;
    std::optional<int> movementDebit;
    std::optional<int> movementCredit;
    std::optional<int> balanceDebit;
    std::optional<int> balanceCredit;
    bool adjustmentScope = false;
    bool ambiguous = false;
};

// Cells of each row, in column order.
using SheetRows = std::map<int, std::vector<const CellRecord*>>;
SheetRows indexRows(const PracticeSheet& sheet);

// Last row of a table whose header is on `headerRow`, judged by its account column.
int blockEnd(const PracticeSheet& sheet, int headerRow, int accountColumn);

std::vector<JournalBlock> findJournalBlocks(const WorkbookPackage& package);
std::vector<JournalLine> findJournalLines(const WorkbookPackage& package, const std::vector<JournalBlock>& blocks);
std::vector<AccountBlock> findAccountBlocks(const WorkbookPackage& package);

// Same-sheet walks with their own stack and a limit of cells.
bool dependsOn(const WorkbookPackage& package, const PracticeSheet& sheet, std::string_view from, std::string_view to);
// How many times `to` is added into `from` through plain sums; nothing when not a plain sum.
std::optional<long long> sumCoefficient(const WorkbookPackage& package, const PracticeSheet& sheet,
                                        std::string_view from, std::string_view to);

std::string quoteSheetName(std::string_view name);
// A SUMIF criterion matched literally, quotes included.
std::string escapeCriterion(std::string_view text);

struct AccountSum {
    std::string formula;
    std::string source;
};
std::optional<AccountSum> buildAccountSumFormula(const WorkbookPackage& package, const std::vector<JournalLine>& lines,
                                                 std::string_view account, Side side,
                                                 const std::optional<std::string>& code = std::nullopt);

// The stored and normalised texts of each line's account and code cells, read once for the many
// account sums built over the same lines.
struct JournalLineText {
    std::string account;
    std::string code;  // empty when the line has no code cell
    std::string normalizedAccount;
    std::string normalizedCode;
};
std::vector<JournalLineText> journalLineTexts(const WorkbookPackage& package, const std::vector<JournalLine>& lines);
// The same sum, with `texts` read from `lines` by journalLineTexts on the package as it is.
std::optional<AccountSum> buildAccountSumFormula(const WorkbookPackage& package, const std::vector<JournalLine>& lines,
                                                 const std::vector<JournalLineText>& texts, std::string_view account,
                                                 Side side, const std::optional<std::string>& code = std::nullopt);

}  // namespace cuadrix::practice
