import { describe, expect, it } from "vitest";
import { jsonText } from "./jsonText";

const operation = (i: number) => ({
  id: `op-${i}`,
  date: "2026-01-15",
  type: i % 2 ? "sale" : "purchase",
  description: `Venta "${i}" — ñandú\n\\ 😀`,
  amount: String(1000 + i),
  confirmed: i % 3 !== 0,
  sourceIds: i % 5 ? [`s${i}`] : [],
  note: undefined,
  2: "clave numérica",
});

describe("jsonText", () => {
  it("writes what JSON.stringify writes", () => {
    const operations = Array.from({ length: 200 }, (_, i) => operation(i));
    const cases: unknown[] = [
      { project: { id: "p", operations, bankTransactions: operations.slice(0, 70), revisions: [] }, label: "Edición" },
      { a: undefined, b: () => 1, c: Symbol("s"), d: [undefined, () => 1, Symbol("s"), null, NaN, -0, 1e21] },
      { nested: [[1, 2], [operations.slice(0, 65)], { deep: { deeper: [] } }] },
      { when: new Date(Date.UTC(2026, 0, 1)), boxed: [new Number(3), new String("x"), new Boolean(false)] },
      { long: Array.from({ length: 100 }, (_, i) => (i % 4 === 0 ? null : i % 4 === 1 ? [i] : i % 4 === 2 ? `t${i}` : { i })) },
      Object.assign(Object.create(null), { sinPrototipo: true, 10: "diez", 1: "uno" }),
      { withToJSON: Array.from({ length: 70 }, (_, i) => ({ i, toJSON: () => ({ replaced: i }) })) },
      { holes: [1, , 3], longHoles: Object.assign(new Array(80), { 5: { i: 5 } }) },
      [],
      {},
    ];
    for (const value of cases) expect(jsonText(value)).toBe(JSON.stringify(value));
  });

  it("writes an edited record again and keeps the others", () => {
    const operations = Array.from({ length: 100 }, (_, i) => operation(i));
    const before = { project: { operations } };
    expect(jsonText(before)).toBe(JSON.stringify(before));
    // An edit makes a new record and a new array; the untouched records keep their identity.
    const edited = { ...operations[40], confirmed: true, amount: "99.50" };
    const after = { project: { operations: operations.map((item, i) => (i === 40 ? edited : item)) } };
    expect(jsonText(after)).toBe(JSON.stringify(after));
    expect(jsonText(after)).toContain('"amount":"99.50"');
    // The same records in another project value are written the same way.
    const removed = { project: { operations: operations.filter((_, i) => i !== 3) } };
    expect(jsonText(removed)).toBe(JSON.stringify(removed));
  });
});
