/*
 * Tests the index of JSON texts, the change between two JSON texts with its two appliers (onto a
 * text and onto a parsed tree), and the store that keeps reply texts per session and slot. Fixed
 * cases pin the change format: kind 0 replaces a value whole, kind 1 changes named members of an
 * object, and kind 2 rebuilds an array from copied old items, new items and items changed in
 * place. Seeded random trees and texts check that every computed change rebuilds the edited value
 * through both appliers. Malformed changes, and changes too large for their limits, must throw
 * core::Failure.
 */
#include "engine/delta.h"

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/failure.h"
#include "core/json.h"
#include "core/json_input.h"
#include "core/utf8.h"
#include "engine/delta_store.h"

namespace cuadrix::engine {
namespace {

using core::Json;

// Applies a change to a text; `limit` bounds the rebuilt text, and the limit case further down
// shows it counts bytes of output. SIZE_MAX leaves it unbounded.
std::string applied(const std::string& before, const std::string& change, std::size_t limit = SIZE_MAX) {
    return applyJsonDelta(TextIndex(before), change, limit);
}

// A refusal, whether over the budget or from a text that is not valid JSON, fails the test and
// yields the empty text, so the comparison that follows fails instead of dereferencing nothing.
std::string deltaOf(const std::string& before, const std::string& after, std::size_t budget = SIZE_MAX) {
    auto delta = jsonDelta(TextIndex(before), TextIndex(after), budget);
    EXPECT_TRUE(delta) << before << " -> " << after;
    return delta.value_or("");
}

TEST(TextIndexTest, ItemsAndMembersAreTheValuesAsWritten) {
    // Quotes, escapes and brackets inside texts, white space between marks.
    const std::string text = R"( [ "a]\"b" , {"k\\":[1,{}], "x" : "}"} ,[],  -2.5e3 ,"\\\\\"" ] )";
    // The index reads the text where it lies, so each value's bytes keep their spacing as written,
    // as item 1 shows.
    TextIndex index(text);
    ASSERT_TRUE(index.valid());
    const auto items = index.items(index.root());
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(index.bytes(items[0]), R"("a]\"b")");
    EXPECT_EQ(index.bytes(items[1]), R"({"k\\":[1,{}], "x" : "}"})");
    EXPECT_EQ(index.bytes(items[2]), "[]");
    EXPECT_TRUE(index.items(items[2]).empty());
    EXPECT_EQ(index.bytes(items[3]), "-2.5e3");
    // A number has no opening mark, so the index reports the NUL character for it.
    EXPECT_EQ(index.opening(items[3]), '\0');
    EXPECT_EQ(index.bytes(items[4]), R"("\\\\\"")");
    const auto members = index.members(items[1]);
    ASSERT_EQ(members.size(), 2u);
    // Member names come back quoted and with their escapes untouched, not decoded.
    EXPECT_EQ(members[0].name, R"("k\\")");
    EXPECT_EQ(index.bytes(members[0].value), "[1,{}]");
    EXPECT_EQ(members[1].name, R"("x")");
    EXPECT_EQ(index.bytes(members[1].value), R"("}")");

    // Each text breaks differently: an array left open, a bracket that does not match, an
    // unterminated text, a stray closer, and a text whose last quote is escaped so it never
    // closes.
    for (const char* broken : {"[1,2", "{\"a\":1]", "\"open", "]", "[\"\\\"]"}) {
        EXPECT_FALSE(TextIndex(broken).valid()) << broken;
    }
}

// Texts whose escapes fall on every position around the 64-byte blocks the index reads.
TEST(TextIndexTest, EscapesAcrossBlockBoundaries) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        Json array = Json::array();
        const int count = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            std::string text;
            const int length = static_cast<int>(random() % 90);
            // Pieces are drawn from the nine characters of this literal, so quotes, backslashes
            // and brackets inside texts land at random offsets; lengths up to 89 carry them across
            // block edges.
            for (int k = 0; k < length; ++k) text += "\\\"[]{},:a"[random() % 9];
            // A third of the items nest the text in an array and as an object key, so escapes also
            // fall inside names and nested values.
            if (random() % 3 == 0) array.push_back(Json::array({text, Json::object({{text, i}})}));
            else array.push_back(text);
        }
        const std::string dumped = array.dump();
        TextIndex index(dumped);
        ASSERT_TRUE(index.valid()) << dumped;
        const auto items = index.items(index.root());
        ASSERT_EQ(items.size(), array.size()) << dumped;
        // The array was dumped compactly, so each item's bytes must equal that item's own dump.
        for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(index.bytes(items[i]), array[i].dump());
    }
}

TEST(JsonDeltaTest, ChangesAreWrittenInTheirFormat) {
    const std::string longText(600, 'a');
    // In a kind 1 change unchanged members are left out and each changed member carries its own
    // change; when the members differ by name, the whole object goes as kind 0 instead.
    struct Case {
        const char* name;
        std::string before, after, delta;
    };
    // In a kind 2 change [0,start,count] copies old items, [1,value] inserts a new one and
    // [2,index,change] changes one old item; for [1,2,9,3,4] that is items 0 and 1 copied, 9
    // inserted, then items 2 and 3 copied. A moved item travels as a new one.
    const Case cases[] = {
        {"member changed", R"({"a":1,"b":2})", R"({"a":1,"b":3})", R"([1,{"b":[0,3]}])"},
        {"same object", R"({"a":1})", R"({"a":1})", "[1,{}]"},
        {"members renamed", R"({"a":1})", R"({"c":1})", R"([0,{"c":1}])"},
        {"item inserted", "[1,2,3,4]", "[1,2,9,3,4]", "[2,[[0,0,2],[1,9],[0,2,2]]]"},
        {"items removed", "[1,2,3,4]", "[1,4]", "[2,[[0,0,1],[0,3,1]]]"},
        {"item moved", "[1,2,3,4]", "[2,3,1,4]", "[2,[[0,1,2],[1,1],[0,3,1]]]"},
        {"array emptied", "[1,2]", "[]", "[2,[]]"},
        {"type changed", R"({"a":[1]})", R"({"a":"x"})", R"([1,{"a":[0,"x"]}])"},
        {"record changed in place",
         R"([{"id":"a","text":"un registro bastante largo para cambiarlo","n":1},2])",
         R"([{"id":"a","text":"un registro bastante largo para cambiarlo","n":5},2])",
         R"([2,[[2,0,[1,{"n":[0,5]}]],[0,1,1]]])"},
        // A text is written again whole, however long and however little of it changed.
        {"long text changed", R"({"note":")" + longText + R"("})",
         R"({"note":")" + longText.substr(0, 300) + "XY" + longText.substr(300) + R"("})",
         R"([1,{"note":[0,")" + longText.substr(0, 300) + "XY" + longText.substr(300) + R"("]}])"},
    };
    for (const Case& c : cases) {
        // Both directions are checked: the computed change equals the written one, and applying it
        // to before gives after byte for byte.
        EXPECT_EQ(deltaOf(c.before, c.after), c.delta) << c.name;
        EXPECT_EQ(applied(c.before, c.delta), c.after) << c.name;
    }
}

// A random record tree and random edits of it: the change always rebuilds the edited text.
class RandomTrees {
public:
    // The seed fixes every draw, so each seed reproduces the same trees and edits.
    explicit RandomTrees(unsigned seed) : random_(seed) {}

    Json value(int depth) {
        // From depth 4 on only numbers, texts, booleans and null are drawn, which bounds the
        // nesting; above it an array is twice as likely as an object.
        switch (depth > 3 ? random_() % 4 : random_() % 7) {
        case 0: return static_cast<int>(random_() % 1000) - 500;
        // One text in eight is 700 pieces long, the rest 12.
        case 1: return text(random_() % 8 == 0 ? 700 : 12);
        case 2: return random_() % 2 == 0;
        case 3: return nullptr;
        case 4: case 5: {
            Json array = Json::array();
            // The top array may hold up to 79 items, deeper ones up to 7.
            const int count = static_cast<int>(random_() % (depth == 0 ? 80 : 8));
            for (int i = 0; i < count; ++i) array.push_back(value(depth + 1));
            return array;
        }
        default: {
            Json object = Json::object();
            const int count = static_cast<int>(random_() % 6);
            // Keys are random four-piece texts; a repeated key overwrites, so an object may end up
            // with fewer members than drawn.
            for (int i = 0; i < count; ++i) object[text(4)] = value(depth + 1);
            return object;
        }
        }
    }

    // A list of records as the engine sends them: a few members, some long texts, short lists.
    Json records() {
        Json list = Json::array();
        // From 20 to 79 records, a quarter of them with a note of 300 to 899 pieces, and each with
        // up to three lines.
        const int count = 20 + static_cast<int>(random_() % 60);
        for (int i = 0; i < count; ++i) {
            Json record = Json::object({{"id", text(6)}, {"n", static_cast<int>(random_() % 100)}});
            if (random_() % 4 == 0) record["note"] = text(300 + random_() % 600);
            Json lines = Json::array();
            for (int k = static_cast<int>(random_() % 4); k > 0; --k) lines.push_back(value(2));
            record["lines"] = std::move(lines);
            list.push_back(std::move(record));
        }
        return list;
    }

    void edit(Json& value, int depth = 0) {
        // Two times in three a nonempty array is edited: an item removed, one inserted, or, half
        // the time, one of its items edited further down.
        if (value.is_array() && !value.empty() && random_() % 3 != 0) {
            const std::size_t at = random_() % value.size();
            switch (random_() % 4) {
            case 0: value.erase(value.begin() + static_cast<long>(at)); return;
            case 1: value.insert(value.begin() + static_cast<long>(at), this->value(depth + 1)); return;
            default: return edit(value[at], depth + 1);
            }
        }
        // Objects never gain or lose members here; three times in four the edit goes into a random
        // member.
        if (value.is_object() && !value.empty() && random_() % 4 != 0) {
            auto it = value.begin();
            std::advance(it, static_cast<long>(random_() % value.size()));
            return edit(it.value(), depth + 1);
        }
        if (value.is_string() && value.get<std::string>().size() > 100 && random_() % 4 != 0) {
            std::string text = value.get<std::string>();
            // Cut and insert at character boundaries of the decoded text.
            std::size_t at = random_() % text.size();
            // Moving to the start of the character means the insertion never splits a multi-byte
            // character.
            at = core::characterStart(text, at);
            // The insertion is 1 to 20 pieces, so a long text changes only a little.
            text.insert(at, this->text(1 + random_() % 20));
            value = text;
            return;
        }
        // Everything else, including empty arrays and objects and the branches not taken above, is
        // replaced by a fresh value of the same depth.
        value = this->value(depth);
    }

    // Texts of escapes and characters of one to four bytes, edited in a few places.
    std::pair<std::string, std::string> editedText() {
        // The text holds 200 to 3199 pieces; edits are made on the decoded text, and both sides
        // are returned as JSON texts with their escapes.
        std::string before = text(200 + random_() % 3000), after = before;
        for (int edits = 1 + static_cast<int>(random_() % 4); edits > 0; --edits) {
            auto boundary = [&] {
                std::size_t at = random_() % (after.size() + 1);
                while (!core::isCharacterBoundary(after, at)) ++at;
                return at;
            };
            std::size_t from = boundary(), to = boundary();
            if (from > to) std::swap(from, to);
            // A span over 40 bytes collapses to an insertion point, keeping each edit small.
            if (to - from > 40) to = from;
            // A third of the edits delete the span; the rest replace it with 1 to 30 pieces.
            after.replace(from, to - from, random_() % 3 == 0 ? std::string() : text(1 + random_() % 30));
        }
        return {Json(before).dump(), Json(after).dump()};
    }

private:
    std::string text(std::size_t length) {
        // Pieces of one to four bytes, plus marks that must be escaped or that look like JSON
        // structure inside a text.
        static const char* const kPieces[] = {"a", "b", "z", " ", "\"", "\\", "\n", "é", "ñ", "😀", "€", "{", "]", ",", ":"};
        std::string out;
        for (std::size_t i = 0; i < length; ++i) out += kPieces[random_() % std::size(kPieces)];
        return out;
    }

    std::mt19937 random_;
};

TEST(JsonDeltaTest, RandomEditsRoundTrip) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        RandomTrees trees(seed);
        Json before = Json::object({{"records", trees.records()}, {"more", trees.value(1)}});
        Json after = before;
        // Each seed makes one to five edits.
        for (unsigned edits = seed % 5 + 1; edits > 0; --edits) trees.edit(after);
        const std::string a = before.dump(), b = after.dump();
        const std::string delta = deltaOf(a, b);
        ASSERT_EQ(applied(a, delta), b) << "seed " << seed << "\n" << a << "\n" << b << "\n" << delta;
        Json tree = core::readJson(a);
        // The in-place applier must reach the same tree as parsing the rebuilt text.
        applyJsonDelta(tree, delta);
        ASSERT_EQ(tree, after) << "seed " << seed << " (in place)";
        // Requests may come with white space; the rebuilt value is the same.
        const std::string spaced = before.dump(1);
        // Unchanged parts are copied with their spaces, so the rebuilt text is compared parsed,
        // not byte for byte.
        EXPECT_EQ(Json::parse(applied(spaced, deltaOf(spaced, b))), after) << "seed " << seed;
    }
}

// Long texts of escapes and multi-byte characters edited in a few places: the change is the new
// text whole, and both appliers read it as the new text.
TEST(JsonDeltaTest, EditedTextsTravelWhole) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        RandomTrees trees(seed);
        const auto [before, after] = trees.editedText();
        const std::string delta = deltaOf(before, after);
        ASSERT_EQ(applied(before, delta), after) << "seed " << seed << "\n" << before << "\n" << after << "\n" << delta;
        Json tree = core::readJson(before);
        applyJsonDelta(tree, delta);
        ASSERT_EQ(tree, core::readJson(after)) << "seed " << seed << " (in place)";
        // Even a small edit of a long text goes as kind 0 with the whole new text.
        EXPECT_EQ(delta, "[0," + after + "]") << "seed " << seed;
    }
}

TEST(JsonDeltaTest, NothingWhenTheChangeIsLongerThanTheBudget) {
    const std::string before = R"({"a":[1,2,3]})", after = R"({"a":[4,5,6,7,8,9]})";
    // The budget bounds the length of the change: 10 bytes cannot hold this one and 100 can. A
    // before text that is not valid JSON gives no change at any budget.
    EXPECT_FALSE(jsonDelta(TextIndex(before), TextIndex(after), 10));
    EXPECT_TRUE(jsonDelta(TextIndex(before), TextIndex(after), 100));
    EXPECT_FALSE(jsonDelta(TextIndex("[1"), TextIndex(after), 100));
}

TEST(JsonDeltaTest, ChangesThatDoNotFitAreRefused) {
    // A change nested deeper than any text the reader accepts.
    std::string deepBefore = "1", deepChange = "[0,2]";
    // Each round wraps the value and the change one level deeper, so the change becomes a kind 2
    // change of item 0, 600 levels down.
    for (int i = 0; i < 600; ++i) {
        deepBefore = "[" + deepBefore + "]";
        deepChange = "[2,[[2,0," + deepChange + "]]]";
    }
    struct Case {
        const char* name;
        std::string before, change;
    };
    // Each change must throw on the text and on a parsed tree: broken JSON, kinds other than 0 to
    // 2, extra parts, members absent from before or out of its order, a kind that does not match
    // the value, copies or changed items outside the old array, and kind 3.
    const Case cases[] = {
        {"not JSON", "[1]", "[2,[[0,0,1]]"},
        {"unknown kind", "[1]", "[7,1]"},
        {"kind not a number", "[1]", R"(["2",[]])"},
        {"extra part", "[1]", "[0,1,2]"},
        {"unknown member", R"({"a":1})", R"([1,{"b":[0,2]}])"},
        {"members out of order", R"({"a":1,"b":2})", R"([1,{"b":[0,2],"a":[0,1]}])"},
        {"object change of an array", "[1]", R"([1,{}])"},
        {"copy past the end", "[1,2]", "[2,[[0,1,2]]]"},
        {"negative start", "[1,2]", "[2,[[0,-1,1]]]"},
        {"changed item past the end", "[1,2]", "[2,[[2,2,[0,1]]]]"},
        {"array change of a text", R"("abc")", "[2,[]]"},
        // Text pieces are no longer a kind of change, even where they would fit.
        {"text pieces", "\"" + std::string(600, 'a') + "\"", R"([3,[[0,0,300],[1,"XY"],[0,300,300]]])"},
        {"text pieces shaped as array pieces", "[1,2]", "[3,[[0,0,2]]]"},
        {"too deep", deepBefore, deepChange},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(applied(c.before, c.change), core::Failure) << c.name;
        core::JsonLimits deep;
        deep.maxDepth = 1000;  // the too-deep change is refused by its own depth, not the reader's
        Json tree = core::readJson(c.before, deep);
        EXPECT_THROW(applyJsonDelta(tree, c.change), core::Failure) << c.name << " (in place)";
    }
    // In place an old item moves into the new value, so it can be taken once only.
    Json tree = Json::array({1, 2});
    EXPECT_THROW(applyJsonDelta(tree, "[2,[[0,0,2],[0,0,1]]]"), core::Failure);
    // A new value read in place keeps the limits of the whole text.
    tree = Json::array({1});
    core::JsonLimits limits;
    limits.maxDepth = 3;
    // Inserting [[[1]]] into the root array gives a depth of four, over the limit of three;
    // inserting [[1]] gives three, which is accepted.
    EXPECT_THROW(applyJsonDelta(tree, "[2,[[1,[[[1]]]]]]", limits), core::Failure);
    tree = Json::array({1});
    applyJsonDelta(tree, "[2,[[1,[[1]]]]]", limits);
    EXPECT_EQ(tree, Json::parse("[[[1]]]"));
    // Copying the three items twice rebuilds [1,2,3,1,2,3], 13 bytes: a limit of 8 refuses it and
    // 13 is enough, so the limit counts bytes of output and includes its bound. On a text, old
    // items may be copied more than once.
    EXPECT_THROW(applied("[1,2,3]", "[2,[[0,0,3],[0,0,3]]]", 8), core::Failure) << "limit";
    EXPECT_EQ(applied("[1,2,3]", "[2,[[0,0,3],[0,0,3]]]", 13), "[1,2,3,1,2,3]");
}

TEST(DeltaStoreTest, KeepsTheNewestOfEachSlotWithinItsBounds) {
    // 100 is the byte budget the later checks hold the store to; the two 2s bound the texts kept
    // per slot and the sessions kept.
    DeltaStore store(100, 2, 2);
    store.keep("s1", "reply/a", 1, "[1]");
    store.keep("s1", "reply/a", 2, "[2]");
    store.keep("s1", "reply/b", 3, "[3]");
    // Keeping id 4 in slot reply/a pushes out id 1, the oldest of that slot; reply/b is a slot of
    // its own and keeps id 3.
    store.keep("s1", "reply/a", 4, "[4]");
    EXPECT_FALSE(store.find("s1", "reply/a", 1)) << "a slot keeps two";
    EXPECT_EQ(store.find("s1", "reply/a", 2)->text(), "[2]");
    EXPECT_TRUE(store.find("s1", "reply/b", 3));
    EXPECT_FALSE(store.find("s2", "reply/a", 2)) << "sessions do not share";

    store.keep("s2", "reply/a", 1, "[5]");
    // The lookup makes s1 the most recently used session, so adding a third session drops s2.
    store.find("s1", "reply/a", 4);
    store.keep("s3", "reply/a", 1, "[6]");
    EXPECT_FALSE(store.find("s2", "reply/a", 1)) << "the least used session goes";
    EXPECT_TRUE(store.find("s1", "reply/a", 4));

    // A text over the whole budget is still handed back to the caller, only not kept.
    auto large = store.keep("s1", "reply/c", 9, std::string(200, ' '));
    EXPECT_EQ(large->text().size(), 200u) << "handed back";
    EXPECT_FALSE(store.find("s1", "reply/c", 9)) << "larger than the budget";
    // The store must make room for 95 bytes beside the small texts; the total stays within 100 and
    // the new text is found.
    store.keep("s1", "reply/c", 10, std::string(95, ' '));
    EXPECT_LE(store.bytes(), 100u);
    EXPECT_TRUE(store.find("s1", "reply/c", 10));

    EXPECT_TRUE(validSessionName("a-B_9"));
    // Letters, digits, hyphen and underscore pass; empty names, spaces, non-ASCII letters, dots
    // and slashes fail, and so does a 65-character name.
    for (const char* bad : {"", "a b", "ñ", "../x"}) EXPECT_FALSE(validSessionName(bad)) << bad;
    EXPECT_FALSE(validSessionName(std::string(65, 'a')));
    EXPECT_NE(store.newId(), store.newId());
}

// A derived text asked for by several threads at once: each gets the same text and index, worked
// out from its base, and a change that does not fit leaves the empty text.
TEST(DeltaStoreTest, DerivedTextsAreWorkedOutOnceForEveryThread) {
    const std::string before = R"({"a":[1,2,3],"b":"x"})";
    const std::string after = R"({"a":[1,2,3,4],"b":"x"})";
    // A base text kept as it is, with nothing to work out.
    auto base = std::make_shared<const KeptText>(before);
    // The change appends 4 to array a.
    const std::string change = *jsonDelta(TextIndex(before), TextIndex(after), SIZE_MAX);
    for (int round = 0; round < 20; ++round) {
        // The derived text is worked out from base and change on first use; four threads ask at
        // once and must all see one index object, so the work is done once.
        KeptText derived(base, change, SIZE_MAX);
        std::vector<const TextIndex*> seen(4);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < seen.size(); ++t) {
            threads.emplace_back([&, t] { seen[t] = &derived.index(); });
        }
        for (std::thread& thread : threads) thread.join();
        for (const TextIndex* index : seen) EXPECT_EQ(index, seen[0]);
        EXPECT_EQ(seen[0]->text(), after);
        EXPECT_EQ(derived.text(), after);
    }
    // A kind 2 change does not fit the object base, and the derived text is then empty instead of
    // throwing.
    KeptText misfit(base, "[2,[[0,0,9]]]", SIZE_MAX);
    EXPECT_EQ(misfit.text(), "");
}

// Requests made of changes of changes, none of them asked for: the chain of pending texts stays
// short, so texts the store dropped are not kept alive behind the newest one.
TEST(DeltaStoreTest, PendingTextsNeverChainBeyondOneBase) {
    std::string text = R"({"a":[0]})";
    auto newest = std::make_shared<const KeptText>(text);
    std::weak_ptr<const KeptText> first = newest;
    for (int i = 1; i <= 50; ++i) {
        std::string next = R"({"a":[)" + std::to_string(i) + "]}";
        // Each new text is derived from the previous one before that one has been worked out;
        // pending stays at 1, so deriving resolves the base's own base and the chain never grows.
        newest = std::make_shared<const KeptText>(newest, *jsonDelta(TextIndex(text), TextIndex(next), SIZE_MAX), SIZE_MAX);
        text = std::move(next);
        EXPECT_EQ(newest->pending(), 1u);
    }
    // No later text still holds the first one.
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(newest->text(), text);
    // Asking for the text works it out and leaves nothing pending.
    EXPECT_EQ(newest->pending(), 0u);
}

}  // namespace
}  // namespace cuadrix::engine
