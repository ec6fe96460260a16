// Small helpers shared by the capture dialogs: identifiers, period dates and account labels.
import type { Account, Project } from "../lib/types";

/** A random version-4 UUID; the fallback keeps working where randomUUID is missing (non-secure pages). */
export function newId(): string {
  const crypto = globalThis.crypto;
  if (crypto?.randomUUID) return crypto.randomUUID();
  if (crypto?.getRandomValues) {
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
  }
  return Date.now().toString(36) + "-" + Math.random().toString(36).slice(2);
}

/** The first day of the project's period ("2026-01" → "2026-01-01"). */
export function periodStart(project: Pick<Project, "period">): string {
  return project.period + "-01";
}

/** "601.01 · Gastos de administración" */
export function accountLabel(account: Pick<Account, "code" | "name">): string {
  return account.code + " · " + account.name;
}
