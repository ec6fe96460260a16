// A stand-in for the engine in the screens' tests: the ops that give the screens their figures
// (amountTotals, readAmount), answered as the engine answers them for the plain decimal texts
// the tests type. The engine's own arithmetic is tested with the engine; anything else is refused.

interface Scaled {
  units: bigint;
  scale: number;
}

function scaled(text: string): Scaled {
  const match = /^([+-])?(\d*)(?:\.(\d*))?$/.exec(text.trim());
  if (!match || (match[2] === "" && !match[3])) return { units: 0n, scale: 0 };
  const fraction = match[3] ?? "";
  const units = BigInt((match[2] || "0") + fraction);
  return { units: match[1] === "-" ? -units : units, scale: fraction.length };
}

const at = (value: Scaled, scale: number) => value.units * 10n ** BigInt(scale - value.scale);

function add(a: Scaled, b: Scaled, sign = 1n): Scaled {
  const scale = Math.max(a.scale, b.scale);
  return { units: at(a, scale) + sign * at(b, scale), scale };
}

function plain({ units, scale }: Scaled): string {
  const digits = (units < 0n ? -units : units).toString().padStart(scale + 1, "0");
  const text = scale > 0 ? `${digits.slice(0, -scale)}.${digits.slice(-scale)}`.replace(/\.?0+$/, "") : digits;
  return units < 0n && text !== "0" ? "-" + text : text;
}

function amountOf(amount: unknown): Scaled {
  if (amount === undefined || amount === null) return { units: 0n, scale: 0 };
  if (typeof amount === "string") return scaled(amount);
  if (!Array.isArray(amount) || amount.length === 0) return { units: 0n, scale: 0 };
  return (amount as string[]).map(scaled).reduce((product, factor) => ({
    units: product.units * factor.units,
    scale: product.scale + factor.scale,
  }));
}

type Line = { debit?: unknown; credit?: unknown };

function totals(groups: Line[][]) {
  return groups.map((group) => {
    let debit: Scaled = { units: 0n, scale: 0 };
    let credit: Scaled = { units: 0n, scale: 0 };
    for (const line of group) {
      debit = add(debit, amountOf(line.debit));
      credit = add(credit, amountOf(line.credit));
    }
    return { debit: plain(debit), credit: plain(credit), difference: plain(add(debit, credit, -1n)) };
  });
}

// Two decimals, half-up; null unless above zero.
function readAmount(text: string): string | null {
  if (!/^\+?(\d+(\.\d*)?|\.\d+)$/.test(text.trim())) return null;
  const value = scaled(text);
  if (value.units <= 0n) return null;
  const divisor = value.scale > 2 ? 10n ** BigInt(value.scale - 2) : 1n;
  const cents = value.scale > 2 ? (value.units + divisor / 2n) / divisor : at(value, 2);
  const digits = cents.toString().padStart(3, "0");
  return `${digits.slice(0, -2)}.${digits.slice(-2)}`;
}

/** engine.call for the tests: the figures ops, or a refusal naming the op. */
export function engineDouble(op: string, args: Record<string, unknown> = {}): Promise<unknown> {
  if (op === "amountTotals") return Promise.resolve(totals(args.groups as Line[][]));
  if (op === "readAmount") return Promise.resolve(readAmount(String(args.text)));
  return Promise.reject(new Error("sin motor: " + op));
}
