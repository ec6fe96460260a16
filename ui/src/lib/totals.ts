// Totals of lines of amounts as the engine computes them (amountTotals): the figures the screens
// show beside the ledger's, exact decimal texts that the page only formats.
import { useEffect, useMemo, useRef, useState } from "react";
import { engine } from "../client";
// From its module: tests that stand in for the client keep the real text.
import { kEngineBadReply } from "../client/engine";

/** A decimal text, or texts whose product it is (units × unit cost). */
export type Amount = string | readonly string[];

export interface AmountLine {
  debit?: Amount;
  credit?: Amount;
}

/** Exact decimal texts ("0" for zero, no trailing zeros). */
export interface Totals {
  debit: string;
  credit: string;
  /** debit − credit */
  difference: string;
}

type Group = readonly AmountLine[];

// Answers by group, so that a list asks only for the groups that changed. The oldest go first.
const kKept = 5000;
const answered = new Map<string, Totals>();

function remember(key: string, totals: Totals): void {
  answered.delete(key);
  answered.set(key, totals);
  if (answered.size > kKept) answered.delete(answered.keys().next().value as string);
}

const groupKey = (group: Group): string => JSON.stringify(group);

function isTotals(value: unknown): value is Totals {
  if (!value || typeof value !== "object") return false;
  const totals = value as Record<string, unknown>;
  return typeof totals.debit === "string" && typeof totals.credit === "string" && typeof totals.difference === "string";
}

// Questions on their way, so that a group asked again meanwhile waits for the same answer.
const awaited = new Map<string, Promise<Totals>>();

/** The engine's totals of each group, asking only for the groups it has not answered before. */
export function amountTotals(groups: readonly Group[]): Promise<Totals[]> {
  const keys = groups.map(groupKey);
  const asked = new Map<string, Group>();
  keys.forEach((key, index) => {
    if (!answered.has(key) && !awaited.has(key)) asked.set(key, groups[index]);
  });
  if (asked.size > 0) {
    const request = engine.call<unknown>("amountTotals", { groups: [...asked.values()] }).then((answer) => {
      if (!Array.isArray(answer) || answer.length !== asked.size || !answer.every(isTotals)) throw new Error(kEngineBadReply);
      return answer;
    });
    [...asked.keys()].forEach((key, index) => {
      const one = request.then((answer) => {
        remember(key, answer[index]);
        return answer[index];
      });
      awaited.set(key, one);
      const settle = () => {
        if (awaited.get(key) === one) awaited.delete(key);
      };
      one.then(settle, settle);
    });
  }
  return Promise.all(keys.map((key) => answered.get(key) ?? awaited.get(key)!));
}

/** Forgets every answer (tests). */
export function forgetAmountTotals(): void {
  answered.clear();
  awaited.clear();
}

export interface TotalsOptions {
  /** Waits this long after the groups last changed before asking again (typing). */
  delayMs?: number;
  /** While an answer is awaited, keeps the totals shown before at the same place. */
  hold?: boolean;
}

/**
 * The engine's totals of each group (keep `groups` the same array while its lines do not
 * change); null while one has not arrived, or could not be had. The first question is asked at
 * once, later ones `delayMs` after the last change, all the missing groups in one call.
 */
export function useAmountTotals(groups: readonly Group[], { delayMs = 0, hold = false }: TotalsOptions = {}): (Totals | null)[] {
  const keys = useMemo(() => groups.map(groupKey), [groups]);
  const latest = useRef(groups);
  latest.current = groups;
  const shown = useRef<(Totals | null)[]>([]);
  const askedBefore = useRef(false);
  const [, setArrivals] = useState(0);

  const missing = keys.filter((key) => !answered.has(key)).join("\n");
  useEffect(() => {
    if (!missing) return;
    let live = true;
    const ask = () =>
      amountTotals(latest.current).then(
        () => live && setArrivals((count) => count + 1),
        () => undefined,
      );
    const wait = askedBefore.current ? delayMs : 0;
    askedBefore.current = true;
    if (wait <= 0) {
      void ask();
      return () => {
        live = false;
      };
    }
    const timer = setTimeout(() => void ask(), wait);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [missing, delayMs]);

  const totals = keys.map((key, index) => answered.get(key) ?? (hold ? (shown.current[index] ?? null) : null));
  useEffect(() => {
    shown.current = totals;
  });
  return totals;
}
