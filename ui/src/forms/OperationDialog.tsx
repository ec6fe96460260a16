import { useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { engine } from "../client";
import { formatMoney } from "../lib/format";
import type { OperationType, PaymentMethod } from "../lib/types";
import { DialogFrame } from "../shell/DialogFrame";
import type { OperationDialogProps } from "../shell/context";
import { errorMessage } from "../shell/state";
import { useChart } from "./chart";
import { Field, CheckField, DialogActions, NumberInput } from "./Field";
import {
  articleShown,
  buildOperation,
  initialOperationFields,
  kPaymentChoices,
  kVatChoices,
  needsRelated,
  relatedChoices,
  relatedLabel,
  typeChoices,
  validateOperation,
  vatLabel,
  withRelated,
  withType,
  type OperationFields,
} from "./operation";
import { accountLabel, newId } from "./values";
import "./forms.css";

/**
 * "Total con IVA" as the entry will carry it: the engine rounds the base and the VAT each to
 * cents ("0.00" while the subtotal cannot be read or the engine has not answered).
 */
function useOperationTotal(amount: string, vatRate: string): string {
  const [total, setTotal] = useState("0.00");
  useEffect(() => {
    let current = true;
    engine.call<{ total: string } | null>("operationAmounts", { amount, vatRate }).then(
      (amounts) => current && setTotal(amounts?.total ?? "0.00"),
      () => current && setTotal("0.00"),
    );
    return () => {
      current = false;
    };
  }, [amount, vatRate]);
  return total;
}

export function OperationDialog({ project, operation, save, close }: OperationDialogProps) {
  const [fields, setFields] = useState<OperationFields>(() => initialOperationFields(project, operation));
  const total = useOperationTotal(fields.amount, fields.vatRate);
  const [message, setMessage] = useState<string | null>(null);
  const chart = useChart(project);
  const set = <K extends keyof OperationFields>(key: K, value: OperationFields[K]) =>
    setFields((current) => ({ ...current, [key]: value }));

  const expenseAccounts = chart.filter((account) => account.type === "expense");
  // An edited operation may carry an account or an original that the lists no longer offer;
  // they stay chosen (shown as they are) so that saving does not change them silently.
  const outsideAccount = fields.accountCode !== "" && !expenseAccounts.some((account) => account.code === fields.accountCode);
  const related = useMemo(() => relatedChoices(project, fields.type, operation?.id), [project, fields.type, operation?.id]);
  const outsideRelated =
    fields.relatedOperationId !== "" && !related.some((candidate) => candidate.id === fields.relatedOperationId)
      ? project.operations.find((candidate) => candidate.id === fields.relatedOperationId)
      : undefined;

  function changeType(type: OperationType) {
    const next = withType(fields, type);
    // A different kind of operation refers to a different kind of original.
    const choices = relatedChoices(project, type, operation?.id);
    if (!choices.some((candidate) => candidate.id === next.relatedOperationId)) next.relatedOperationId = "";
    setFields(next);
  }
  const showArticle = articleShown(fields, project.mode);
  const vatChoices = kVatChoices.some(([rate]) => rate === fields.vatRate)
    ? kVatChoices
    : [...kVatChoices, [fields.vatRate, vatLabel(fields.vatRate)] as const];

  const submitting = useRef(false);
  async function submit(event: FormEvent) {
    event.preventDefault();
    if (submitting.current) return;
    submitting.current = true;
    try {
      // The subtotal as the engine reads it, rounded to cents: what the operation stores.
      const reading = await engine.call<unknown>("readAmount", { text: fields.amount });
      const amount = typeof reading === "string" ? reading : null;
      const failure = validateOperation(fields, project, amount);
      setMessage(failure);
      if (failure === null && amount !== null) save(buildOperation(fields, project, operation?.id ?? newId(), amount, operation));
    } catch (error) {
      setMessage(errorMessage(error));
    } finally {
      submitting.current = false;
    }
  }

  return (
    <DialogFrame
      title="Registrar movimiento"
      subtitle="Captura el subtotal sin IVA. Verifica el total antes de confirmar."
      onClose={close}
    >
      <form className="fm-form" noValidate onSubmit={(event) => void submit(event)}>
        <div className="fm-grid">
          <Field label="Tipo de operación">
            <select value={fields.type} onChange={(event) => changeType(event.target.value as OperationType)}>
              {typeChoices(fields.type).map(([type, label]) => (
                <option key={type} value={type}>
                  {label}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Fecha">
            <input type="date" value={fields.date} onChange={(event) => set("date", event.target.value)} />
          </Field>
          <Field label="Concepto" wide>
            <input
              type="text"
              autoFocus
              value={fields.description}
              placeholder="Ej. Compra de mercancía a proveedor"
              onChange={(event) => set("description", event.target.value)}
            />
          </Field>
          <Field label="Subtotal sin IVA">
            <NumberInput
              min="0.01"
              step="0.01"
              value={fields.amount}
              onChange={(text) => set("amount", text)}
            />
          </Field>
          <Field label="IVA">
            <select value={fields.vatRate} onChange={(event) => set("vatRate", event.target.value)}>
              {vatChoices.map(([rate, label]) => (
                <option key={rate} value={rate}>
                  {label}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Forma de pago">
            <select
              value={fields.paymentMethod}
              onChange={(event) => set("paymentMethod", event.target.value as PaymentMethod)}
            >
              {kPaymentChoices.map(([method, label]) => (
                <option key={method} value={method}>
                  {label}
                </option>
              ))}
            </select>
          </Field>
          {fields.type === "expense" ? (
            <Field label="Cuenta del gasto">
              <select value={fields.accountCode} onChange={(event) => set("accountCode", event.target.value)}>
                {outsideAccount ? <option value={fields.accountCode}>{fields.accountCode}</option> : null}
                {expenseAccounts.map((account) => (
                  <option key={account.code} value={account.code}>
                    {accountLabel(account)}
                  </option>
                ))}
              </select>
            </Field>
          ) : null}
          {needsRelated(fields.type) ? (
            <Field label="Operación original" wide>
              <select
                value={fields.relatedOperationId}
                onChange={(event) =>
                  setFields(
                    withRelated(
                      fields,
                      related.find((candidate) => candidate.id === event.target.value),
                      event.target.value,
                    ),
                  )
                }
              >
                <option value="">Selecciona la factura u operación</option>
                {fields.relatedOperationId && !related.some((candidate) => candidate.id === fields.relatedOperationId) ? (
                  <option value={fields.relatedOperationId}>
                    {outsideRelated ? relatedLabel(outsideRelated) : fields.relatedOperationId}
                  </option>
                ) : null}
                {related.map((candidate) => (
                  <option key={candidate.id} value={candidate.id}>
                    {relatedLabel(candidate)}
                  </option>
                ))}
              </select>
            </Field>
          ) : null}
          {showArticle ? (
            <>
              <Field label="Artículo / clave">
                <input
                  type="text"
                  value={fields.productId}
                  placeholder="Ej. OMEGA"
                  onChange={(event) => set("productId", event.target.value)}
                />
              </Field>
              <Field label="Cantidad">
                <NumberInput
                  min="0.000001"
                  step="any"
                  value={fields.quantity}
                  onChange={(text) => set("quantity", text)}
                />
              </Field>
            </>
          ) : null}
          {fields.type === "purchase" ? (
            <Field label="Costo unitario sin IVA">
              <NumberInput
                min="0"
                step="any"
                value={fields.unitCost}
                placeholder="Base ÷ cantidad"
                onChange={(text) => set("unitCost", text)}
              />
            </Field>
          ) : null}
          {fields.type === "expense" ? (
            <div className="fm-field-wide">
              <CheckField
                label="Deducción fiscal revisada y respaldada por documentación"
                checked={fields.taxDeductible}
                onChange={(checked) => set("taxDeductible", checked)}
              />
            </div>
          ) : null}
        </div>
        <p className="fm-total">
          <span>Total con IVA</span>
          <strong className="money" aria-live="polite">
            {formatMoney(total)}
          </strong>
        </p>
        {message ? (
          <p className="fm-alert" role="alert">
            {message}
          </p>
        ) : null}
        <DialogActions onCancel={close} submit="Confirmar movimiento" />
      </form>
    </DialogFrame>
  );
}
