/*
 * Builds a ZIP archive in memory, deflating each member's content in chunks on worker threads.
 * Each chunk gets the previous chunk's last 32 KiB as a preset dictionary, and every chunk but the
 * last ends on a sync flush, so the chunks join into one raw deflate stream per member. Their CRCs
 * are combined into the member's CRC. Calls run begin, the chunk submissions and end for each
 * member, or add for a whole member, and finish once at the end. finish waits for all work, joins
 * each member's chunks and hands them to libzip through a source that reports them as already
 * deflated.
 */
#include "workbook/xlsx_package.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <zip.h>
#include <zlib.h>

#include "core/failure.h"

namespace cuadrix::workbook::detail {
namespace {

constexpr int kLevel = 6;                 // the level every ZIP we write uses
constexpr std::size_t kWindow = 32 * 1024;  // deflate's history

// Shared between the submitting thread and a worker; the worker fills output, crc, size and error,
// which finish reads only after drain().
struct Chunk {
    std::string input;
    std::string dictionary;  // the previous chunk's tail
    bool last = false;
    std::string output;
    uLong crc = 0;
    std::size_t size = 0;
    std::exception_ptr error;
};

// Errors are caught into the chunk rather than thrown, so a worker thread keeps running and finish
// turns them into a Failure.
void deflateChunk(Chunk& chunk) {
    try {
        chunk.size = chunk.input.size();
        chunk.crc = crc32(0L, reinterpret_cast<const Bytef*>(chunk.input.data()), static_cast<uInt>(chunk.input.size()));
        z_stream z{};
        // Negative window bits select raw deflate with no zlib header, the form a ZIP member
        // stores.
        if (deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
        // The dictionary gives this chunk the history it would have had inside one continuous
        // stream.
        if (!chunk.dictionary.empty())
            deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(chunk.dictionary.data()),
                                 static_cast<uInt>(chunk.dictionary.size()));
        // Room for the whole result plus the sync marker, so one call suffices.
        chunk.output.resize(deflateBound(&z, chunk.input.size()) + 16);
        z.next_in = reinterpret_cast<Bytef*>(chunk.input.data());
        z.avail_in = static_cast<uInt>(chunk.input.size());
        z.next_out = reinterpret_cast<Bytef*>(chunk.output.data());
        z.avail_out = static_cast<uInt>(chunk.output.size());
        // A non-final chunk ends on a byte boundary without the final-block bit, so the
        // chunks of a member concatenate into one valid deflate stream.
        const int result = deflate(&z, chunk.last ? Z_FINISH : Z_SYNC_FLUSH);
        // A final chunk must reach stream end; any other chunk must have consumed all its input.
        const bool complete = chunk.last ? result == Z_STREAM_END : result == Z_OK && z.avail_in == 0;
        chunk.output.resize(z.total_out);
        chunk.output.shrink_to_fit();  // the bound is about ten times what XML needs
        deflateEnd(&z);
        if (!complete) throw std::runtime_error("deflate");
        // Input and dictionary are freed at once, so finished chunks waiting for finish hold only
        // their output.
        std::string().swap(chunk.input);
        std::string().swap(chunk.dictionary);
    } catch (...) {
        chunk.error = std::current_exception();
    }
}

struct Member {
    std::string name;
    std::vector<std::shared_ptr<Chunk>> chunks;
    // Filled by finish(): the member as libzip stores it.
    std::string deflated;
    uLong crc = 0;
    zip_uint64_t size = 0;
    std::size_t position = 0;
};

// A libzip source serving a member's deflated bytes as already compressed data.
zip_int64_t serveDeflated(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    Member& member = *static_cast<Member*>(state);
    switch (command) {
        // Opening resets the read position, so libzip may read the member again from the start.
        case ZIP_SOURCE_OPEN: member.position = 0; return 0;
        case ZIP_SOURCE_READ: {
            const std::size_t n = std::min<std::size_t>(length, member.deflated.size() - member.position);
            std::memcpy(data, member.deflated.data() + member.position, n);
            member.position += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                          ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
            stat->size = member.size;
            stat->comp_size = member.deflated.size();
            stat->comp_method = ZIP_CM_DEFLATE;
            stat->crc = static_cast<zip_uint32_t>(member.crc);
            stat->encryption_method = ZIP_EM_NONE;
            std::tm epoch{};  // 1980-01-01, the earliest time a ZIP entry can carry
            epoch.tm_year = 80;
            epoch.tm_mday = 1;
            epoch.tm_isdst = -1;
            // A fixed time rather than the current one.
            stat->mtime = std::mktime(&epoch);
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return 2 * sizeof(int);
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_SUPPORTS:
            // Lists exactly the commands handled above; every other command returns -1.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: return -1;
    }
}

}  // namespace

struct XlsxPackage::Impl {
    std::vector<Member> members;
    std::string tail;  // last bytes of the current member's previous chunk

    // Workers; none on a single core, where chunks are deflated as they are submitted.
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake;    // work arrived or stopping
    std::condition_variable settled; // a chunk finished
    std::deque<std::shared_ptr<Chunk>> queue;
    std::size_t busy = 0;
    bool stopping = false;

    Impl() {
        const unsigned cores = std::thread::hardware_concurrency();
        // Uses at most four workers. hardware_concurrency returns 0 when unknown, which also
        // selects no workers.
        const unsigned count = cores <= 1 ? 0 : std::min(cores, 4u);
        for (unsigned i = 0; i < count; ++i) workers.emplace_back([this] { work(); });
    }
    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (auto& worker : workers) worker.join();
    }

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            // When stopping, queued chunks are still processed; the worker returns only once the
            // queue is empty.
            if (queue.empty()) return;
            std::shared_ptr<Chunk> chunk = std::move(queue.front());
            queue.pop_front();
            // busy counts chunks taken off the queue but not yet done, so drain also waits for
            // them.
            ++busy;
            lock.unlock();
            deflateChunk(*chunk);
            lock.lock();
            --busy;
            settled.notify_all();
        }
    }

    void enqueue(std::shared_ptr<Chunk> chunk) {
        if (workers.empty()) {
            deflateChunk(*chunk);
            return;
        }
        std::unique_lock lock(mutex);
        // Bounded: XML comes faster than deflate, and waiting chunks hold memory.
        settled.wait(lock, [this] { return queue.size() < 2 * workers.size(); });
        queue.push_back(std::move(chunk));
        wake.notify_one();
    }

    void drain() {
        std::unique_lock lock(mutex);
        settled.wait(lock, [this] { return queue.empty() && busy == 0; });
    }
};

XlsxPackage::XlsxPackage() : impl_(std::make_unique<Impl>()) { pending_.reserve(kChunk + kChunk / 4); }

XlsxPackage::~XlsxPackage() = default;

void XlsxPackage::begin(std::string name) {
    // Starting a member clears the tail, so its first chunk has no dictionary and members stay
    // independent.
    impl_->members.push_back(Member{std::move(name), {}, {}, 0, 0, 0});
    impl_->tail.clear();
    pending_.clear();
}

void XlsxPackage::submit(bool last) {
    auto chunk = std::make_shared<Chunk>();
    chunk->dictionary = impl_->tail;
    // A 100 KiB chunk leaves its last 32 KiB as the next dictionary, while a 10 KiB chunk leaves
    // all of itself.
    const std::size_t keep = std::min(pending_.size(), kWindow);
    impl_->tail.assign(pending_, pending_.size() - keep, keep);
    chunk->input = std::move(pending_);
    chunk->last = last;
    // A moved-from string has an unspecified state, so pending_ is reset before being reserved
    // again.
    pending_ = std::string();
    pending_.reserve(kChunk + kChunk / 4);
    impl_->members.back().chunks.push_back(chunk);
    impl_->enqueue(std::move(chunk));
}

void XlsxPackage::end() { submit(true); }

void XlsxPackage::add(std::string name, std::string_view content) {
    begin(std::move(name));
    pending_.assign(content);
    end();
}

std::string XlsxPackage::finish(const char* failure) {
    impl_->drain();
    for (Member& member : impl_->members) {
        std::size_t total = 0;
        for (const auto& chunk : member.chunks) {
            // One failed chunk fails the whole package, checked before any joining.
            if (chunk->error) throw core::Failure(failure);
            total += chunk->output.size();
        }
        member.deflated.reserve(total);
        for (auto& chunk : member.chunks) {
            member.deflated += chunk->output;
            // The first chunk's CRC is taken as is. crc32_combine then extends it by each later
            // chunk's CRC and length, giving the CRC of the whole content.
            member.crc = member.size == 0 ? chunk->crc
                                          : crc32_combine(member.crc, chunk->crc, static_cast<z_off_t>(chunk->size));
            member.size += chunk->size;
            // Dropping each chunk frees its output once it has been copied into deflated.
            chunk.reset();
        }
        member.chunks.clear();
    }

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) throw core::Failure(failure);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(buffer);
        throw core::Failure(failure);
    }
    // Keeps the buffer alive past zip_close, which would otherwise free it, so the written archive
    // can be read back.
    zip_source_keep(buffer);
    auto fail = [&] {
        zip_discard(archive);
        zip_source_free(buffer);
        throw core::Failure(failure);
    };
    for (Member& member : impl_->members) {
        zip_source_t* source = zip_source_function(archive, serveDeflated, &member);
        if (!source) fail();
        const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        // A source that was not added still belongs to the caller and must be freed here.
        if (index < 0) {
            zip_source_free(source);
            fail();
        }
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) < 0) fail();
    }
    // zip_close writes the whole archive into the buffer, pulling each member through
    // serveDeflated.
    if (zip_close(archive) < 0) fail();

    std::string bytes;
    zip_stat_t stat;
    if (zip_source_stat(buffer, &stat) < 0 || zip_source_open(buffer) < 0) {
        zip_source_free(buffer);
        throw core::Failure(failure);
    }
    bytes.resize(stat.size);
    const zip_int64_t read = zip_source_read(buffer, bytes.data(), stat.size);
    zip_source_close(buffer);
    zip_source_free(buffer);
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) throw core::Failure(failure);
    impl_->members.clear();
    return bytes;
}

}  // namespace cuadrix::workbook::detail
