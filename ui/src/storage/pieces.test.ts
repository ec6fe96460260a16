import { describe, expect, it } from "vitest";
import type { Project, RevisionPiece } from "../lib/types";
import { completeStored, currentChunks, cutChunks, pieceId, snapshotText, storedForm } from "./pieces";

function operations(count: number, word: string) {
  return Array.from({ length: count }, (_, i) => ({ id: `op-${i}`, description: `${word} número ${i} · año ñandú €`, amount: `${i}.50` }));
}

describe("cutChunks", () => {
  it("cuts by content, never inside a character, and loses nothing", () => {
    const text = JSON.stringify(operations(3000, "Gasto"));
    const bytes = new TextEncoder().encode(text);
    const chunks = cutChunks(bytes);
    expect(chunks.length).toBeGreaterThan(10);
    expect(new TextDecoder().decode(Buffer.concat(chunks))).toBe(text);
    for (const chunk of chunks.slice(0, -1)) {
      expect(chunk.length).toBeGreaterThan(1024);
      expect(chunk.length).toBeLessThanOrEqual(32768 + 3);
      expect(chunk[0] & 0xc0).not.toBe(0x80);
    }
    // An insertion near the start leaves the later chunks as they were.
    const edited = cutChunks(new TextEncoder().encode(text.replace("Gasto número 5 ", "Gasto número cinco ")));
    const later = (list: Uint8Array[]) => list.slice(-5).map((chunk) => new TextDecoder().decode(chunk));
    expect(later(edited)).toEqual(later(chunks));
  });
});

describe("stored form", () => {
  async function poolOf(texts: string[]): Promise<RevisionPiece[]> {
    const encoder = new TextEncoder();
    return Promise.all(texts.map(async (text) => [await pieceId(encoder.encode(text)), text] as RevisionPiece));
  }

  it("keeps as ids the chunks the project holds and fills them in again", async () => {
    const project = { id: "p", name: "P", operations: operations(4000, "Venta"), revisions: [{ id: "r" }], updatedAt: "t" } as unknown as Project;
    const decoder = new TextDecoder();
    const own = currentChunks(snapshotText(project)).map((chunk) => decoder.decode(chunk));
    const former = "un trozo de una versión anterior ".repeat(100);
    project.revisionChunks = await poolOf([...own, former]);

    const stored = storedForm(project);
    const alone = (stored.revisionChunks ?? []).filter((piece) => piece.length === 1);
    expect(alone).toHaveLength(own.length);
    expect(stored.revisionChunks).toContainEqual(project.revisionChunks.at(-1));
    expect(JSON.stringify(stored).length).toBeLessThan(JSON.stringify(project).length * 0.6);
    expect(await completeStored(stored)).toEqual(project);

    // A pool too small to be worth it, and a project without one, are stored as they are.
    const small = { ...project, revisionChunks: project.revisionChunks.slice(0, 2) };
    expect(storedForm(small)).toBe(small);
    const bare = { ...project, revisionChunks: undefined };
    expect(storedForm(bare)).toBe(bare);
    expect(await completeStored(bare)).toBe(bare);
  });

  it("leaves as they are the ids it cannot find", async () => {
    const project = { id: "p", operations: operations(10, "x"), revisions: [], revisionChunks: [["desconocido"]] } as unknown as Project;
    expect((await completeStored(project)).revisionChunks).toEqual([["desconocido"]]);
  });
});
