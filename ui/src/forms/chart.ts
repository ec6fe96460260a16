import { useEffect, useState } from "react";
import { engine } from "../client";
import type { Account, Project } from "../lib/types";

/**
 * The accounts the dialogs offer: the project's own chart. A project whose chart is empty
 * (an old or hand-made file) gets the base chart from the engine so the lists are never empty.
 */
export function useChart(project: Pick<Project, "accounts">): Account[] {
  const own = project.accounts ?? [];
  const [base, setBase] = useState<Account[]>([]);
  const needsBase = own.length === 0;
  useEffect(() => {
    if (!needsBase) return;
    let live = true;
    engine.call<Account[]>("baseChart").then(
      (accounts) => {
        if (live && Array.isArray(accounts)) setBase(accounts);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [needsBase]);
  return needsBase ? base : own;
}
