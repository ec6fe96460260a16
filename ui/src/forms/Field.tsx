import type { ReactNode } from "react";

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
