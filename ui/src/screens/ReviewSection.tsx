// "Revisión": the engine's findings about the open project, in its order, each with a way to
// ask about it in the assistant.
import { memo, useCallback, useMemo } from "react";
import type { Issue } from "../lib/types";
import { useWorkspace } from "../shell/context";
import { icons } from "../shell/icons";
import { PageTitle } from "../shell/PageTitle";
import { screenIcons } from "./icons";
import { useRevealedCount } from "./useRevealedCount";
import "./screens.css";
import "./reports.css";

export const kChatHandOffPrefix = "Quiero aclarar: ";

const kSeverityPill: Record<string, { text: string; className: string }> = {
  error: { text: "Por resolver", className: "pill pill-danger" },
  warning: { text: "Observación", className: "pill pill-warning" },
};
const kInfoPill = { text: "Información", className: "pill pill-muted" };

/** Memoised: an edit that leaves the findings as they were draws no card again. */
const IssueCard = memo(function IssueCard({ issue, ask }: { issue: Issue; ask: (title: string) => void }) {
  const pill = kSeverityPill[issue.severity] ?? kInfoPill;
  const severity = issue.severity === "error" || issue.severity === "warning" ? issue.severity : "info";
  return (
    <li className={`issue-card issue-${severity}`}>
      <span className="issue-icon">{severity === "error" ? screenIcons.alert : screenIcons.info}</span>
      <div className="issue-body">
        <div className="issue-heading">
          <h3>{issue.title}</h3>
          <span className={pill.className}>{pill.text}</span>
        </div>
        {issue.location ? <small className="issue-location">{issue.location}</small> : null}
        <p className="issue-detail">{issue.detail}</p>
        <div className="issue-suggestion">
          <strong>Cómo resolverlo</strong>
          <p>{issue.suggestion}</p>
        </div>
      </div>
      <button
        type="button"
        className="icon-button issue-ask"
        aria-label="Aclarar esta observación en el chat"
        title="Aclarar esta observación en el chat"
        onClick={() => ask(issue.title)}
      >
        {screenIcons.chat}
      </button>
    </li>
  );
});

function Counter({ value, label, tone }: { value: number; label: string; tone: string }) {
  return (
    <article className={`review-counter ${tone}`}>
      <strong>{value}</strong>
      <span>{label}</span>
    </article>
  );
}

export function ReviewSection() {
  const ws = useWorkspace();
  const { project, ledger, ledgerError, setSection, setChatDraft } = ws;
  // The assistant section's input takes the text; nothing is sent.
  const ask = useCallback(
    (title: string) => {
      setChatDraft?.(kChatHandOffPrefix + title);
      setSection("chat");
    },
    [setChatDraft, setSection],
  );
  const issues = ledger?.issues ?? [];
  const [shown, revealMarker] = useRevealedCount(issues.length, 100, 100);
  const operations = project?.operations;
  const confirmed = useMemo(() => (operations ?? []).filter((operation) => operation.confirmed === true).length, [operations]);
  if (!project) return null;
  if (!ledger) {
    return ledgerError ? (
      <p className="ledger-error" role="alert">
        {ledgerError}
      </p>
    ) : null;
  }

  return (
    <div className="review-section">
      <PageTitle
        eyebrow="ENTIENDE ANTES DE CORREGIR"
        title="Revisión del proyecto"
        subtitle="Una balanza que cuadra es el comienzo. Revisamos también cobertura, periodos e inventarios."
      >
        <button type="button" onClick={() => setSection("chat")}>
          {icons.chat}
          Aclarar en el chat
        </button>
      </PageTitle>

      <div className="review-counters">
        <Counter value={ws.errorCount} label="Por resolver" tone="danger" />
        <Counter value={ws.warningCount} label="Observaciones" tone="warning" />
        <Counter value={confirmed} label="Operaciones confirmadas" tone="success" />
      </div>

      {issues.length === 0 ? (
        <section className="panel review-empty">
          <span className="review-empty-icon">{icons.check}</span>
          <div>
            <h2>Sin incidencias en las reglas disponibles</h2>
            <p>
              Este resultado cubre los datos incorporados y las comprobaciones admitidas. Confirma que incluiste toda la
              información del periodo.
            </p>
          </div>
        </section>
      ) : (
        <>
          <ul className="issue-list" aria-label="Observaciones de la revisión">
            {(shown < issues.length ? issues.slice(0, shown) : issues).map((issue, index) => (
              <IssueCard key={`${issue.id}-${index}`} issue={issue} ask={ask} />
            ))}
          </ul>
          {shown < issues.length ? <div ref={revealMarker} className="reveal-more" aria-hidden="true" /> : null}
        </>
      )}

      <p className="closing-note">
        Los libros importados tienen su propio diagnóstico en Documentos. Resolver una fórmula no confirma que todas las
        operaciones del ejercicio estén incluidas.
      </p>
    </div>
  );
}
