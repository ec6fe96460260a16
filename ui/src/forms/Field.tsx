import type { InputHTMLAttributes, ReactNode } from "react";

/** A labelled control: the label wraps the control so its text is the control's name. */
export function Field({ label, children, wide }: { label: string; children: ReactNode; wide?: boolean }) {
  return (
    <label className={wide ? "fm-field fm-field-wide" : "fm-field"}>
      <span className="fm-label">{label}</span>
      {children}
    </label>
  );
}

/** A checkbox with its label after it. */
export function CheckField({
  label,
  checked,
  disabled,
  onChange,
}: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  onChange(checked: boolean): void;
}) {
  return (
    <label className="fm-check">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

type NumberInputProps = Omit<InputHTMLAttributes<HTMLInputElement>, "type" | "inputMode" | "value" | "onChange"> & {
  value: string;
  onChange(text: string): void;
  /** Whole numbers: the numeric keypad instead of the decimal one. */
  whole?: boolean;
};

/** A number box that hands back its text as typed; amounts stay texts until the engine reads them. */
export function NumberInput({ value, onChange, whole, ...rest }: NumberInputProps) {
  return (
    <input
      type="number"
      inputMode={whole ? "numeric" : "decimal"}
      {...rest}
      value={value}
      onChange={(event) => onChange(event.target.value)}
    />
  );
}

/** A dialog's closing row: cancel, then its one primary action. */
export function DialogActions({ onCancel, submit, disabled }: { onCancel(): void; submit: ReactNode; disabled?: boolean }) {
  return (
    <div className="fm-actions">
      <button type="button" onClick={onCancel}>
        Cancelar
      </button>
      <button type="submit" className="primary" disabled={disabled}>
        {submit}
      </button>
    </div>
  );
}
