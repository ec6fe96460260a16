#pragma once
// Internal to the XLSX writer: the ZIP container of the file. Members are deflated (zlib,
// level 6) in chunks on worker threads while the caller keeps producing XML; libzip then
// stores the deflated data as it is, without compressing it again.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace cuadrix::workbook::detail {

class XlsxPackage {
public:
    // Uncompressed bytes per chunk; each chunk is deflated on its own with the previous
    // chunk's last 32 KiB as dictionary, so the ratio stays that of one stream.
    static constexpr std::size_t kChunk = 1 << 20;

    XlsxPackage();
    ~XlsxPackage();
    XlsxPackage(const XlsxPackage&) = delete;
    XlsxPackage& operator=(const XlsxPackage&) = delete;

    // Starts the next member; the archive keeps the members in the order they are begun.
    void begin(std::string name);
    // The current member's pending text: append to it, then call spill().
    std::string& out() { return pending_; }
    // Hands the pending text to the compressors once it reaches a chunk.
    void spill() {
        if (pending_.size() >= kChunk) submit(false);
    }
    void end();
    // A whole member at once.
    void add(std::string name, std::string_view content);
    // Waits for the compressors and returns the bytes of the ZIP file.
    // Throws core::Failure with `failure` when the archive cannot be produced.
    std::string finish(const char* failure);

private:
    struct Impl;
    void submit(bool last);

    std::unique_ptr<Impl> impl_;
    std::string pending_;
};

}  // namespace cuadrix::workbook::detail
