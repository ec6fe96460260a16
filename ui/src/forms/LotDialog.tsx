import { useState, type FormEvent } from "react";
import { DialogFrame } from "../shell/DialogFrame";
import type { LotDialogProps } from "../shell/context";
import { Field, DialogActions, NumberInput } from "./Field";
import { buildLot, kLotDefaults, lotAcceptable, type LotFields } from "./records";
import { newId } from "./values";
import "./forms.css";

export function LotDialog({ project, save, close }: LotDialogProps) {
  const [fields, setFields] = useState<LotFields>(kLotDefaults);
  const set = <K extends keyof LotFields>(key: K, value: LotFields[K]) =>
    setFields((current) => ({ ...current, [key]: value }));
  const acceptable = lotAcceptable(fields);

  function submit(event: FormEvent) {
    event.preventDefault();
    if (acceptable) save(buildLot(fields, project, newId()));
  }

  return (
    <DialogFrame
      title="Inventario inicial"
      subtitle="Registra cada capa de costo por separado. Su valor debe estar incluido en la cuenta de almacén de la apertura."
      onClose={close}
    >
      <form className="fm-form" noValidate onSubmit={submit}>
        <div className="fm-grid">
          <Field label="Artículo / clave" wide>
            <input
              type="text"
              autoFocus
              value={fields.productId}
              onChange={(event) => set("productId", event.target.value)}
            />
          </Field>
          <Field label="Cantidad">
            <NumberInput
              min="0"
              step="any"
              value={fields.quantity}
              onChange={(text) => set("quantity", text)}
            />
          </Field>
          <Field label="Costo unitario sin IVA">
            <NumberInput
              min="0"
              step="any"
              value={fields.unitCost}
              onChange={(text) => set("unitCost", text)}
            />
          </Field>
        </div>
        <DialogActions onCancel={close} submit="Agregar existencias" disabled={!acceptable} />
      </form>
    </DialogFrame>
  );
}
