import { describe, expect, it } from "vitest";
import { compareAmounts, decimalKey, isAboveZero, isPositiveAmount, readsAsZero } from "./decimalText";
import { formatDate, formatMoney, formatPeriod, formatRate } from "./format";
import { LedgerRecomputer, ledgerInput, type LedgerState } from "./ledger";
import type { LedgerResult, Project } from "./types";

describe("es-MX formats", () => {
  it.each([
    ["16000", "$16,000.00"],
    ["6000.5", "$6,000.50"],
    ["-1234.567", "-$1,234.57"],
    ["0", "$0.00"],
    ["", "$0.00"],
    ["abc", "$0.00"],
    [undefined, "$0.00"],
    // rounded half-up from the written digits, not from the binary number nearest them
    ["100.005", "$100.01"],
    ["1.005", "$1.01"],
    ["100.004999", "$100.00"],
    ["-0.005", "-$0.01"],
    ["-0.004", "$0.00"],
    [" 0.225 ", "$0.23"],
    ["12345678901234567890.125", "$12,345,678,901,234,567,890.13"],
    ["1,000", "$0.00"],
  ])("money %s → %s", (value, expected) => {
    expect(formatMoney(value)).toBe(expected);
  });

  it.each([
    ["0.5", "50 %"],
    ["0.125", "12.5 %"],
    ["0.123456789", "12.3457 %"],
    ["12.5", "1250 %"],
    ["-0.0000001", "0 %"],
  ])("rate %s → %s", (rate, expected) => {
    expect(formatRate(rate)).toBe(expected);
  });

  it.each([
    ["2026-01-15", "15 ene 2026"],
    ["2026-12-01", "01 dic 2026"],
    ["2026-02-30", "2026-02-30"],
    ["15/01/2026", "15/01/2026"],
  ])("date %s → %s", (text, expected) => {
    expect(formatDate(text)).toBe(expected);
  });

  it.each([
    ["2026-01", "enero de 2026"],
    ["2025-12", "diciembre de 2025"],
    ["2026-13", "2026-13"],
    ["", ""],
  ])("period %s → %s", (text, expected) => {
    expect(formatPeriod(text)).toBe(expected);
  });
});

describe("decimal texts", () => {
  it.each([
    ["0.16", "0.16"],
    [".16", "0.16"],
    ["+000.1600", "0.16"],
    [" 5. ", "5"],
    ["-0.00", "0"],
    ["-12.50", "-12.5"],
    ["0", "0"],
    [".", null],
    ["", null],
    ["1e3", null],
    ["1,000", null],
    ["- 5", null],
  ])("the key of %j is %j", (text, key) => {
    expect(decimalKey(text)).toBe(key);
  });

  it("tells zero and the sign from the digits", () => {
    expect(["0", "0.00", "-0.0", "", "abc"].every(readsAsZero)).toBe(true);
    expect(["0.001", "-5"].some(readsAsZero)).toBe(false);
    expect(["0.001", "+2", "118560.00"].every(isAboveZero)).toBe(true);
    expect(["0", "-0.01", "x", ""].some(isAboveZero)).toBe(false);
    expect(["5", "0.01", ".5", "007"].every(isPositiveAmount)).toBe(true);
    expect(["0", "0.00", "-5", "+5", " 5", "5.", "1e3", ""].some(isPositiveAmount)).toBe(false);
  });

  it.each([
    ["1000", "1000.01", -1],
    ["1000.00", "1000", 0],
    ["999.999", "1000", -1],
    ["0100", "99.5", 1],
    [".5", "0.50", 0],
    ["2", "1.999", 1],
    ["12345678901234567890.1", "12345678901234567890.09", 1],
  ])("%s compared with %s is %i", (left, right, order) => {
    expect(compareAmounts(left, right)).toBe(order);
    expect(compareAmounts(right, left)).toBe(order === 0 ? 0 : -order);
  });
});

describe("ledger recomputation", () => {
  const base = {
    id: "p",
    documents: [{ id: "d", name: "f.xml", mime: "text/xml", hash: "h", importedAt: "t", status: "pending", uuid: "U", text: "x".repeat(10), contentBase64: "QUJD", reviewNotes: ["n"] }],
    revisions: [{ id: "r", at: "t", label: "l", snapshot: { big: true } }],
    chat: [{ role: "user", text: "hola" }],
    studentPractice: { upload: "QUJD" },
    operations: [{ id: "o" }],
  } as unknown as Project;

  it("sends only what buildLedger reads", () => {
    const input = ledgerInput(base);
    expect(input.documents).toEqual([{ id: "d", name: "f.xml", mime: "text/xml", hash: "h", importedAt: "t", status: "pending", uuid: "U" }]);
    expect(input.revisions).toEqual([]);
    expect(input.chat).toEqual([]);
    expect("studentPractice" in input).toBe(false);
    expect(input.operations).toBe(base.operations);
    expect(base.documents[0].contentBase64).toBe("QUJD"); // the open project is untouched
  });

  it("drops a reply that arrives after a newer project value", async () => {
    const replies = new Map<Project, (result: LedgerResult) => void>();
    const states: LedgerState[] = [];
    const recomputer = new LedgerRecomputer(
      (state) => states.push(state),
      (project) => new Promise((resolve) => replies.set(project, resolve)),
    );
    const first = { ...base, name: "uno" };
    const second = { ...base, name: "dos" };
    recomputer.update(first);
    recomputer.update(second);
    recomputer.update(second); // same value: no second computation
    expect(replies.size).toBe(2);
    replies.get(second)!({ incomeStatement: { revenue: "2" } } as LedgerResult);
    replies.get(first)!({ incomeStatement: { revenue: "1" } } as LedgerResult);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(states.map((s) => [s.project?.name, s.ledger?.incomeStatement.revenue])).toEqual([["dos", "2"]]);
  });

  it("shares one computation between values with the same input, and asks again after a failure", async () => {
    const asked: Project[] = [];
    let fail = false;
    const states: LedgerState[] = [];
    const recomputer = new LedgerRecomputer(
      (state) => states.push(state),
      async (project) => {
        asked.push(project);
        if (fail) throw new Error("Falla del motor");
        return { incomeStatement: { revenue: String(asked.length) } } as LedgerResult;
      },
    );
    const edited = { ...base, operations: [{ id: "o", confirmed: true }] } as unknown as Project;
    recomputer.prefetch(edited);
    // The same edit applied to the revised project: new objects, same content, other history.
    const revised = { ...base, operations: [{ id: "o", confirmed: true }], revisions: [], updatedAt: "ahora" } as unknown as Project;
    recomputer.update(revised);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(asked).toEqual([edited]);
    expect(states.map((s) => [s.project, s.ledger?.incomeStatement.revenue])).toEqual([[revised, "1"]]);

    // Any difference in what buildLedger reads is a new computation: a value, a key, the key order.
    const variants = [
      { ...revised, operations: [{ id: "o", confirmed: false }] },
      { ...revised, operations: [{ confirmed: true, id: "o" }] },
      { ...revised, period: "2026-02" },
    ] as unknown as Project[];
    for (const variant of variants) recomputer.update(variant);
    expect(asked).toHaveLength(4);

    fail = true;
    const failing = { ...revised, name: "x" } as Project;
    recomputer.update(failing);
    await new Promise((resolve) => setTimeout(resolve, 0));
    fail = false;
    recomputer.update({ ...failing });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(asked).toHaveLength(6);
    expect(states.at(-1)?.ledger?.incomeStatement.revenue).toBe("6");
  });

  it("reports the engine's message for the current value only", async () => {
    const states: LedgerState[] = [];
    const recomputer = new LedgerRecomputer(
      (state) => states.push(state),
      async (project) => {
        throw new Error("Falla del motor " + project.name);
      },
    );
    recomputer.update({ ...base, name: "a" });
    recomputer.update({ ...base, name: "b" });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(states.map((s) => s.error)).toEqual(["Falla del motor b"]);
  });
});
