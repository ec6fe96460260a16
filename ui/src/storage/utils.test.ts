import { describe, expect, it, vi } from "vitest";
import type { Project } from "../lib/types";
import { fromBase64, runExclusive, stampAndSave, summarizeReferences, toBase64 } from "./utils";

describe("base64", () => {
  it("matches the standard encoding, also past the 32768-byte slices, and reads back", () => {
    for (const size of [0, 1, 2, 3, 32768, 32769, 200_001]) {
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i++) bytes[i] = (i * 7919) & 0xff;
      const text = toBase64(bytes);
      expect(text).toBe(Buffer.from(bytes).toString("base64"));
      // Compared as buffers: an element-by-element toEqual of 200,000 bytes takes seconds.
      expect(Buffer.from(fromBase64(text)).equals(Buffer.from(bytes))).toBe(true);
    }
  });
});

describe("runExclusive", () => {
  it("runs one task at a time, skips calls meanwhile and clears the flag after a failure", async () => {
    const guard = runExclusive();
    let release!: (value: string) => void;
    const first = guard.run(() => new Promise<string>((resolve) => (release = resolve)));
    expect(guard.active).toBe(true);
    const skipped = vi.fn(async () => "no");
    expect(await guard.run(skipped)).toBeUndefined();
    expect(skipped).not.toHaveBeenCalled();
    release("listo");
    expect(await first).toBe("listo");
    expect(guard.active).toBe(false);
    await expect(guard.run(async () => Promise.reject(new Error("falló")))).rejects.toThrow("falló");
    expect(guard.active).toBe(false);
    expect(await guard.run(async () => 2)).toBe(2);
  });
});

describe("stampAndSave", () => {
  it("saves a stamped copy and calls back only after a successful save", async () => {
    const original = { id: "a", updatedAt: "2020-01-01T00:00:00.000Z" } as Project;
    const onSaved = vi.fn();
    const saved = await stampAndSave(original, async () => {}, onSaved);
    expect(saved).not.toBe(original);
    expect(original.updatedAt).toBe("2020-01-01T00:00:00.000Z");
    expect(saved.updatedAt).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
    expect(onSaved).toHaveBeenCalledWith(saved);

    const failed = vi.fn();
    await expect(stampAndSave(original, () => Promise.reject(new Error("lleno")), failed)).rejects.toThrow("lleno");
    expect(failed).not.toHaveBeenCalled();
  });
});

describe("summarizeReferences", () => {
  it.each([
    ["Diario!B5", "Diario!B5"],
    ["Diario!B5 + Diario!B6 + Mayor!C2", "Diario!B5 + Diario!B6 + Mayor!C2"],
    ["Diario!B5 + Mayor!C2 / Balanza!D4 + Diario!B9", "Diario, Mayor, Balanza · 4 referencias"],
    ["'Hoja 1'!A1 + 'Hoja 1'!A2 + 'Hoja 1'!A3 + 'Hoja 2'!A1 + 'Hoja 1'!A4", "'Hoja 1', 'Hoja 2' · 5 referencias"],
  ])("%s", (text, expected) => {
    expect(summarizeReferences(text)).toBe(expected);
  });
});
