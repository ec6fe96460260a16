// Confirming many proposed operations at once: only what the ledger posts is confirmed.
#include "core/confirmation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ledger.h"
#include "core/tests/ledger_fixture.h"

namespace cuadrix::core {
namespace {

using testing::operation;
using testing::referenceProject;

// Marks a fixture operation as a proposal by forcing confirmed to false, whatever operation() put
// there.
Json pending(Json op) {
    op["confirmed"] = false;
    return op;
}

// The reference project and a few proposals, as an import leaves them.
Json withProposals() {
    Json p = referenceProject();
    // Each proposal is built for one outcome: "ok" and "sale" post, "late" and "invoice" carry
    // February dates the test expects outside the period, "zero" has a zero amount, "account"
    // names an account code the project lacks, and "paid" collects "invoice".
    p["operations"].push_back(pending(operation("ok", "expense", "2026-01-20", "100", "bank")));
    p["operations"].push_back(pending(operation("late", "expense", "2026-02-03", "100", "bank")));
    p["operations"].push_back(pending(operation("zero", "purchase", "2026-01-21", "0", "credit")));
    p["operations"].push_back(pending(operation("account", "expense", "2026-01-22", "50", "bank", {{"accountCode", "999.99"}})));
    p["operations"].push_back(pending(operation("invoice", "sale", "2026-02-04", "1000", "credit")));
    p["operations"].push_back(pending(operation("paid", "collection", "2026-01-25", "1000", "bank", {{"relatedOperationId", "invoice"}})));
    p["operations"].push_back(pending(operation("sale", "sale", "2026-01-26", "500", "credit")));
    return p;
}

// Keeps the refused ids in the order checkConfirmation reports them, so the expectations below
// check order as well as membership.
std::vector<std::string> idsOf(const std::vector<RefusedOperation>& refused) {
    std::vector<std::string> ids;
    for (const RefusedOperation& r : refused) ids.push_back(r.id);
    return ids;
}

TEST(Confirmation, ConfirmsWhatTheLedgerPostsAndSaysWhyTheRestStaysOut) {
    const Json project = withProposals();
    // Mixes the proposals with "buy", which the test treats as already confirmed, and "nobody",
    // which matches no operation; neither one appears in confirmed or in refused.
    const std::vector<std::string> all = {"ok", "late", "zero", "account", "invoice", "paid", "sale", "buy", "nobody"};
    ConfirmationCheck check = checkConfirmation(project, all);

    // Already confirmed ("buy") and unknown ids are left alone.
    EXPECT_EQ(check.confirmed, (std::vector<std::string>{"ok", "sale"}));
    // Here the refused ids follow the order of the requested list.
    EXPECT_EQ(idsOf(check.refused), (std::vector<std::string>{"late", "zero", "account", "invoice", "paid"}));
    // A refusal carries a general reason, a detail made of the description and the date, and the
    // description alone.
    EXPECT_EQ(check.refused[0].reason, "Operación fuera del periodo");
    EXPECT_EQ(check.refused[0].detail, "op late: 2026-02-03");
    EXPECT_EQ(check.refused[0].description, "op late");
    EXPECT_EQ(check.refused[1].reason, "Importe o tasa inválidos");
    EXPECT_EQ(check.refused[2].reason, "Cuenta inexistente");
    // A collection of an invoice that is itself refused cannot be posted either.
    EXPECT_EQ(check.refused[4].reason, "No se registró una operación");
    // Reasons are counted: "late" and "invoice" both fall outside the period, giving (2); three
    // reasons are named and "y otros motivos" covers the fourth, the collection's. With two
    // operations accepted the notice is not an error.
    EXPECT_EQ(check.notice,
              "2 movimientos confirmados. 5 movimientos no se confirmaron: Operación fuera del periodo (2), Importe o "
              "tasa inválidos (1), Cuenta inexistente (1) y otros motivos. Corrígelos y vuelve a confirmarlos.");
    EXPECT_FALSE(check.noticeIsError);
    // Comparing with a freshly built project shows the check leaves its input as it was.
    EXPECT_EQ(project, withProposals());  // the project is not changed

    // Confirming what was accepted leaves no error about any of them in the books.
    Json confirmed = project;
    // Marks only the accepted ids as confirmed, as a caller would store them, then builds the
    // ledger from that project.
    for (Json& op : confirmed["operations"])
        for (const std::string& id : check.confirmed)
            if (op["id"] == id) op["confirmed"] = true;
    for (const Issue& issue : buildLedger(confirmed).issues) {
        // Warnings and issues tied to no operation are skipped; only an error pointing at an
        // accepted id fails the test.
        if (issue.severity != "error" || !issue.operationId) continue;
        for (const std::string& id : check.confirmed) EXPECT_NE(*issue.operationId, id) << issue.id;
    }
}

TEST(Confirmation, NoticeTexts) {
    const Json project = withProposals();
    // Each case pairs the requested ids with the exact notice and whether it must be flagged as an
    // error.
    struct Case {
        std::vector<std::string> ids;
        std::string notice;
        bool error;
    } cases[] = {
        {{"ok"}, "1 movimiento confirmado.", false},
        {{"ok", "sale"}, "2 movimientos confirmados.", false},
        {{"ok", "late"},
         "1 movimiento confirmado. 1 movimiento no se confirmó: Operación fuera del periodo (op late: 2026-02-03). "
         "Corrígelo y vuelve a confirmarlo.",
         false},
        {{"late", "zero"},
         "0 movimientos confirmados. 2 movimientos no se confirmaron: Operación fuera del periodo (1), Importe o tasa "
         "inválidos (1). Corrígelos y vuelve a confirmarlos.",
         true},
        {{"buy", "collect"}, "No hay movimientos por confirmar.", false},
        {{}, "No hay movimientos por confirmar.", false},
    };
    // In these cases one refusal prints its detail in parentheses with singular wording, several
    // print a count per reason, the notice is an error only when nothing was confirmed and
    // something was refused, and a request with nothing pending gets a plain notice.
    for (const Case& c : cases) {
        ConfirmationCheck check = checkConfirmation(project, c.ids);
        EXPECT_EQ(check.notice, c.notice) << c.ids.size();
        EXPECT_EQ(check.noticeIsError, c.error) << c.notice;
    }
}

TEST(Confirmation, AsJson) {
    // The repeated "ok" shows up once in confirmed, so a duplicate id is not confirmed twice.
    Json json = toJson(checkConfirmation(withProposals(), {"ok", "late", "ok"}));
    EXPECT_EQ(json["confirmed"], Json::array({"ok"}));
    // Each refused entry serializes to its id, description, reason and detail.
    EXPECT_EQ(json["refused"], Json::array({Json{{"id", "late"},
                                                 {"description", "op late"},
                                                 {"reason", "Operación fuera del periodo"},
                                                 {"detail", "op late: 2026-02-03"}}}));
    EXPECT_EQ(json["noticeIsError"], false);
}

}  // namespace
}  // namespace cuadrix::core
