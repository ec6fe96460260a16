// @vitest-environment jsdom
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { engineDouble } from "../lib/testEngine";
import { forgetAmountTotals } from "../lib/totals";
import type { LedgerResult } from "../lib/types";
import { FakeWorkspace, makeRecorder, sampleLedger, sampleProject } from "../screens/testWorkspace";
import { Overview } from "./Overview";

const engineCall = vi.hoisted(() => vi.fn((op: string, args: Record<string, unknown>) => engineDouble(op, args)));
vi.mock("../client", () => ({ engine: { call: engineCall } }));

afterEach(() => {
  cleanup();
  forgetAmountTotals();
  engineCall.mockImplementation(engineDouble);
});

function show(ledger: LedgerResult = sampleLedger()) {
  const view = render(
    <FakeWorkspace project={sampleProject()} ledger={ledger} recorder={makeRecorder()}>
      <Overview />
    </FakeWorkspace>,
  );
  const rerender = (next: LedgerResult) =>
    view.rerender(
      <FakeWorkspace project={sampleProject()} ledger={next} recorder={makeRecorder()}>
        <Overview />
      </FakeWorkspace>,
    );
  return { rerender };
}

function withBalance(balance: Partial<LedgerResult["balanceSheet"]>, income: Partial<LedgerResult["incomeStatement"]> = {}) {
  const ledger = sampleLedger();
  return {
    ...ledger,
    incomeStatement: { ...ledger.incomeStatement, ...income },
    balanceSheet: { ...ledger.balanceSheet, ...balance },
  };
}

const figure = (label: string) =>
  screen.getByRole("heading", { level: 2, name: label }).parentElement!.querySelector(".figure-value")!.textContent;
const legend = (label: string) => screen.getByText(label).closest("div")!.querySelector("dd")!;
const share = () => document.querySelector("circle.ring-share");

describe("overview figures", () => {
  it("shows the ledger's figures and the engine's two subtotals", async () => {
    show();
    expect(figure("Ventas netas")).toBe("$16,000.00");
    expect(figure("Resultado del periodo")).toBe("$6,000.00");
    expect(figure("Saldo en activos")).toBe("$118,560.00");
    await vi.waitFor(() => expect(figure("Costos y gastos")).toBe("$10,000.00"));
    expect(legend("Capital y resultado").textContent).toBe("$116,000.00");
    // Cost of sales and expenses on the debit side, equity and profit on the credit side.
    expect(engineCall).toHaveBeenCalledWith("amountTotals", {
      groups: [
        [
          { debit: "8000.00", credit: "110000.00" },
          { debit: "2000.00", credit: "6000.00" },
        ],
      ],
    });
  });

  it("shows a dash until the engine answers, then keeps the last figures while a new ledger is totalled", async () => {
    let answer: (value: unknown) => void = () => undefined;
    engineCall.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const { rerender } = show();
    expect(figure("Costos y gastos")).toBe("—");
    expect(legend("Capital y resultado").textContent).toBe("—");
    answer([{ debit: "10000", credit: "116000", difference: "-106000" }]);
    await vi.waitFor(() => expect(figure("Costos y gastos")).toBe("$10,000.00"));

    rerender(withBalance({}, { expenses: "2500.00" }));
    expect(figure("Costos y gastos")).toBe("$10,000.00");
    answer([{ debit: "10500.005", credit: "116000", difference: "-105499.995" }]);
    await vi.waitFor(() => expect(figure("Costos y gastos")).toBe("$10,500.01"));
  });

  it("leaves the dash when the engine cannot be asked", async () => {
    engineCall.mockImplementation(() => Promise.reject(new Error("sin motor")));
    show();
    await vi.waitFor(() => expect(engineCall).toHaveBeenCalled());
    expect(figure("Costos y gastos")).toBe("—");
    expect(figure("Ventas netas")).toBe("$16,000.00");
  });

  it("marks a difference that is not zero", () => {
    show(withBalance({ difference: "-0.01" }));
    expect(legend("Diferencia contable").className).toBe("money negative");
    cleanup();
    show(withBalance({ difference: "0.00" }));
    expect(legend("Diferencia contable").className).toBe("money");
  });
});

describe("balance ring", () => {
  // The circle is as long as the assets and the dash as the liabilities: the ring draws the share.
  it.each([
    ["118560.00", "2560.00", { length: "118560", dasharray: "2560 118560" }],
    ["1000", "250", { length: "1000", dasharray: "250 1000" }],
    ["100", "150.50", { length: "100", dasharray: "150.5 100" }], // past the end: the whole ring
    ["0.00", "0.50", { length: "1", dasharray: "0.5 1" }], // assets of 0 count as 1
    ["1000", "0.00", null],
    ["1000", "-5", null],
    ["-10", "5", null],
  ])("assets %s, liabilities %s", (assets, liabilities, expected) => {
    show(withBalance({ assets, liabilities }));
    const circle = share();
    if (expected === null) {
      expect(circle).toBeNull();
      return;
    }
    expect(circle?.getAttribute("pathLength")).toBe(expected.length);
    expect(circle?.getAttribute("stroke-dasharray")).toBe(expected.dasharray);
  });
});
