import { useEffect, useRef, useState, type InputHTMLAttributes } from "react";
import { engine } from "../client";
import { formatPeriod } from "../lib/format";
import type { Project, TaxConfig } from "../lib/types";
import type { SettingsFormProps } from "../shell/context";
import { CheckField, Field } from "./Field";
import "./forms.css";

export const settingsNotices = {
  closed: "Periodo cerrado con la versión normativa del proyecto.",
  reopened: "Periodo reabierto con historial.",
} as const;

/** The months the settings form offers: January 2025 to December 2026. */
export const kPeriods: string[] = ["2025", "2026"].flatMap((year) =>
  Array.from({ length: 12 }, (_, month) => year + "-" + String(month + 1).padStart(2, "0")),
);

export function withPeriod(project: Project, period: string): Project {
  return { ...project, period, ruleSetId: "mx-" + period.slice(0, 4) + "-v1" };
}

type DraftInputProps = Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange"> & {
  value: string;
  commit(text: string): void;
  transform?(text: string): string;
};

/**
 * A text kept locally while typed and handed on at every keystroke. The project value comes
 * back later (edits are asynchronous), so it replaces the local text only while the field
 * is not being edited; a refused change shows the stored value again on leaving the field.
 */
function DraftInput({ value, commit, transform, ...rest }: DraftInputProps) {
  const [draft, setDraft] = useState(value);
  const editing = useRef(false);
  useEffect(() => {
    if (!editing.current) setDraft(value);
  }, [value]);
  return (
    <input
      {...rest}
      value={draft}
      onFocus={() => {
        editing.current = true;
      }}
      onBlur={() => {
        editing.current = false;
        setDraft(value);
      }}
      onChange={(event) => {
        const text = transform ? transform(event.target.value) : event.target.value;
        setDraft(text);
        commit(text);
      }}
    />
  );
}

type TaxText = "coefficient" | "previousIsr" | "priorTaxableIncome" | "priorDeductions" | "priorRetentions" | "vatRetentions";

const kTaxTexts: ReadonlyArray<readonly [TaxText, string]> = [
  ["coefficient", "Coeficiente de utilidad · persona moral"],
  ["previousIsr", "ISR provisional pagado previamente"],
  ["priorTaxableIncome", "Ingresos acumulados de meses anteriores"],
  ["priorDeductions", "Deducciones de meses anteriores"],
  ["priorRetentions", "Retenciones de ISR acumuladas"],
  ["vatRetentions", "IVA retenido al contribuyente · periodo"],
];

export function SettingsForm({
  project,
  replaceProject,
  editProject,
  openOpening,
  openAccount,
  openHistory,
  notify,
  deleteProject,
}: SettingsFormProps) {
  const closed = project.closed;
  const [reason, setReason] = useState("");
  const [pending, setPending] = useState(false);
  const [confirmingDelete, setConfirmingDelete] = useState(false);

  const edit = (change: (project: Project) => Project, label?: string) => void editProject(change, label);
  const editTax = (change: Partial<TaxConfig>) =>
    edit((current) => ({ ...current, taxConfig: { ...current.taxConfig, ...change } }));

  async function closeOrReopen() {
    setPending(true);
    try {
      const result = closed
        ? await engine.call<Project>("reopenProject", { project, reason })
        : await engine.call<Project>("closeProject", { project });
      replaceProject(result);
      setReason("");
      notify(closed ? settingsNotices.reopened : settingsNotices.closed);
    } catch (error) {
      notify(error instanceof Error ? error.message : String(error), true);
    } finally {
      setPending(false);
    }
  }

  const periods = kPeriods.includes(project.period) ? kPeriods : [project.period, ...kPeriods];
  const tax = project.taxConfig ?? ({} as TaxConfig);

  return (
    <div className="fm-settings">
      <section className="panel fm-panel" aria-labelledby="fm-project-data">
        <h2 id="fm-project-data">Datos del proyecto</h2>
        <div className="fm-grid">
          <Field label="Nombre">
            <DraftInput
              type="text"
              disabled={closed}
              value={project.name}
              commit={(name) => edit((current) => ({ ...current, name }))}
            />
          </Field>
          <Field label="RFC">
            <DraftInput
              type="text"
              disabled={closed}
              value={project.rfc}
              placeholder="RFC del contribuyente"
              autoCapitalize="characters"
              transform={(text) => text.toUpperCase()}
              commit={(rfc) => edit((current) => ({ ...current, rfc }))}
            />
          </Field>
          <Field label="Periodo">
            <select
              disabled={closed}
              value={project.period}
              onChange={(event) => {
                const period = event.target.value;
                edit((current) => withPeriod(current, period), "Cambiar periodo");
              }}
            >
              {periods.map((period) => (
                <option key={period} value={period}>
                  {formatPeriod(period)}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Método de registro">
            <select
              disabled={closed}
              value={project.inventorySystem}
              onChange={(event) => {
                const inventorySystem = event.target.value as Project["inventorySystem"];
                edit((current) => ({ ...current, inventorySystem }), "Cambiar método");
              }}
            >
              <option value="perpetual">Inventarios perpetuos</option>
              <option value="analytical">Analítico</option>
            </select>
          </Field>
          <Field label="Valuación de inventarios">
            <select
              disabled={closed}
              value={project.valuation}
              onChange={(event) => {
                const valuation = event.target.value as Project["valuation"];
                edit((current) => ({ ...current, valuation }), "Cambiar valuación");
              }}
            >
              <option value="fifo">PEPS</option>
              <option value="average">Promedio móvil</option>
            </select>
          </Field>
          <Field label="Inventario final confirmado · analítico">
            <DraftInput
              type="number"
              inputMode="decimal"
              min="0"
              step="0.01"
              disabled={closed}
              value={tax.finalInventory ?? ""}
              placeholder="Requiere conteo y valuación"
              commit={(finalInventory) => editTax({ finalInventory })}
            />
          </Field>
        </div>
        <div className="fm-actions fm-actions-start">
          <button type="button" disabled={closed} onClick={openOpening}>
            Registrar apertura
          </button>
          <button type="button" disabled={closed} onClick={openAccount}>
            Agregar cuenta
          </button>
          <button type="button" onClick={openHistory}>
            Historial
          </button>
        </div>
      </section>

      <section className="panel fm-panel" aria-labelledby="fm-tax-data">
        <h2 id="fm-tax-data">Datos del papel de trabajo fiscal</h2>
        <p className="fm-note">Confirma la información previa. Una deducción o retención no se presume por ausencia de datos.</p>
        <div className="fm-grid">
          {kTaxTexts.map(([key, label]) => (
            <Field key={key} label={label}>
              <DraftInput
                type="number"
                inputMode="decimal"
                min="0"
                step="any"
                disabled={closed}
                value={tax[key] ?? ""}
                commit={(text) => editTax({ [key]: text })}
              />
            </Field>
          ))}
        </div>
        <div className="fm-checks">
          <CheckField
            label="Verifiqué los acumulados y pagos de meses anteriores"
            checked={tax.priorPeriodConfirmed === true}
            disabled={closed}
            onChange={(priorPeriodConfirmed) => editTax({ priorPeriodConfirmed })}
          />
          <CheckField
            label="Revisé las retenciones de ISR e IVA aplicables"
            checked={tax.retentionsConfirmed === true}
            disabled={closed}
            onChange={(retentionsConfirmed) => editTax({ retentionsConfirmed })}
          />
        </div>
      </section>

      <section className="panel fm-panel" aria-labelledby="fm-closing">
        <div className="fm-panel-head">
          <h2 id="fm-closing">Cierre del periodo</h2>
          <span className={closed ? "fm-badge fm-badge-closed" : "fm-badge fm-badge-open"}>
            {closed ? "Periodo cerrado" : "Periodo abierto"}
          </span>
        </div>
        <p className="fm-note">
          El cierre conserva la versión de reglas y evita cambios hasta reabrirlo. Atiende las incidencias antes de confirmar.
        </p>
        {closed ? (
          <Field label="Motivo de reapertura" wide>
            <input
              type="text"
              value={reason}
              placeholder="Ej. Incorporar una factura pendiente"
              onChange={(event) => setReason(event.target.value)}
            />
          </Field>
        ) : null}
        <div className="fm-actions fm-actions-start">
          <button type="button" className="primary" disabled={pending} onClick={() => void closeOrReopen()}>
            {closed ? "Reabrir periodo" : "Confirmar cierre"}
          </button>
        </div>
      </section>

      <section className="panel fm-panel" aria-labelledby="fm-projects">
        <h2 id="fm-projects">Proyectos en este equipo</h2>
        <p className="fm-note">Antes de eliminar un proyecto, puedes descargar un respaldo desde Reportes.</p>
        {confirmingDelete ? (
          <div className="fm-confirm" role="group" aria-labelledby="fm-delete-question">
            <p id="fm-delete-question">{"¿Eliminar “" + project.name + "” de este equipo?"}</p>
            <div className="fm-actions fm-actions-start">
              <button
                type="button"
                className="fm-danger"
                onClick={() => {
                  setConfirmingDelete(false);
                  void deleteProject();
                }}
              >
                Sí, eliminar
              </button>
              <button type="button" autoFocus onClick={() => setConfirmingDelete(false)}>
                Cancelar
              </button>
            </div>
          </div>
        ) : (
          <div className="fm-actions fm-actions-start">
            <button type="button" className="fm-danger-outline" onClick={() => setConfirmingDelete(true)}>
              Eliminar este proyecto
            </button>
          </div>
        )}
      </section>
    </div>
  );
}
