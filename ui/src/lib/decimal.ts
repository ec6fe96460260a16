// Decimal texts without binary floating point: amounts are scaled integers (BigInt).
// Rounding is half-up (away from zero), as every amount of the records.

const kPattern = /^([+-])?(\d+(?:\.\d*)?|\.\d+)$/;

export class Decimal {
  private constructor(
    /** value = units / 10^scale */
    readonly units: bigint,
    readonly scale: number,
  ) {}

  static zero = new Decimal(0n, 0);

  /** A decimal text ("1234.5", "-0.16", ".5"; blanks around it allowed); null when unreadable. */
  static parse(text: string | number | null | undefined): Decimal | null {
    if (text === null || text === undefined) return null;
    const match = kPattern.exec(String(text).trim());
    if (!match) return null;
    const [whole, fraction = ""] = match[2].split(".");
    const units = BigInt((whole || "0") + fraction);
    return new Decimal(match[1] === "-" ? -units : units, fraction.length);
  }

  /** Unreadable texts count as 0. */
  static of(text: string | number | null | undefined): Decimal {
    return Decimal.parse(text) ?? Decimal.zero;
  }

  private rescale(scale: number): bigint {
    return this.units * 10n ** BigInt(scale - this.scale);
  }

  plus(other: Decimal): Decimal {
    const scale = Math.max(this.scale, other.scale);
    return new Decimal(this.rescale(scale) + other.rescale(scale), scale);
  }

  minus(other: Decimal): Decimal {
    return this.plus(new Decimal(-other.units, other.scale));
  }

  times(other: Decimal): Decimal {
    return new Decimal(this.units * other.units, this.scale + other.scale);
  }

  compare(other: Decimal): number {
    const scale = Math.max(this.scale, other.scale);
    const left = this.rescale(scale);
    const right = other.rescale(scale);
    return left < right ? -1 : left > right ? 1 : 0;
  }

  isZero(): boolean {
    return this.units === 0n;
  }

  sign(): number {
    return this.units > 0n ? 1 : this.units < 0n ? -1 : 0;
  }

  /** Rounded half-up (away from zero) to `places` decimals. */
  round(places: number): Decimal {
    if (this.scale <= places) return new Decimal(this.rescale(places), places);
    const divisor = 10n ** BigInt(this.scale - places);
    const magnitude = this.units < 0n ? -this.units : this.units;
    let quotient = magnitude / divisor;
    if ((magnitude % divisor) * 2n >= divisor) quotient += 1n;
    return new Decimal(this.units < 0n ? -quotient : quotient, places);
  }

  /** Exactly `places` decimals, half-up; a value that rounds to zero has no sign. */
  toFixed(places: number): string {
    const rounded = this.round(places);
    const negative = rounded.units < 0n;
    let digits = (negative ? -rounded.units : rounded.units).toString().padStart(places + 1, "0");
    if (places > 0) digits = digits.slice(0, -places) + "." + digits.slice(-places);
    return negative ? "-" + digits : digits;
  }

  /** Up to `places` decimals (default 6), no trailing zeros: quantity texts. */
  toQuantity(places = 6): string {
    const text = this.toFixed(places);
    return text.includes(".") ? text.replace(/\.?0+$/, "") : text;
  }

  toString(): string {
    return this.toQuantity(this.scale);
  }
}

/** A money text (two decimals, half-up) of a decimal text; null when unreadable. */
export function moneyText(text: string | number | null | undefined): string | null {
  const value = Decimal.parse(text);
  return value ? value.toFixed(2) : null;
}

/** Sum of decimal texts, unreadable ones counting as 0. */
export function sum(texts: Iterable<string | null | undefined>): Decimal {
  let total = Decimal.zero;
  for (const text of texts) total = total.plus(Decimal.of(text));
  return total;
}
