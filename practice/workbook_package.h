#pragma once
// A workbook opened as what it is: a ZIP package of XML parts. Worksheets are edited as text
// only at the cells touched; every other part is written back with the same content.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "practice/id_map.h"

namespace cuadrix::practice {

struct CellRecord {
    std::string address;
    std::string value;
    std::optional<std::string> formula;
    std::string type = "n";
};

// Cells in document order, found by stored address or by grid position.
class CellMap {
public:
    const CellRecord* find(std::string_view address) const;
    CellRecord* find(std::string_view address);
    const CellRecord* at(int column, int row) const;
    // Replaces the record with the same address in place, or appends it.
    void put(CellRecord record);
    void erase(std::string_view address);
    void reserve(std::size_t count);
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    auto begin() const { return records_.begin(); }
    auto end() const { return records_.end(); }
    auto begin() { return records_.begin(); }
    auto end() { return records_.end(); }
    // Positions (in document order) of the existing cells inside the rectangle, walking only
    // filled cells.
    std::vector<std::size_t> inside(int firstColumn, int firstRow, int lastColumn, int lastRow) const;
    const CellRecord& operator[](std::size_t position) const { return records_[position]; }
    int lastRow() const;

private:
    static std::uint64_t place(int column, int row) { return (std::uint64_t(column) << 32) | std::uint32_t(row); }
    std::optional<std::size_t> positionOf(std::string_view address) const;
    std::optional<std::size_t> positionOf(std::string_view address, int column, int row) const;
    void reindex();
    void index(std::size_t position);
    void index(std::size_t position, int column, int row);
    void sortColumnOrder() const;
    std::vector<CellRecord> records_;
    // The first record at each grid position; its stored address finds it too.
    IdMap<std::size_t> byPlace_;
    // Records not reachable through byPlace_ by their own text: addresses that do not parse,
    // or a second spelling of a taken position (b5 beside B5).
    std::unordered_map<std::string, std::size_t> otherAddresses_;
    // (column, row) order for rectangle walks; sorted once, then kept sorted on insertion.
    mutable std::vector<std::pair<std::uint64_t, std::size_t>> columnOrder_;
    mutable bool columnOrderSorted_ = true;
    mutable bool columnOrderWalked_ = false;
    mutable int lastRow_ = 0;
    mutable bool lastRowKnown_ = true;
};

struct PracticeSheet {
    std::string name;
    std::string path;
    CellMap cells;
    std::string xml;
};

// Archive entries in archive order. Parts set after `markRead` are remembered as written, so that
// what goes back into the file can be checked.
class PartMap {
public:
    const std::string* find(const std::string& path) const;
    bool contains(const std::string& path) const { return find(path) != nullptr; }
    void set(const std::string& path, std::string bytes);
    void erase(const std::string& path);
    void markRead() { written_.clear(); reading_ = false; }
    const std::vector<std::string>& written() const { return written_; }
    auto begin() const { return parts_.begin(); }
    auto end() const { return parts_.end(); }
    std::size_t size() const { return parts_.size(); }

private:
    std::vector<std::pair<std::string, std::string>> parts_;
    std::vector<std::string> written_;
    bool reading_ = true;
};

struct WorkbookPackage {
    PartMap files;
    std::vector<PracticeSheet> sheets;
    std::vector<std::string> sharedStrings;
    bool date1904 = false;
    // Found through the package relationships; "xl/workbook.xml" for nearly every producer.
    std::string workbookPath = "xl/workbook.xml";
    // The folder of the workbook part, with its slash ("xl/"), and its relationships part.
    std::string folder() const;
    std::string relationshipsPath() const;
};

inline constexpr std::size_t maxPackageBytes = 80'000'000;
inline constexpr std::size_t maxInflatedBytes = 300'000'000;
// Cells of all sheets, and distinct texts, that one review holds. Each formula cell costs about
// 650 bytes while a review reads and audits it, so this keeps a review near 1.3 GB; the largest
// practice of the review benchmark has 260,000 cells, and a reviewed copy of a book of a million
// cells (its review sheet added) still reads back.
inline constexpr std::size_t maxReviewCells = 2'000'000;
inline constexpr const char* reviewSheetName = "Revisión Cuadrix";

// Throws core::Failure with the Spanish text shown to the student. Never changes `bytes`.
WorkbookPackage readWorkbookPackage(std::string_view bytes);
// The new file's bytes: sheets written back, full calculation on load, calcChain removed. Every
// part written since reading is checked to parse with its namespaces declared; a copy that
// fails is never returned.
std::string finishPackage(WorkbookPackage& package);
// Throws core::Failure when a part written since reading is not well-formed XML with declared
// namespaces.
void checkWrittenParts(const PartMap& files);

std::string escapeXml(std::string_view text);

// Case-insensitive (plain lower-casing) match of a trimmed sheet name.
PracticeSheet* findSheet(WorkbookPackage& package, std::string_view name);
const PracticeSheet* findSheet(const WorkbookPackage& package, std::string_view name);

// For a cell whose element has content.
void setCellFormula(PracticeSheet& sheet, const std::string& address, const std::string& formula);
// For any cell: creates the cell element and its row when needed.
void writeFormulaCell(PracticeSheet& sheet, const std::string& address, const std::string& formula);

using ReviewRows = std::vector<std::vector<std::string>>;
PracticeSheet* findReviewSheet(WorkbookPackage& package);
void addReviewSheet(WorkbookPackage& package, const ReviewRows& rows, const std::string& name = reviewSheetName);
void appendReviewRows(WorkbookPackage& package, const ReviewRows& rows);

}  // namespace cuadrix::practice
