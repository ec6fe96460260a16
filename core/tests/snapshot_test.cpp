#include "core/snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/environment.h"
#include "core/failure.h"
#include "core/json_input.h"
#include "core/lifecycle.h"
#include "core/tests/steady_environment.h"

namespace cuadrix::core {
namespace {

// Bytes that do not repeat, so chunks of different documents never coincide by accident.
std::string fileBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    uint64_t state = 0x2545F4914F6CDD1Dull ^ seed;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state);
    }
    return bytes;
}

Json document(const std::string& id, std::size_t size, unsigned seed) {
    return {{"id", id},          {"name", id + ".pdf"}, {"mime", "application/pdf"}, {"hash", "h-" + id},
            {"importedAt", "t"}, {"status", "pending"}, {"contentBase64", toBase64(fileBytes(size, seed))}};
}

Json operation(int n) {
    return {{"id", "op-" + std::to_string(n)},
            {"date", "2026-01-15"},
            {"type", "expense"},
            {"description", "Gasto número " + std::to_string(n) + " · papelería"},
            {"amount", std::to_string(100 + n) + ".50"},
            {"vatRate", ".16"},
            {"paymentMethod", "bank"},
            {"sourceIds", Json::array()},
            {"confirmed", false}};
}

std::size_t storedSize(const Json& project) {
    std::string text;
    JsonWriter writer(text, -1);
    writeStoredProject(writer, project);
    return text.size();
}

Json storedRoundTrip(const Json& project) {
    std::string text;
    JsonWriter writer(text, -1);
    writeStoredProject(writer, project);
    Json read = readJson(text);
    completeStoredProject(read);
    return read;
}

class Snapshots : public testing::SteadyEnvironment {};

// Every revision of a project that went through imports, edits with and without a revision,
// restorations and the thirty-revision cut gives back exactly the text it was taken from.
TEST_F(Snapshots, EveryRevisionRestoresByteForByte) {
    Json project = newProject("business", "Tienda");
    for (int n = 0; n < 400; ++n) project["operations"].push_back(operation(n));

    struct Step {
        const char* label;
        std::function<void(Json&)> change;
    };
    int next = 400;
    const std::vector<Step> steps = {
        {"Antes de importar documentos", [](Json& p) { p["documents"].push_back(document("a", 60000, 1)); }},
        {"Antes de importar documentos", [](Json& p) { p["documents"].push_back(document("b", 3000, 2)); }},
        {"Confirmar movimiento", [](Json& p) { p["operations"][7]["confirmed"] = true; }},
        {"Eliminar movimiento", [](Json& p) { p["operations"].erase(p["operations"].begin() + 3); }},
        {"Registrar movimiento", [&](Json& p) { p["operations"].insert(p["operations"].begin(), operation(next++)); }},
        {"Cambiar periodo", [](Json& p) { p["period"] = "2026-02"; }},
        {"Antes de importar documentos", [](Json& p) { p["documents"].push_back(document("c", 150000, 3)); }},
        {"Confirmar documento", [](Json& p) { p["documents"][0]["status"] = "confirmed"; }},
        {"Nota", [](Json& p) { p["notes"].push_back("Texto con acentos: año, señal, €, 😀"); }},
    };

    std::vector<std::pair<std::string, std::string>> expected;  // revision id -> text it was taken from
    auto revise = [&](const char* label) {
        const std::string text = snapshotText(project);
        project = addRevision(project, label);
        expected.emplace_back(project["revisions"].back()["id"].get<std::string>(), text);
    };
    for (int round = 0; round < 4; ++round) {
        for (const Step& step : steps) {
            revise(step.label);
            step.change(project);
            project["taxConfig"]["coefficient"] = "." + std::to_string(round + 10);  // an edit without revision
        }
        // Back to a state without the last documents, and forward again: what only the replaced
        // documents held must now live in the pools.
        const std::size_t at = expected.size() - steps.size();
        const std::string earlier = expected[at].first;
        const std::string text = snapshotText(project);
        project = restoreRevision(project, earlier);
        expected.emplace_back(project["revisions"].back()["id"].get<std::string>(), text);
    }

    const Json& revisions = project["revisions"];
    ASSERT_EQ(revisions.size(), 30u);
    std::size_t checked = 0;
    for (const Json& revision : revisions) {
        const std::string& id = revision["id"].get_ref<const std::string&>();
        for (const auto& [takenId, text] : expected) {
            if (takenId != id) continue;
            EXPECT_EQ(snapshotTextOf(project, revision), text) << revision["label"];
            ++checked;
        }
        // Restoring gives the snapshotted project with the history of the moment.
        Json restored = restoreRevision(project, id);
        Json fromText = readJson(snapshotTextOf(project, revision));
        for (const char* key : {"revisions", "closed", "updatedAt", kRevisionChunksKey, kRevisionContentsKey}) {
            restored.erase(key);
            fromText.erase(key);
        }
        EXPECT_EQ(restored, fromText) << revision["label"];
    }
    EXPECT_EQ(checked, revisions.size());

    // The stored form omits what the project itself holds and reads back to the same value.
    EXPECT_EQ(storedRoundTrip(project), project);
    EXPECT_EQ(normalizeProject(storedRoundTrip(project)), project);
}

TEST_F(Snapshots, PoolsKeepOnlyWhatTheRevisionsReferTo) {
    Json project = newProject("business");
    project["documents"].push_back(document("a", 50000, 7));
    for (int i = 0; i < 40; ++i) {
        project = addRevision(project, "Cambio");
        project["operations"].push_back(operation(i));
    }
    std::set<std::string> referenced;
    for (const Json& revision : project["revisions"]) {
        const Json reference = readJson(revision["snapshot"].get<std::string>());
        const std::string tokens = reference[3];
        for (std::size_t at = 0; at < tokens.size(); at += 17) referenced.insert(tokens.substr(at + 1, 16));
    }
    for (const Json& entry : project[kRevisionChunksKey]) {
        EXPECT_TRUE(referenced.count(entry[0].get<std::string>()));
        EXPECT_EQ(entry.size(), 2u);
    }
    // The document is still in the project: its content is not kept a second time.
    EXPECT_FALSE(project.contains(kRevisionContentsKey));
}

TEST_F(Snapshots, RevisionsCostWhatChanged) {
    Json project = newProject("business");
    for (int n = 0; n < 3000; ++n) project["operations"].push_back(operation(n));
    project["documents"].push_back(document("a", 400000, 9));
    Json bare = project;
    for (int i = 0; i < 30; ++i) {
        project = addRevision(project, "Confirmar movimiento");
        project["operations"][i * 97]["confirmed"] = true;
        bare["operations"][i * 97]["confirmed"] = true;
    }
    const std::size_t without = bare.dump().size();
    // Thirty whole copies would be 31 times the project; pieces cost the changed chunks and
    // a list of ids per revision (scripts/bench_revisions.sh measures the real proportions).
    EXPECT_LT(storedSize(project), without * 2);
    EXPECT_LT(project.dump().size(), without * 3);
}

TEST_F(Snapshots, NewRevisionSendsOnlyThePiecesTheCallerLacks) {
    Json project = newProject("business");
    for (int n = 0; n < 500; ++n) project["operations"].push_back(operation(n));
    project = addRevision(project, "Primera");
    ASSERT_TRUE(project.contains(kRevisionChunksKey));

    Json idsOnly = project;
    for (Json& entry : idsOnly[kRevisionChunksKey]) entry.erase(1);
    idsOnly["operations"][250]["confirmed"] = true;
    const Json revision = newRevision(idsOnly, "Segunda", "t");
    ASSERT_TRUE(revision.contains("chunks"));
    EXPECT_LE(revision["chunks"].size(), 2u);  // the chunk with the change, and maybe its neighbour
    EXPECT_FALSE(revision.contains("contents"));

    Json appended = idsOnly;
    appended[kRevisionChunksKey] = project[kRevisionChunksKey];
    for (const Json& entry : revision["chunks"]) appended[kRevisionChunksKey].push_back(entry);
    Json expected = idsOnly;
    expected.erase(kRevisionChunksKey);
    EXPECT_EQ(snapshotTextOf(appended, revision), snapshotText(expected));
}

TEST_F(Snapshots, OlderWholeTextSnapshotsAreKeptAsPiecesAfterLoading) {
    Json project = newProject("business", "Antigua");
    project["documents"].push_back(document("a", 80000, 4));
    const Json content = project["documents"][0]["contentBase64"];
    std::vector<std::string> texts;
    for (int i = 0; i < 5; ++i) {
        project["operations"].push_back(operation(i));
        if (i == 3) project["documents"].erase(0);  // a content only the old snapshots hold
        std::string text = snapshotText(project);
        project["revisions"].push_back({{"id", "r" + std::to_string(i)}, {"at", "t"}, {"label", "Vieja"}, {"snapshot", text}});
        texts.push_back(std::move(text));
    }
    const std::size_t before = project.dump().size();

    Json loaded = normalizeProject(project);
    ASSERT_EQ(loaded["revisions"].size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_TRUE(isCompactSnapshot(loaded["revisions"][i]["snapshot"].get<std::string>()));
        EXPECT_EQ(snapshotTextOf(loaded, loaded["revisions"][i]), texts[i]);
    }
    ASSERT_TRUE(loaded.contains(kRevisionContentsKey));
    EXPECT_EQ(loaded[kRevisionContentsKey].size(), 1u);
    EXPECT_LT(loaded.dump().size(), before / 2);

    // Saved, read back and loaded again: the same project.
    const Json reread = storedRoundTrip(loaded);
    EXPECT_EQ(reread, loaded);
    EXPECT_EQ(normalizeProject(reread), loaded);
    EXPECT_EQ(restoreRevision(reread, "r0")["documents"][0]["contentBase64"], content);
}

std::size_t longestText(const Json& value) {
    std::size_t longest = 0;
    std::vector<const Json*> stack{&value};
    while (!stack.empty()) {
        const Json* node = stack.back();
        stack.pop_back();
        if (node->is_string()) longest = std::max(longest, node->get_ref<const std::string&>().size());
        if (node->is_structured())
            for (const Json& item : *node) stack.push_back(&item);
    }
    return longest;
}

// Issue 16: two large documents and one later change made a snapshot text longer than the
// reader takes, so the project was written and could not be opened again. A history now never
// holds a text longer than the longest document, and what would pass the project limit is
// refused before it is written.
TEST_F(Snapshots, HistoryNeverHoldsATextLongerThanOneDocument) {
    Json project = newProject("business");
    project["documents"].push_back(document("a", 300000, 11));
    project = addRevision(project, "Antes de importar documentos");
    project["documents"].push_back(document("b", 300000, 12));
    project = addRevision(project, "Confirmar documento");
    project["documents"][1]["status"] = "confirmed";
    project = addRevision(project, "Cambio");
    const std::size_t document = project["documents"][0]["contentBase64"].get_ref<const std::string&>().size();
    EXPECT_EQ(longestText(project), document);
    EXPECT_EQ(longestText(storedRoundTrip(project)), document);

    EXPECT_NO_THROW(refuseOversizedProject(project));
    const std::size_t size = JsonWriter::sizeHint(project);
    EXPECT_NO_THROW(refuseOversizedProject(project, kMaxProjectBytes - size));
    try {
        refuseOversizedProject(project, kMaxProjectBytes - size + 1);
        ADD_FAILURE() << "a project over the limit was let through";
    } catch (const Failure& failure) {
        EXPECT_EQ(std::string(failure.what()), kProjectTooLarge);
    }
}

TEST_F(Snapshots, AMissingPieceFailsOnlyThatRestoration) {
    Json project = newProject("business");
    for (int n = 0; n < 200; ++n) project["operations"].push_back(operation(n));
    project = addRevision(project, "Primera");
    Json damaged = project;
    damaged[kRevisionChunksKey][0].erase(1);  // the text is gone, the id stays
    EXPECT_NO_THROW(normalizeProject(damaged));
    const std::string id = damaged["revisions"][0]["id"];
    try {
        restoreRevision(damaged, id);
        ADD_FAILURE() << "restored a revision with a missing piece";
    } catch (const Failure& failure) {
        EXPECT_EQ(std::string(failure.what()), kRevisionIncomplete);
    }
    Json forged = project;
    forged[kRevisionChunksKey][0][1] = "otro texto";
    EXPECT_THROW(restoreRevision(forged, id), Failure);

    Json badPool = project;
    badPool[kRevisionChunksKey] = Json::array({Json::array({1, "x"})});
    EXPECT_THROW(normalizeProject(badPool), Failure);
}

}  // namespace
}  // namespace cuadrix::core
