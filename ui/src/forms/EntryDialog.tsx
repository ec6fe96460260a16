import { useMemo, useRef, useState, type FormEvent } from "react";
import { formatMoney } from "../lib/format";
import { amountTotals, useAmountTotals } from "../lib/totals";
import { DialogFrame } from "../shell/DialogFrame";
import type { EntryDialogProps } from "../shell/context";
import { errorMessage } from "../shell/state";
import { useChart } from "./chart";
import { buildEntry, emptyLine, entryAcceptable, initialLines, totalsInput, type LineDraft } from "./entry";
import { Field, DialogActions, NumberInput } from "./Field";
import { accountLabel, newId, periodStart } from "./values";
import "./forms.css";

const kTexts = {
  opening: {
    title: "Saldos de apertura",
    subtitle: "Incluye las cuentas que existían al inicio. Una apertura en ceros también debe confirmarse expresamente.",
    button: "Confirmar apertura",
  },
  adjustment: {
    title: "Asiento manual",
    subtitle: "Registra ajustes, adquisiciones de activos o provisiones con su evidencia y criterio confirmado.",
    button: "Confirmar asiento",
  },
} as const;

// The engine is asked for the totals once typing pauses this long.
const kTypingPauseMs = 150;

export function EntryDialog({ project, kind, save, close }: EntryDialogProps) {
  const [lines, setLines] = useState<LineDraft[]>(() => initialLines(project, kind, newId));
  const [concept, setConcept] = useState("");
  const [date, setDate] = useState(() => periodStart(project));
  const chart = useChart(project);
  const texts = kTexts[kind];
  const [message, setMessage] = useState<string | null>(null);
  const header = { concept, date };
  // Until the engine answers for the lines as they are now, the totals of the lines before.
  const [totals] = useAmountTotals(
    useMemo(() => totalsInput(lines), [lines]),
    { delayMs: kTypingPauseMs, hold: true },
  );
  const acceptable = entryAcceptable(kind, lines, header, project, totals);
  const submitting = useRef(false);

  const changeLine = (id: string, change: Partial<LineDraft>) =>
    setLines((current) => current.map((line) => (line.id === id ? { ...line, ...change } : line)));

  // The figures shown may belong to the lines of a moment ago: the entry is checked again
  // against the engine's totals of the lines being saved.
  async function submit(event: FormEvent) {
    event.preventDefault();
    if (!acceptable || submitting.current) return;
    submitting.current = true;
    try {
      const [current] = await amountTotals(totalsInput(lines));
      if (entryAcceptable(kind, lines, header, project, current)) save(buildEntry(kind, lines, header, project, newId));
    } catch (error) {
      setMessage(errorMessage(error));
    } finally {
      submitting.current = false;
    }
  }

  return (
    <DialogFrame title={texts.title} subtitle={texts.subtitle} onClose={close} wide>
      <form className="fm-form" noValidate onSubmit={(event) => void submit(event)}>
        {kind === "adjustment" ? (
          <div className="fm-grid">
            <Field label="Concepto del asiento" wide>
              <input type="text" autoFocus value={concept} onChange={(event) => setConcept(event.target.value)} />
            </Field>
            <Field label="Fecha del asiento">
              <input type="date" value={date} onChange={(event) => setDate(event.target.value)} />
            </Field>
          </div>
        ) : null}
        <table className="fm-lines">
          <thead>
            <tr>
              <th scope="col">Cuenta</th>
              <th scope="col">Debe</th>
              <th scope="col">Haber</th>
              <th scope="col">
                <span className="visually-hidden">Quitar fila</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {lines.map((line, index) => {
              const number = index + 1;
              const known = chart.some((account) => account.code === line.accountCode);
              return (
                <tr key={line.id}>
                  <td>
                    <select
                      autoFocus={kind === "opening" && index === 0}
                      aria-label={"Cuenta apertura " + number}
                      value={line.accountCode}
                      onChange={(event) => changeLine(line.id, { accountCode: event.target.value })}
                    >
                      {known ? null : <option value={line.accountCode}>{line.accountCode}</option>}
                      {chart.map((account) => (
                        <option key={account.code} value={account.code}>
                          {accountLabel(account)}
                        </option>
                      ))}
                    </select>
                  </td>
                  <td>
                    <NumberInput
                      min="0"
                      step="0.01"
                      aria-label={"Debe apertura " + number}
                      value={line.debit}
                      onChange={(text) => changeLine(line.id, { debit: text })}
                    />
                  </td>
                  <td>
                    <NumberInput
                      min="0"
                      step="0.01"
                      aria-label={"Haber apertura " + number}
                      value={line.credit}
                      onChange={(text) => changeLine(line.id, { credit: text })}
                    />
                  </td>
                  <td>
                    <button
                      type="button"
                      className="fm-remove"
                      onClick={() => setLines((current) => current.filter((candidate) => candidate.id !== line.id))}
                    >
                      Quitar fila
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
        <div className="fm-entry-footer">
          <button type="button" onClick={() => setLines((current) => [...current, emptyLine("101.01", newId())])}>
            Agregar cuenta
          </button>
          <p className={acceptable ? "fm-difference" : "fm-difference fm-bad"}>
            <span>Diferencia de apertura</span>
            <strong className="money" aria-live="polite">
              {totals ? formatMoney(totals.difference) : "—"}
            </strong>
          </p>
        </div>
        {message ? (
          <p className="fm-alert" role="alert">
            {message}
          </p>
        ) : null}
        <DialogActions onCancel={close} submit={texts.button} disabled={!acceptable} />
      </form>
    </DialogFrame>
  );
}
