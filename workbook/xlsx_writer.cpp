#include "workbook/xlsx_writer.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <xlsxwriter.h>

#include "core/failure.h"
#include "workbook/workbook_builder.h"

namespace cuadrix::workbook {
namespace {

constexpr const char* kWriteFailed = "No se pudo generar el archivo de Excel.";
constexpr const char* kNotANumber = "Dato no disponible";
constexpr std::size_t kCellTextLimit = 32767;  // characters per cell accepted by the format

// A unique file in $TMPDIR (or /tmp), removed when this goes out of scope.
class TemporaryFile {
public:
    TemporaryFile() {
        const char* dir = std::getenv("TMPDIR");
        directory_ = dir && *dir ? dir : "/tmp";
        std::string pattern = directory_ + "/cuadrix-XXXXXX.xlsx";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemps(name.data(), 5);
        if (fd < 0) throw core::Failure(kWriteFailed);
        ::close(fd);
        path_ = name.data();
    }
    ~TemporaryFile() { std::remove(path_.c_str()); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }
    const std::string& directory() const { return directory_; }

private:
    std::string directory_;
    std::string path_;
};

lxw_color_t colourOf(const std::string& text) {
    // "RRGGBB" or "AARRGGBB": the writer always stores an opaque colour.
    const std::string rgb = text.size() > 6 ? text.substr(text.size() - 6) : text;
    return static_cast<lxw_color_t>(std::strtoul(rgb.c_str(), nullptr, 16));
}

// Cuts a text to the cell limit without splitting a UTF-8 sequence.
const char* cellText(const std::string& text, std::string& buffer) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (++count > kCellTextLimit) {
            buffer.assign(text, 0, i);
            return buffer.c_str();
        }
    }
    return text.c_str();
}

time_t timeOf(const std::string& iso) {
    std::tm tm{};
    if (std::sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) != 6)
        return std::time(nullptr);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return timegm(&tm);
}

class XlsxWriter {
public:
    XlsxWriter(const Workbook& book, lxw_workbook* handle) : book_(book), handle_(handle), formats_(book.styles.size()) {}

    void write() {
        for (const Sheet& sheet : book_.sheets) writeSheet(sheet);
    }

private:
    lxw_format* format(std::uint32_t index) {
        if (index == 0 || index >= formats_.size()) return nullptr;
        if (formats_[index]) return formats_[index];
        const Style& style = book_.styles[index];
        lxw_format* f = workbook_add_format(handle_);
        if (!style.numberFormat.empty()) format_set_num_format(f, style.numberFormat.c_str());
        if (!style.font.name.empty()) format_set_font_name(f, style.font.name.c_str());
        if (style.font.size > 0) format_set_font_size(f, style.font.size);
        if (style.font.bold) format_set_bold(f);
        if (style.font.italic) format_set_italic(f);
        if (!style.font.color.empty()) format_set_font_color(f, colourOf(style.font.color));
        if (!style.fillColor.empty()) {
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_bg_color(f, colourOf(style.fillColor));
        }
        switch (style.horizontal) {
            case HorizontalAlignment::Left: format_set_align(f, LXW_ALIGN_LEFT); break;
            case HorizontalAlignment::Center: format_set_align(f, LXW_ALIGN_CENTER); break;
            case HorizontalAlignment::Right: format_set_align(f, LXW_ALIGN_RIGHT); break;
            case HorizontalAlignment::General: break;
        }
        switch (style.vertical) {
            case VerticalAlignment::Top: format_set_align(f, LXW_ALIGN_VERTICAL_TOP); break;
            case VerticalAlignment::Center: format_set_align(f, LXW_ALIGN_VERTICAL_CENTER); break;
            case VerticalAlignment::Bottom: break;
        }
        if (style.wrap) format_set_text_wrap(f);
        if (style.border == Border::Thin) format_set_border(f, LXW_BORDER_THIN);
        formats_[index] = f;
        return f;
    }

    static void check(lxw_error error) {
        if (error != LXW_NO_ERROR) throw core::Failure(kWriteFailed);
    }

    void writeCell(lxw_worksheet* ws, int r, int c, const Cell& cell) {
        lxw_format* f = format(cell.style);
        if (cell.isFormula()) {
            const char* formula = cell.formula.c_str();
            if (const auto* number = std::get_if<double>(&cell.value); number && std::isfinite(*number)) {
                check(worksheet_write_formula_num(ws, r, c, formula, f, *number));
            } else if (const auto* text = std::get_if<std::string>(&cell.value)) {
                check(worksheet_write_formula_str(ws, r, c, formula, f, cellText(*text, buffer_)));
            } else if (const auto* flag = std::get_if<bool>(&cell.value)) {
                check(worksheet_write_formula_num(ws, r, c, formula, f, *flag ? 1 : 0));
            } else {
                // No usable result: an empty one makes every program compute it.
                check(worksheet_write_formula_str(ws, r, c, formula, f, ""));
            }
            return;
        }
        if (const auto* number = std::get_if<double>(&cell.value)) {
            if (std::isfinite(*number)) {
                check(worksheet_write_number(ws, r, c, *number, f));
            } else {
                check(worksheet_write_string(ws, r, c, kNotANumber, f));
            }
        } else if (const auto* text = std::get_if<std::string>(&cell.value)) {
            if (text->empty()) {
                // libxlsxwriter turns an empty text into a blank cell, which formulas read as 0;
                // the formula ="" keeps it an empty text for them.
                check(worksheet_write_formula_str(ws, r, c, "\"\"", f, ""));
            } else {
                check(worksheet_write_string(ws, r, c, cellText(*text, buffer_), f));
            }
        } else if (const auto* flag = std::get_if<bool>(&cell.value)) {
            check(worksheet_write_boolean(ws, r, c, *flag, f));
        } else if (f) {
            check(worksheet_write_blank(ws, r, c, f));
        }
    }

    void writeSheet(const Sheet& sheet) {
        lxw_worksheet* ws = workbook_add_worksheet(handle_, sheet.name.c_str());
        if (!ws) throw core::Failure(kWriteFailed);

        worksheet_set_default_row(ws, sheet.defaultRowHeight, LXW_FALSE);
        for (std::size_t c = 0; c < sheet.columnWidths.size(); ++c) {
            if (sheet.columnWidths[c] > 0) check(worksheet_set_column(ws, c, c, sheet.columnWidths[c], nullptr));
        }
        if (sheet.frozenRows > 0 || sheet.frozenColumns > 0) worksheet_freeze_panes(ws, sheet.frozenRows, sheet.frozenColumns);

        const PageSetup& page = sheet.pageSetup;
        worksheet_set_paper(ws, static_cast<uint8_t>(page.paperSize));
        if (page.landscape) worksheet_set_landscape(ws); else worksheet_set_portrait(ws);
        if (page.fitToWidth > 0 || page.fitToHeight > 0) worksheet_fit_to_pages(ws, page.fitToWidth, page.fitToHeight);
        if (page.printTitleFirstRow && page.printTitleLastRow)
            check(worksheet_repeat_rows(ws, *page.printTitleFirstRow, *page.printTitleLastRow));
        if (!page.oddFooter.empty()) check(worksheet_set_footer(ws, page.oddFooter.c_str()));
        if (sheet.autoFilter) {
            const Range& a = *sheet.autoFilter;
            check(worksheet_autofilter(ws, a.firstRow, a.firstColumn, a.lastRow, a.lastColumn));
        }
        if (!sheet.tabColor.empty()) worksheet_set_tab_color(ws, colourOf(sheet.tabColor));

        // Rows in order: the writer keeps constant memory by flushing each row as the next begins.
        for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
            const Row& row = sheet.rows[r];
            if (row.height > 0) check(worksheet_set_row(ws, r, row.height, nullptr));
            for (const Range& merge : sheet.merges) {
                if (merge.firstRow != static_cast<int>(r)) continue;
                const Cell* first = sheet.cellAt(merge.firstRow, merge.firstColumn);
                check(worksheet_merge_range(ws, merge.firstRow, merge.firstColumn, merge.lastRow, merge.lastColumn, "",
                                            format(first ? first->style : 0)));
            }
            for (std::size_t c = 0; c < row.cells.size(); ++c) writeCell(ws, static_cast<int>(r), static_cast<int>(c), row.cells[c]);
        }
    }

    const Workbook& book_;
    lxw_workbook* handle_;
    std::vector<lxw_format*> formats_;
    std::string buffer_;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw core::Failure(kWriteFailed);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

}  // namespace

std::string writeWorkbook(const Workbook& book) {
    TemporaryFile file;
    std::string tmpdir = file.directory();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpdir.data();
    lxw_workbook* handle = workbook_new_opt(file.path().c_str(), &options);
    if (!handle) throw core::Failure(kWriteFailed);

    // The creator is written as the author; libxlsxwriter writes the same text as last-modified-by.
    std::string creator = book.properties.creator;
    lxw_doc_properties properties{};
    properties.author = creator.data();
    properties.created = timeOf(book.properties.created);
    try {
        if (workbook_set_properties(handle, &properties) != LXW_NO_ERROR) throw core::Failure(kWriteFailed);
        XlsxWriter(book, handle).write();
    } catch (...) {
        workbook_close(handle);
        throw;
    }
    if (workbook_close(handle) != LXW_NO_ERROR) throw core::Failure(kWriteFailed);
    return readFile(file.path());
}

std::string writeWorkbook(const core::Json& project, const core::LedgerResult& ledger) {
    return writeWorkbook(buildWorkbook(project, ledger));
}

}  // namespace cuadrix::workbook
