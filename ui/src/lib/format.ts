// es-MX display formats shared by every project screen.

const moneyFormat = new Intl.NumberFormat("es-MX", {
  style: "currency",
  currency: "MXN",
  minimumFractionDigits: 2,
  // An amount that rounds to zero shows no sign.
  signDisplay: "negative",
});

/**
 * "$16,000.00"; anything unreadable counts as 0. A text is handed to the formatter as it is, so
 * it is rounded half-up from its written digits, not from a binary number near them.
 */
export function formatMoney(value: string | number | null | undefined): string {
  if (typeof value === "number") return moneyFormat.format(Number.isFinite(value) ? value : 0);
  const text = String(value ?? "").trim();
  return Number.isFinite(Number(text)) ? moneyFormat.format(text as `${number}`) : moneyFormat.format(0);
}

const rateFormat = new Intl.NumberFormat("es-MX", {
  style: "percent",
  maximumFractionDigits: 4,
  useGrouping: false,
  signDisplay: "negative",
});

/** A rate as a percentage with up to four decimals ("0.125" → "12.5 %"). */
export function formatRate(rate: string): string {
  const parts = rateFormat.formatToParts(rate.trim() as `${number}`);
  return parts.filter((part) => part.type !== "percentSign" && part.type !== "literal").map((part) => part.value).join("") + " %";
}

const kDate = /^(\d{4})-(\d{2})-(\d{2})$/;
const kPeriod = /^(\d{4})-(\d{2})$/;

// Local noon keeps the day the same in every time zone.
function localNoon(year: number, month: number, day: number): Date | null {
  const date = new Date(year, month - 1, day, 12);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return date;
}

// Formatters are built once: toLocaleDateString builds one per call, which is slow on long lists.
const dayFormat = new Intl.DateTimeFormat("es-MX", { day: "2-digit", month: "short", year: "numeric" });
const monthFormat = new Intl.DateTimeFormat("es-MX", { month: "long", year: "numeric" });
const dateTimeFormat = new Intl.DateTimeFormat("es-MX", { dateStyle: "medium", timeStyle: "short" });
// A month of movements holds few distinct days.
const shownDays = new Map<string, string>();

/** "15 ene 2026"; a text that is not a real YYYY-MM-DD day is returned unchanged. */
export function formatDate(text: string): string {
  const known = shownDays.get(text);
  if (known !== undefined) return known;
  const match = kDate.exec(text ?? "");
  const date = match && localNoon(Number(match[1]), Number(match[2]), Number(match[3]));
  if (!date) return text;
  const shown = dayFormat.format(date);
  if (shownDays.size < 4096) shownDays.set(text, shown);
  return shown;
}

/** "enero de 2026"; an invalid YYYY-MM text is returned unchanged. */
export function formatPeriod(text: string): string {
  const match = kPeriod.exec(text ?? "");
  const date = match && localNoon(Number(match[1]), Number(match[2]), 15);
  if (!date) return text;
  return monthFormat.format(date);
}

/** A timestamp in the es-MX local date-time form ("12 dic 2026, 6:21 p.m."). */
export function formatDateTime(iso: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  return dateTimeFormat.format(date);
}

/** Current time as stored in records (ISO 8601 UTC with milliseconds). */
export function nowIso(): string {
  return new Date().toISOString();
}
