import { useId } from "react";
import { modeInfo } from "../lib/labels";
import { DialogFrame } from "./DialogFrame";
import { kPeriodPattern } from "./state";

export type NewMode = "business" | "individual";

const kRegimeNote: Record<string, string> = {
  student: "Uso académico",
  business: "Régimen general de personas morales",
  individual: "Actividad empresarial y profesional",
};

export interface NewProjectDialogProps {
  mode: NewMode;
  name: string;
  period: string;
  setMode(mode: NewMode): void;
  setName(name: string): void;
  setPeriod(period: string): void;
  create(): void;
  sample(): void;
  close(): void;
}

export function canCreate(name: string, period: string): boolean {
  return name.trim() !== "" && kPeriodPattern.test(period);
}

export function NewProjectDialog(props: NewProjectDialogProps) {
  const nameId = useId();
  const periodId = useId();
  const modeName = useId();
  const ready = canCreate(props.name, props.period);
  return (
    <DialogFrame
      title="Un proyecto nuevo"
      subtitle="Elige cómo quieres trabajar y define el periodo."
      onClose={props.close}
    >
      <form
        className="new-project"
        onSubmit={(event) => {
          event.preventDefault();
          if (ready) props.create();
        }}
      >
        <fieldset className="mode-choice">
          <legend className="visually-hidden">Modalidad</legend>
          {(["business", "individual"] as const).map((mode) => (
            <label key={mode} className={props.mode === mode ? "mode-option selected" : "mode-option"}>
              <input
                type="radio"
                name={modeName}
                value={mode}
                checked={props.mode === mode}
                onChange={() => props.setMode(mode)}
              />
              <span>
                <strong>{modeInfo[mode].label}</strong>
                <span className="muted">{modeInfo[mode].tag}</span>
              </span>
            </label>
          ))}
        </fieldset>
        <label className="field" htmlFor={nameId}>
          <span>Nombre del proyecto</span>
          <input
            id={nameId}
            autoFocus
            value={props.name}
            placeholder={
              (props.mode as string) === "student" ? "Ej. Práctica de inventarios" : "Ej. Comercializadora del Pacífico"
            }
            onChange={(event) => props.setName(event.target.value)}
          />
        </label>
        <label className="field" htmlFor={periodId}>
          <span>Periodo</span>
          <input
            id={periodId}
            type="month"
            min="2025-01"
            max="2026-12"
            value={props.period}
            onChange={(event) => props.setPeriod(event.target.value)}
          />
        </label>
        <p className="regime-note">México · MXN · {kRegimeNote[props.mode]}</p>
        <div className="dialog-actions">
          <button type="button" onClick={props.sample}>
            Ver ejemplo de esta modalidad
          </button>
          <button type="submit" className="primary" disabled={!ready}>
            Crear proyecto
          </button>
        </div>
      </form>
    </DialogFrame>
  );
}
