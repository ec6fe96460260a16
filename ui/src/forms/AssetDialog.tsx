import { useState, type FormEvent } from "react";
import type { FixedAsset } from "../lib/types";
import { DialogFrame } from "../shell/DialogFrame";
import type { AssetDialogProps } from "../shell/context";
import { Field, DialogActions, NumberInput } from "./Field";
import { assetAcceptable, buildAsset, initialAssetFields, kAssetTypes, type AssetFields } from "./records";
import { newId } from "./values";
import "./forms.css";

export function AssetDialog({ project, save, close }: AssetDialogProps) {
  const [fields, setFields] = useState<AssetFields>(() => initialAssetFields(project));
  const set = <K extends keyof AssetFields>(key: K, value: AssetFields[K]) =>
    setFields((current) => ({ ...current, [key]: value }));
  const acceptable = assetAcceptable(fields);

  function submit(event: FormEvent) {
    event.preventDefault();
    if (acceptable) save(buildAsset(fields, newId()));
  }

  return (
    <DialogFrame
      title="Registrar activo"
      subtitle="Método lineal contable. Confirma por separado adquisición, vida útil y tratamiento fiscal."
      onClose={close}
    >
      <form className="fm-form" noValidate onSubmit={submit}>
        <div className="fm-grid">
          <Field label="Descripción" wide>
            <input type="text" autoFocus value={fields.name} onChange={(event) => set("name", event.target.value)} />
          </Field>
          <Field label="Tratamiento">
            <select value={fields.type} onChange={(event) => set("type", event.target.value as FixedAsset["type"])}>
              {kAssetTypes.map(([type, label]) => (
                <option key={type} value={type}>
                  {label}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Fecha de inicio de uso">
            <input type="date" value={fields.startDate} onChange={(event) => set("startDate", event.target.value)} />
          </Field>
          <Field label="Costo sin IVA">
            <NumberInput
              min="0"
              step="0.01"
              value={fields.cost}
              onChange={(text) => set("cost", text)}
            />
          </Field>
          <Field label="Valor residual">
            <NumberInput
              min="0"
              step="0.01"
              value={fields.residual}
              onChange={(text) => set("residual", text)}
            />
          </Field>
          <Field label="Vida útil en meses">
            <NumberInput
              whole
              min="1"
              step="1"
              value={fields.life}
              onChange={(text) => set("life", text)}
            />
          </Field>
        </div>
        <DialogActions onCancel={close} submit="Confirmar activo" disabled={!acceptable} />
      </form>
    </DialogFrame>
  );
}
