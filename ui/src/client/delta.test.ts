import { describe, expect, it } from "vitest";
import { applyDelta, DeltaMismatch, deltaText } from "./delta";

const longText = "a".repeat(600);

describe("applyDelta", () => {
  // The same changes the engine's own tests pin, as the engine writes them.
  it.each([
    ["member changed", { a: 1, b: 2 }, [1, { b: [0, 3] }], { a: 1, b: 3 }],
    ["same object", { a: 1 }, [1, {}], { a: 1 }],
    ["members renamed", { a: 1 }, [0, { c: 1 }], { c: 1 }],
    ["item inserted", [1, 2, 3, 4], [2, [[0, 0, 2], [1, 9], [0, 2, 2]]], [1, 2, 9, 3, 4]],
    ["items removed", [1, 2, 3, 4], [2, [[0, 0, 1], [0, 3, 1]]], [1, 4]],
    ["item moved", [1, 2, 3, 4], [2, [[0, 1, 2], [1, 1], [0, 3, 1]]], [2, 3, 1, 4]],
    ["array emptied", [1, 2], [2, []], []],
    ["type changed", { a: [1] }, [1, { a: [0, "x"] }], { a: "x" }],
    ["record changed in place", [{ id: "a", n: 1 }, 2], [2, [[2, 0, [1, { n: [0, 5] }]], [0, 1, 1]]], [{ id: "a", n: 5 }, 2]],
    ["long text written whole", { note: longText }, [1, { note: [0, longText + "XY"] }], { note: longText + "XY" }],
  ])("%s", (_name, before, change, after) => {
    expect(applyDelta(before, change)).toEqual(after);
  });

  it("keeps the identity of what did not change", () => {
    const kept = { id: "op-1", lines: [1, 2] };
    const before = { entries: [kept, { id: "op-2" }], totals: { debit: "1" } };
    const after = applyDelta(before, [1, { entries: [2, [[0, 0, 1], [1, { id: "op-3" }]]] }]) as typeof before;
    expect(after.entries[0]).toBe(kept);
    expect(after.totals).toBe(before.totals);
    expect(before.entries).toHaveLength(2);
  });

  it("sets a member named __proto__ as an own member", () => {
    const before = JSON.parse('{"__proto__":{"x":1},"a":1}') as Record<string, unknown>;
    const after = applyDelta(before, JSON.parse('[1,{"__proto__":[0,{"x":2}]}]')) as Record<string, unknown>;
    expect(Object.getPrototypeOf(after)).toBe(Object.prototype);
    expect(Object.keys(after)).toEqual(["__proto__", "a"]);
    expect(after["__proto__"]).toEqual({ x: 2 });
  });

  it.each([
    ["not a change", [1], 5],
    ["unknown kind", [1], [7, 1]],
    ["unknown member", { a: 1 }, [1, { b: [0, 2] }]],
    ["object change of an array", [1], [1, {}]],
    ["copy past the end", [1, 2], [2, [[0, 1, 2]]]],
    ["negative start", [1, 2], [2, [[0, -1, 1]]]],
    ["changed item past the end", [1, 2], [2, [[2, 2, [0, 1]]]]],
    // Text pieces are no longer a kind of change, even where they would fit.
    ["text pieces", longText, [3, [[0, 0, 300], [1, "XY"], [0, 300, 300]]]],
    ["text pieces shaped as array pieces", [1, 2], [3, [[0, 0, 2]]]],
  ])("refuses %s", (_name, before, change) => {
    expect(() => applyDelta(before, change)).toThrow(DeltaMismatch);
  });
});

describe("deltaText", () => {
  const record = (id: number) => ({ id: `op-${id}`, amount: String(id * 10), lines: [{ account: "401.01" }] });
  const operations = Array.from({ length: 200 }, (_, i) => record(i));
  const project = { id: "p", name: "Tienda", operations, taxConfig: { regime: "601" } };

  it.each([
    ["a record changed", { ...project, operations: operations.map((op, i) => (i === 50 ? { ...op, amount: "1" } : op)) }],
    ["a record added", { ...project, operations: [...operations.slice(0, 10), record(999), ...operations.slice(10)] }],
    ["a record removed", { ...project, operations: operations.filter((_, i) => i !== 120) }],
    ["records at both ends", { ...project, operations: [record(-1), ...operations.slice(1, -1), record(1000)] }],
    ["a member added", { ...project, closed: true }],
    ["a member left out", { ...project, name: undefined }],
    ["a small member changed", { ...project, taxConfig: { regime: "612" } }],
    ["everything new", { other: [new Date(0), undefined, () => 1, NaN] }],
  ])("rebuilds the new value: %s", (_name, after) => {
    const change = JSON.parse(deltaText(project, after));
    expect(applyDelta(JSON.parse(JSON.stringify(project)), change)).toEqual(JSON.parse(JSON.stringify(after)));
  });

  it("writes only the records that are not the same objects", () => {
    const after = { ...project, operations: operations.map((op, i) => (i === 50 ? { ...op, amount: "1" } : op)) };
    const text = deltaText(project, after);
    expect(text.length).toBeLessThan(200);
    expect(text).toContain('"amount":[0,"1"]');
    expect(deltaText(project, project)).toBe("[1,{}]");
  });

  it("writes a changed text whole, however long", () => {
    expect(deltaText({ note: longText }, { note: longText + "XY" })).toBe(`[1,{"note":[0,"${longText}XY"]}]`);
  });
});
