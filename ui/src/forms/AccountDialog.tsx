import { useState, type FormEvent } from "react";
import type { Account } from "../lib/types";
import { DialogFrame } from "../shell/DialogFrame";
import type { AccountDialogProps } from "../shell/context";
import { Field, DialogActions } from "./Field";
import { accountAcceptable, buildAccount, kAccountDefaults, kAccountTypes, kNatures, type AccountFields } from "./records";
import "./forms.css";

export function AccountDialog({ project, save, close }: AccountDialogProps) {
  const [fields, setFields] = useState<AccountFields>(kAccountDefaults);
  const set = <K extends keyof AccountFields>(key: K, value: AccountFields[K]) =>
    setFields((current) => ({ ...current, [key]: value }));
  const acceptable = accountAcceptable(fields, project);

  function submit(event: FormEvent) {
    event.preventDefault();
    if (acceptable) save(buildAccount(fields));
  }

  return (
    <DialogFrame
      title="Agregar cuenta"
      subtitle="La naturaleza y clasificación determinan su presentación en los reportes."
      onClose={close}
    >
      <form className="fm-form" noValidate onSubmit={submit}>
        <div className="fm-grid">
          <Field label="Código">
            <input type="text" autoFocus value={fields.code} onChange={(event) => set("code", event.target.value)} />
          </Field>
          <Field label="Nombre">
            <input type="text" value={fields.name} onChange={(event) => set("name", event.target.value)} />
          </Field>
          <Field label="Clasificación">
            <select value={fields.type} onChange={(event) => set("type", event.target.value as Account["type"])}>
              {kAccountTypes.map(([type, label]) => (
                <option key={type} value={type}>
                  {label}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Naturaleza">
            <select value={fields.nature} onChange={(event) => set("nature", event.target.value as Account["nature"])}>
              {kNatures.map(([nature, label]) => (
                <option key={nature} value={nature}>
                  {label}
                </option>
              ))}
            </select>
          </Field>
        </div>
        <DialogActions onCancel={close} submit="Agregar cuenta" disabled={!acceptable} />
      </form>
    </DialogFrame>
  );
}
