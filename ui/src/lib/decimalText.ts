// Decimal texts read as texts: their form, their sign and how two of them are ordered, digit by
// digit. No arithmetic here: every figure the screens show is the engine's.

const kDecimal = /^([+-])?(\d*)(?:\.(\d*))?$/;

/**
 * The canonical text of a decimal ("+007.50" → "7.5", "-0.00" → "0", ".5" → "0.5"), blanks
 * around allowed; null when the text is not a decimal. Equal values have equal keys.
 */
export function decimalKey(text: string | null | undefined): string | null {
  const match = kDecimal.exec(String(text ?? "").trim());
  if (!match || (match[2] === "" && (match[3] ?? "") === "")) return null;
  const whole = match[2].replace(/^0+/, "") || "0";
  const fraction = (match[3] ?? "").replace(/0+$/, "");
  const magnitude = fraction ? `${whole}.${fraction}` : whole;
  return match[1] === "-" && magnitude !== "0" ? "-" + magnitude : magnitude;
}

/** True when the text reads as zero; an unreadable text counts as zero. */
export function readsAsZero(text: string | null | undefined): boolean {
  return (decimalKey(text) ?? "0") === "0";
}

/** True when the text is a decimal above zero. */
export function isAboveZero(text: string | null | undefined): boolean {
  const key = decimalKey(text);
  return key !== null && key !== "0" && !key.startsWith("-");
}

// The stored amount form: digits with an optional fraction, or a fraction alone; no sign or blanks.
const kAmountText = /^(?:\d+(?:\.\d+)?|\.\d+)$/;

/** True when the text is a non-negative amount as the engine stores and accepts it. */
export function isAmountText(text: string): boolean {
  return kAmountText.test(text);
}

/** True when the text is a stored amount above zero. */
export function isPositiveAmount(text: string): boolean {
  return isAmountText(text) && /[1-9]/.test(text);
}

/** Orders two stored amount texts by value (-1, 0 or 1): longer whole parts first, then digit by digit. */
export function compareAmounts(left: string, right: string): number {
  const [leftWhole, leftFraction = ""] = (decimalKey(left) ?? "0").split(".");
  const [rightWhole, rightFraction = ""] = (decimalKey(right) ?? "0").split(".");
  if (leftWhole.length !== rightWhole.length) return leftWhole.length < rightWhole.length ? -1 : 1;
  const width = Math.max(leftFraction.length, rightFraction.length);
  const a = leftWhole + leftFraction.padEnd(width, "0");
  const b = rightWhole + rightFraction.padEnd(width, "0");
  return a === b ? 0 : a < b ? -1 : 1;
}
