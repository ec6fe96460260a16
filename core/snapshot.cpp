/*
 * Stores each revision's project snapshot as a short reference to deduplicated pieces kept in two
 * project pools. A snapshot text is the compact project JSON with revisions emptied and pools left
 * out. walkPieces splits that text into content-defined chunks and long base64 document contents,
 * and each piece is named by a truncated SHA-256 id. takeSnapshot and compactOlderSnapshots
 * produce references and new pool entries. snapshotTextOf rebuilds a text from the pools and the
 * current documents and verifies it, while settleRevisionPools rewrites the pools to exactly the
 * ids the revisions still reference. writeStoredProject leaves out chunk texts that the current
 * project can regenerate, and completeStoredProject puts them back after reading.
 */
#include "core/snapshot.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/failure.h"
#include "core/json_input.h"
#include "core/utf8.h"

namespace cuadrix::core {
namespace {

// isCompactSnapshot looks for this tag at offset 2, right after the opening bracket and quote of a
// reference.
constexpr std::string_view kSnapshotTag = "cuadrix-snapshot";
// parseReference rejects references carrying any other form number.
constexpr int kSnapshotForm = 2;
// 96 bits of SHA-256 in Base64url; every piece is checked against its id when a snapshot is
// put together again.
constexpr std::size_t kIdLength = 16;
// A token is one kind letter followed by a 16-character id, so 17 characters in all. Tokens are
// concatenated without separators.
constexpr std::size_t kTokenLength = kIdLength + 1;
// A 't' token is resolved from the chunk pool. A 'd' token is resolved from the content pool or
// from a current document.
constexpr char kChunkToken = 't';
constexpr char kContentToken = 'd';
// Contents shorter than this stay inside the chunks: a reference would not pay.
constexpr std::size_t kMinContentBytes = 1024;
// Chunk sizes: about 5 KiB on average, cut where the rolling hash says so, so that an insertion
// moves only the chunks around it. Smaller chunks cost more ids per snapshot, larger ones more
// text per change.
constexpr std::size_t kMinChunk = 1024;
constexpr std::size_t kMaxChunk = 32768;
constexpr int kBoundaryBits = 12;
// The pattern has no spaces, so it only finds members in text written compactly, as snapshotText
// writes it.
constexpr std::string_view kContentKey = "\"contentBase64\":\"";

using Pieces = std::unordered_map<std::string_view, std::string_view>;  // id -> text

// Fills the rolling-hash table at compile time from a fixed seed. The values must never change:
// cut points and chunk ids depend on them, and stored [id] entries are refilled by cutting the
// current text again.
constexpr std::array<uint64_t, 256> makeGear() {
    std::array<uint64_t, 256> table{};
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (auto& value : table) {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        value = z ^ (z >> 31);
    }
    return table;
}
constexpr std::array<uint64_t, 256> kGear = makeGear();

// Any EVP_Digest failure becomes a Failure. The returned length is not used, because SHA-256
// always yields 32 bytes.
std::array<unsigned char, 32> sha256(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw Failure("No se pudo calcular la huella de una revisión.");
    return digest;
}

// The first 12 digest bytes are read in four groups of three bytes. Each 24-bit group gives four
// 6-bit letters, for 16 characters in total.
std::string pieceId(std::string_view bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const auto digest = sha256(bytes);
    std::string id;
    id.reserve(kIdLength);
    for (std::size_t i = 0; i < 12; i += 3) {
        const uint32_t bits = (uint32_t(digest[i]) << 16) | (uint32_t(digest[i + 1]) << 8) | digest[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) id.push_back(kAlphabet[(bits >> shift) & 0x3F]);
    }
    return id;
}

// Content-defined cut points of `text`; never inside a UTF-8 character, so every chunk is text.
template <typename Visit>
void cutChunks(std::string_view text, Visit&& visit) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.size();
        // A remainder of at most kMinChunk bytes is emitted whole.
        if (end - start > kMinChunk) {
            uint64_t hash = 0;
            std::size_t limit = std::min(text.size(), start + kMaxChunk);
            // The hash restarts at zero kMinChunk bytes into the chunk. Because each step shifts
            // it left by one, a byte stops affecting it after 64 steps, so a cut depends only on
            // nearby bytes.
            std::size_t at = start + kMinChunk;
            end = limit;
            for (; at < limit; ++at) {
                hash = (hash << 1) + kGear[static_cast<unsigned char>(text[at])];
                // Requiring the top 12 bits to be zero gives about one chance in 4096 per byte. A
                // cut is taken only between whole UTF-8 characters.
                if ((hash >> (64 - kBoundaryBits)) == 0 && isCharacterBoundary(text, at + 1)) {
                    end = at + 1;
                    break;
                }
            }
            while (!isCharacterBoundary(text, end)) ++end;
        }
        visit(text.substr(start, end - start));
        start = end;
    }
}

// Spans of long `contentBase64` values with nothing escaped inside a compact project text.
// Inside a JSON text a quote is always escaped, so the key's pattern only matches real members.
template <typename Visit>
void walkPieces(std::string_view text, Visit&& visit) {
    // done is the offset up to which pieces have already been passed to visit.
    std::size_t done = 0;
    for (std::size_t key = text.find(kContentKey); key != std::string_view::npos;
         key = text.find(kContentKey, key + 1)) {
        const std::size_t begin = key + kContentKey.size();
        // Skips a match whose value would start inside a content that was already emitted.
        if (begin < done) continue;
        const void* quote = std::memchr(text.data() + begin, '"', text.size() - begin);
        // With no closing quote, the loop stops and everything from done onward falls into chunks.
        if (!quote) break;
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(quote) - text.data());
        // Short values, and values containing a backslash, stay inside the chunks. A content piece
        // is therefore always the raw text between the quotes.
        if (end - begin < kMinContentBytes || std::memchr(text.data() + begin, '\\', end - begin)) continue;
        // This span includes the key and the opening quote, while the closing quote begins the
        // next span. The concatenation of all pieces equals the text byte for byte.
        cutChunks(text.substr(done, begin - done), [&](std::string_view chunk) { visit(kChunkToken, chunk); });
        visit(kContentToken, text.substr(begin, end - begin));
        done = end;
    }
    cutChunks(text.substr(done), [&](std::string_view chunk) { visit(kChunkToken, chunk); });
}

// A snapshot refers to its pieces in order; the text is their concatenation, `size` bytes long.
struct Reference {
    // size is the rebuilt text's length in bytes, and tokens is the concatenation of 17-character
    // tokens.
    std::size_t size = 0;
    std::string tokens;
};

// Produces, for example, ["cuadrix-snapshot",2,5000,"t…d…"]. Tags for other forms are never
// written.
std::string referenceText(const Reference& reference) {
    std::string text = "[\"";
    text.append(kSnapshotTag).append("\",").append(std::to_string(kSnapshotForm)).append(",");
    text.append(std::to_string(reference.size)).append(",\"").append(reference.tokens).append("\"]");
    return text;
}

// Returns nothing both for full-text snapshots and for malformed references. Ids are checked only
// later, when pieces are looked up.
std::optional<Reference> parseReference(std::string_view snapshot) {
    if (!isCompactSnapshot(snapshot)) return std::nullopt;
    Json value;
    try {
        value = readJson(snapshot);
    } catch (const Failure&) {
        return std::nullopt;
    }
    if (!value.is_array() || value.size() != 4 || value[1] != kSnapshotForm || !value[2].is_number_unsigned() ||
        !value[3].is_string())
        return std::nullopt;
    Reference reference{value[2].get<std::size_t>(), value[3].get<std::string>()};
    // A token string whose length is not a multiple of 17 cannot be split into kind-and-id pairs.
    if (reference.tokens.size() % kTokenLength != 0) return std::nullopt;
    return reference;
}

template <typename Visit>
void forEachToken(const Reference& reference, Visit&& visit) {
    for (std::size_t at = 0; at + kTokenLength <= reference.tokens.size(); at += kTokenLength)
        visit(reference.tokens[at], std::string_view(reference.tokens).substr(at + 1, kIdLength));
}

// Pool entries are [id] or [id, text].
bool isPoolEntry(const Json& entry) {
    return entry.is_array() && (entry.size() == 1 || entry.size() == 2) && entry[0].is_string() &&
           (entry.size() == 1 || entry[1].is_string());
}

// A non-object project, a missing pool and a non-array pool all give one shared empty array, so
// callers can iterate without checks.
const Json& poolOf(const Json& project, const char* key) {
    static const Json kEmpty = Json::array();
    if (!project.is_object()) return kEmpty;
    auto found = project.find(key);
    return found != project.end() && found->is_array() ? *found : kEmpty;
}

// Only [id, text] entries add a text, and emplace keeps the first text seen for an id. The views
// point into the pool's strings, so the pool must stay unchanged while the map is in use.
void addPoolTexts(const Json& pool, Pieces& into) {
    for (const Json& entry : pool)
        if (isPoolEntry(entry) && entry.size() == 2)
            into.emplace(entry[0].get_ref<const std::string&>(), entry[1].get_ref<const std::string&>());
}

// Ids of the current documents' contents, computed on demand (digesting is the costly part).
class DocumentContents {
public:
    // A null project yields an empty map. settleRevisionPools relies on this when there is no
    // former project.
    explicit DocumentContents(const Json* project) : project_(project) {}
    const Pieces& byId() {
        // The ids are computed once. Documents changed afterwards are not seen by the same
        // instance.
        if (!ready_ && project_) {
            ready_ = true;
            for (const Json& document : arrayOf(*project_, "documents")) {
                if (!document.is_object()) continue;
                auto content = document.find("contentBase64");
                if (content == document.end() || !content->is_string()) continue;
                const std::string& text = content->get_ref<const std::string&>();
                if (text.size() < kMinContentBytes) continue;
                ids_.push_back(pieceId(text));
                byId_.emplace(ids_.back(), text);
            }
        }
        return byId_;
    }

private:
    const Json* project_;
    bool ready_ = false;
    std::deque<std::string> ids_;  // stable: the map's keys point into it
    Pieces byId_;
};

// The current documents' contents, found by length and then compared byte for byte, which
// costs far less than a hash of each.
class HeldContents {
public:
    // Keeps views into the project's content strings, so the project must outlive this object.
    explicit HeldContents(const Json& project) {
        for (const Json& document : arrayOf(project, "documents")) {
            if (!document.is_object()) continue;
            auto content = document.find("contentBase64");
            if (content == document.end() || !content->is_string()) continue;
            const std::string& text = content->get_ref<const std::string&>();
            if (text.size() >= kMinContentBytes) bySize_.emplace(text.size(), text);
        }
    }
    // Only contents of the same length are compared, and usually there are none or few.
    bool holds(std::string_view piece) const {
        auto [first, last] = bySize_.equal_range(piece.size());
        return std::any_of(first, last, [&](const auto& entry) { return entry.second == piece; });
    }

private:
    std::unordered_multimap<std::size_t, std::string_view> bySize_;
};

// Ids of the pieces a project's pools hold, and of those added since.
struct KnownPieces {
    std::unordered_set<std::string> chunks, contents;
    // Entries of the [id] form count as known as well. A chunk whose text was left out on storage
    // is therefore not added again.
    explicit KnownPieces(const Json& project) {
        for (const Json& entry : poolOf(project, kRevisionChunksKey))
            if (isPoolEntry(entry)) chunks.insert(entry[0].get<std::string>());
        for (const Json& entry : poolOf(project, kRevisionContentsKey))
            if (isPoolEntry(entry)) contents.insert(entry[0].get<std::string>());
    }
};

// The snapshot pieces of `text`, with what `known` lacks as new pieces (then known); a content
// equal to one of `held` stays with its document.
TakenSnapshot piecesOf(std::string_view text, KnownPieces& known, const HeldContents& held) {
    // Example: a text of one short head chunk, a 40000-byte content and a tail chunk gives the
    // tokens "t<id>d<id>t<id>". Only pieces not already known become new pool entries.
    TakenSnapshot taken;
    Reference reference{text.size(), {}};
    walkPieces(text, [&](char kind, std::string_view piece) {
        std::string id = pieceId(piece);
        reference.tokens.push_back(kind);
        reference.tokens.append(id);
        const bool chunk = kind == kChunkToken;
        // A content that a current document holds is listed in heldContents. It gets no pool entry
        // and is not marked known.
        if (!chunk && held.holds(piece)) return taken.heldContents.push_back(std::move(id));
        // An id already known is skipped, so a piece repeated within a text or across revisions is
        // stored once.
        if (!(chunk ? known.chunks : known.contents).insert(id).second) return;
        (chunk ? taken.newChunks : taken.newContents).push_back(Json::array({std::move(id), std::string(piece)}));
    });
    taken.snapshot = referenceText(reference);
    return taken;
}


// Does nothing for an empty list. It creates the pool, or replaces a non-array value, only when
// there are entries to add.
void appendEntries(Json& project, const char* key, Json&& entries) {
    if (entries.empty()) return;
    Json& pool = project[key];
    if (!pool.is_array()) pool = Json::array();
    for (Json& entry : entries) pool.push_back(std::move(entry));
}

}  // namespace

// Member order is kept, and the two pools are left out. Without them, the text does not depend on
// the history it is later stored in.
std::string snapshotText(const Json& project) {
    std::string text;
    JsonWriter writer(text, -1);
    if (!project.is_object()) {
        Json snapshot = project;
        snapshot["revisions"] = Json::array();
        writer.tree(snapshot);
        return text;
    }
    text.reserve(JsonWriter::sizeHint(project));
    bool seen = false;
    writer.beginObject();
    for (auto member = project.begin(); member != project.end(); ++member) {
        if (member.key() == kRevisionChunksKey || member.key() == kRevisionContentsKey) continue;
        writer.key(member.key());
        // Revisions are written as an empty array in their own place, so a snapshot never nests
        // earlier snapshots.
        if (member.key() == "revisions") {
            seen = true;
            writer.beginArray();
            writer.endArray();
        } else {
            writer.tree(member.value());
        }
    }
    // A project without revisions still gets an empty revisions member at the end.
    if (!seen) {
        writer.key("revisions");
        writer.beginArray();
        writer.endArray();
    }
    writer.endObject();
    return text;
}

// Only the prefix is tested. Full project text starts with '{' and fails, and parseReference does
// the full check.
bool isCompactSnapshot(std::string_view snapshot) {
    return snapshot.size() > kSnapshotTag.size() + 2 && snapshot[0] == '[' &&
           snapshot.substr(2, kSnapshotTag.size()) == kSnapshotTag;
}

// HeldContents keeps views into project, which stays alive for the whole call.
TakenSnapshot takeSnapshot(const Json& project) {
    const std::string text = snapshotText(project);
    KnownPieces known(project);
    return piecesOf(text, known, HeldContents(project));
}

std::string snapshotTextOf(const Json& project, const Json& revision) {
    const std::string& snapshot = textOf(revision, "snapshot");
    // A snapshot stored as full text is returned unchanged.
    if (!isCompactSnapshot(snapshot)) return snapshot;
    const std::optional<Reference> reference = parseReference(snapshot);
    if (!reference) throw Failure(kRevisionIncomplete);
    Pieces chunks, contents;
    addPoolTexts(poolOf(project, kRevisionChunksKey), chunks);
    addPoolTexts(poolOf(project, kRevisionContentsKey), contents);
    DocumentContents documents(&project);
    std::string text;
    text.reserve(reference->size);
    bool complete = true;
    // A piece counts only when its text is the one its id was taken from.
    auto append = [&](const Pieces& pieces, std::string_view id) {
        auto found = pieces.find(id);
        // The id is computed again from the text found. A wrong or altered text makes the
        // reference incomplete instead of silently rebuilding a different project.
        if (found == pieces.end() || pieceId(found->second) != id) return false;
        text.append(found->second);
        return true;
    };
    forEachToken(*reference, [&](char kind, std::string_view id) {
        // Once one piece is missing, the remaining tokens are skipped.
        if (!complete) return;
        if (kind == kChunkToken) complete = append(chunks, id);
        else complete = append(contents, id) || append(documents.byId(), id);
    });
    // A wrong total length also counts as incomplete, even when every piece was found.
    if (!complete || text.size() != reference->size) throw Failure(kRevisionIncomplete);
    return text;
}

void settleRevisionPools(Json& project, const Json* former, const std::vector<std::string>* heldContents) {
    if (!project.is_object()) return;
    std::vector<std::string> chunkIds, contentIds;
    std::unordered_set<std::string> seenChunks, seenContents;
    // Ids are collected in the order of their first reference. Revisions holding full text or
    // malformed references contribute nothing, so pool entries no revision uses are dropped.
    for (const Json& revision : arrayOf(project, "revisions")) {
        const std::optional<Reference> reference = parseReference(textOf(revision, "snapshot"));
        if (!reference) continue;
        forEachToken(*reference, [&](char kind, std::string_view id) {
            if (kind == kChunkToken) {
                if (seenChunks.emplace(id).second) chunkIds.emplace_back(id);
            } else if (seenContents.emplace(id).second) {
                contentIds.emplace_back(id);
            }
        });
    }

    // The project's own pools come first. former only supplies texts for ids those pools lack,
    // because emplace keeps the first text.
    Pieces chunkTexts, contentTexts;
    addPoolTexts(poolOf(project, kRevisionChunksKey), chunkTexts);
    addPoolTexts(poolOf(project, kRevisionContentsKey), contentTexts);
    if (former) {
        addPoolTexts(poolOf(*former, kRevisionChunksKey), chunkTexts);
        addPoolTexts(poolOf(*former, kRevisionContentsKey), contentTexts);
    }
    DocumentContents current(&project);
    DocumentContents earlier(former);

    // Texts are copied into new arrays before the pools are replaced, because the maps view the
    // old pool strings.
    Json chunks = Json::array();
    for (const std::string& id : chunkIds) {
        auto found = chunkTexts.find(id);
        chunks.push_back(found == chunkTexts.end() ? Json::array({id}) : Json::array({id, std::string(found->second)}));
    }
    Json contents = Json::array();
    std::unordered_set<std::string_view> held;
    if (heldContents) held.insert(heldContents->begin(), heldContents->end());
    for (const std::string& id : contentIds) {
        // With a held list given, such as takeSnapshot's heldContents, the current documents need
        // not be digested.
        if (heldContents ? held.count(id) > 0 : current.byId().count(id) > 0) continue;  // a current document holds it
        std::optional<std::string_view> text;
        if (auto found = contentTexts.find(id); found != contentTexts.end()) text = found->second;
        else if (former)
            if (auto found = earlier.byId().find(id); found != earlier.byId().end()) text = found->second;
        // An id whose text cannot be found stays as [id], and snapshotTextOf will then fail for
        // it.
        contents.push_back(text ? Json::array({id, std::string(*text)}) : Json::array({id}));
    }
    // An empty pool is erased rather than written as an empty array.
    if (chunks.empty()) project.erase(kRevisionChunksKey);
    else project[kRevisionChunksKey] = std::move(chunks);
    if (contents.empty()) project.erase(kRevisionContentsKey);
    else project[kRevisionContentsKey] = std::move(contents);
}

// A missing pool is valid. A present one must be an array whose every entry is [id] or [id, text].
bool hasValidRevisionPools(const Json& project) {
    for (const char* key : {kRevisionChunksKey, kRevisionContentsKey}) {
        auto pool = project.find(key);
        if (pool == project.end()) continue;
        if (!pool->is_array()) return false;
        for (const Json& entry : *pool)
            if (!isPoolEntry(entry)) return false;
    }
    return true;
}

bool compactOlderSnapshots(Json& project) {
    if (!project.is_object()) return false;
    auto revisions = project.find("revisions");
    if (revisions == project.end() || !revisions->is_array()) return false;
    // One KnownPieces is shared by all revisions, so a piece common to several older snapshots is
    // added once.
    KnownPieces known(project);
    const HeldContents held(project);
    Json chunks = Json::array(), contents = Json::array();
    bool changed = false;
    for (Json& revision : *revisions) {
        if (!revision.is_object()) continue;
        auto snapshot = revision.find("snapshot");
        // Revisions without a string snapshot, and those already in reference form, are left
        // untouched.
        if (snapshot == revision.end() || !snapshot->is_string() ||
            isCompactSnapshot(snapshot->get_ref<const std::string&>()))
            continue;
        TakenSnapshot taken = piecesOf(snapshot->get_ref<const std::string&>(), known, held);
        *snapshot = std::move(taken.snapshot);
        for (Json& entry : taken.newChunks) chunks.push_back(std::move(entry));
        for (Json& entry : taken.newContents) contents.push_back(std::move(entry));
        changed = true;
    }
    if (!changed) return false;
    // Members are added only now: adding one moves the others, the revisions among them.
    appendEntries(project, kRevisionChunksKey, std::move(chunks));
    appendEntries(project, kRevisionContentsKey, std::move(contents));
    // Settling drops entries that no revision references and leaves out contents that current
    // documents hold.
    settleRevisionPools(project);
    return true;
}

namespace {
// The chunks of a project's snapshot text by their ids (the stored form leaves these out).
std::unordered_map<std::string, std::string_view> chunksById(std::string_view text) {
    // The keys are owned copies, while the values view text, so text must outlive the map.
    std::unordered_map<std::string, std::string_view> chunks;
    walkPieces(text, [&](char kind, std::string_view piece) {
        if (kind == kChunkToken) chunks.emplace(pieceId(piece), piece);
    });
    return chunks;
}
}  // namespace

void writeStoredProject(JsonWriter& writer, const Json& project) {
    const Json& pool = poolOf(project, kRevisionChunksKey);
    // A non-object project, or one without a chunk pool, is written unchanged.
    if (!project.is_object() || pool.empty()) return writer.tree(project);
    const std::string text = snapshotText(project);
    const auto current = chunksById(text);
    writer.beginObject();
    for (auto member = project.begin(); member != project.end(); ++member) {
        writer.key(member.key());
        if (member.key() != kRevisionChunksKey) {
            writer.tree(member.value());
            continue;
        }
        writer.beginArray();
        for (const Json& entry : pool) {
            auto held = isPoolEntry(entry) && entry.size() == 2 ? current.find(entry[0].get_ref<const std::string&>())
                                                               : current.end();
            // The id must match and the texts must also be equal. Only then can
            // completeStoredProject refill the entry exactly.
            if (held != current.end() && held->second == entry[1].get_ref<const std::string&>()) {
                writer.beginArray();
                writer.string(entry[0].get_ref<const std::string&>());
                writer.endArray();
            } else {
                writer.tree(entry);
            }
        }
        writer.endArray();
    }
    writer.endObject();
}

// snapshotText ignores the pools and empties revisions, so on reading it is rebuilt from the same
// members that writeStoredProject used.
void completeStoredProject(Json& project) {
    if (!project.is_object()) return;
    auto pool = project.find(kRevisionChunksKey);
    if (pool == project.end() || !pool->is_array()) return;
    bool missing = false;
    // A quick scan first avoids rebuilding the snapshot text when nothing was left out.
    for (const Json& entry : *pool) missing = missing || (isPoolEntry(entry) && entry.size() == 1);
    if (!missing) return;
    const std::string text = snapshotText(project);
    const auto current = chunksById(text);
    for (Json& entry : *pool) {
        if (!isPoolEntry(entry) || entry.size() != 1) continue;
        auto found = current.find(entry[0].get_ref<const std::string&>());
        // Ids not found here stay as [id], and any revision referencing them then fails in
        // snapshotTextOf.
        if (found != current.end()) entry.push_back(std::string(found->second));
    }
}

}  // namespace cuadrix::core
