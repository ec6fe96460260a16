import { IDBFactory, IDBObjectStore, forceCloseDatabase } from "fake-indexeddb";
import { describe, expect, it, vi } from "vitest";
import type { Project } from "../lib/types";
import {
  createStorage,
  isStorableProject,
  kDatabaseName,
  kLegacyKey,
  kStoreName,
  messages,
  type StorageEnvironment,
} from "./facade";

class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  get length() {
    return this.items.size;
  }
  clear() {
    this.items.clear();
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  setItem(key: string, value: string) {
    this.items.set(key, String(value));
  }
}

function project(id: string, updatedAt: string, extra: Partial<Project> = {}): Project {
  return { schemaVersion: 1, jurisdiction: "MX", id, name: "Proyecto " + id, updatedAt, ...extra } as Project;
}

interface Page {
  env: StorageEnvironment;
  factory: IDBFactory;
  local: MemoryStorage;
  opened: string[];
  host: ReturnType<typeof vi.fn>;
}

function browserPage(shared?: Partial<Pick<Page, "factory" | "local">>): Page {
  const factory = shared?.factory ?? new IDBFactory();
  const local = shared?.local ?? new MemoryStorage();
  const opened: string[] = [];
  const host = vi.fn();
  return {
    factory,
    local,
    opened,
    host,
    env: {
      isDesktop: () => false,
      invokeHost: host,
      indexedDB: () => factory,
      localStorage: () => local,
      openWindow: (url) => opened.push(url),
    },
  };
}

// Reads the raw database the way another page would, without the facade's filters.
async function rawRecords(factory: IDBFactory): Promise<unknown[]> {
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const request = factory.open(kDatabaseName, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(kStoreName, { keyPath: "id" });
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const all = await new Promise<unknown[]>((resolve, reject) => {
    const request = db.transaction(kStoreName).objectStore(kStoreName).getAll();
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  db.close();
  return all;
}

async function putRaw(factory: IDBFactory, records: unknown[]): Promise<void> {
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const request = factory.open(kDatabaseName, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(kStoreName, { keyPath: "id" });
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  await new Promise<void>((resolve, reject) => {
    const transaction = db.transaction(kStoreName, "readwrite");
    for (const record of records) transaction.objectStore(kStoreName).put(record);
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
  });
  db.close();
}

const ids = (projects: Project[]) => projects.map((p) => p.id);

describe("isStorableProject", () => {
  it.each([
    [project("a", "x"), true],
    [{ schemaVersion: 1, jurisdiction: "MX", id: "a", name: "" }, true],
    [{ schemaVersion: 2, jurisdiction: "MX", id: "a", name: "n" }, false],
    [{ schemaVersion: "1", jurisdiction: "MX", id: "a", name: "n" }, false],
    [{ schemaVersion: 1, jurisdiction: "US", id: "a", name: "n" }, false],
    [{ schemaVersion: 1, jurisdiction: "MX", id: 7, name: "n" }, false],
    [{ schemaVersion: 1, jurisdiction: "MX", id: "a" }, false],
    [null, false],
    [[project("a", "x")], false],
    ["texto", false],
  ])("%j → %s", (value, expected) => {
    expect(isStorableProject(value)).toBe(expected);
  });
});

describe("browser storage", () => {
  it("loads exactly the stored records, newest first, hiding but keeping incompatible ones", async () => {
    const page = browserPage();
    const broken = { schemaVersion: 2, jurisdiction: "MX", id: "v2", name: "nuevo formato" };
    await putRaw(page.factory, [project("old", "2026-01-01T00:00:00.000Z"), broken, project("new", "2026-03-01T00:00:00.000Z"), project("none", undefined as unknown as string)]);
    const facade = createStorage(page.env);
    expect(ids(await facade.loadProjects())).toEqual(["new", "old", "none"]);
    await facade.saveProject(project("mid", "2026-02-01T00:00:00.000Z"));
    expect(ids(await facade.loadProjects())).toEqual(["new", "mid", "old", "none"]);
    expect(await rawRecords(page.factory)).toContainEqual(broken);
  });

  it("saves, overwrites and deletes by id", async () => {
    const page = browserPage();
    const facade = createStorage(page.env);
    await facade.saveProject(project("a", "1", { name: "primero" }));
    await facade.saveProject(project("a", "2", { name: "segundo" }));
    await facade.saveProject(project("b", "3"));
    expect((await facade.loadProjects()).map((p) => [p.id, p.name])).toEqual([
      ["b", "Proyecto b"],
      ["a", "segundo"],
    ]);
    await facade.deleteProject("a");
    expect(ids(await facade.loadProjects())).toEqual(["b"]);
    // A second page on the same database sees the same records.
    expect(ids(await createStorage(browserPage({ factory: page.factory }).env).loadProjects())).toEqual(["b"]);
  });

  it("refuses incompatible records before touching storage", async () => {
    const page = browserPage();
    const facade = createStorage(page.env);
    const openSpy = vi.spyOn(page.factory, "open");
    for (const bad of [project("a", "1", { schemaVersion: 2 }), project("a", "1", { jurisdiction: "US" })]) {
      await expect(facade.saveProject(bad)).rejects.toThrow(messages.incompatible);
    }
    expect(openSpy).not.toHaveBeenCalled();
  });

  it("reports a browser without IndexedDB", async () => {
    const page = browserPage();
    const facade = createStorage({ ...page.env, indexedDB: () => undefined });
    await expect(facade.loadProjects()).rejects.toThrow(messages.noDatabase);
    await expect(facade.saveProject(project("a", "1"))).rejects.toThrow(messages.noDatabase);
  });

  it("starts over after a failed open and after the connection closed", async () => {
    const page = browserPage();
    const open = page.factory.open.bind(page.factory);
    let failures = 1;
    const openSpy = vi.spyOn(page.factory, "open").mockImplementation((name, version) => {
      if (failures-- > 0) throw new Error("sin acceso");
      return open(name, version);
    });
    const facade = createStorage(page.env);
    await expect(facade.loadProjects()).rejects.toThrow(messages.openFailed);
    await facade.saveProject(project("a", "1"));
    expect(openSpy).toHaveBeenCalledTimes(2);
    await facade.loadProjects();
    expect(openSpy).toHaveBeenCalledTimes(2); // cached

    // The connection the facade holds is closed from outside: the next call opens a new one.
    let held: IDBDatabase | undefined;
    const transaction = vi.spyOn(IDBObjectStore.prototype, "getAll");
    await facade.loadProjects();
    held = (transaction.mock.contexts.at(-1) as unknown as IDBObjectStore).transaction.db;
    transaction.mockRestore();
    forceCloseDatabase(held as never);
    expect(ids(await facade.loadProjects())).toEqual(["a"]);
    expect(openSpy).toHaveBeenCalledTimes(3);
  });

  it("reports a quota failure, keeps the stored copy and goes on with later saves", async () => {
    const page = browserPage();
    const facade = createStorage(page.env);
    await facade.saveProject(project("a", "1", { name: "guardado" }));
    const put = IDBObjectStore.prototype.put;
    const spy = vi.spyOn(IDBObjectStore.prototype, "put").mockImplementationOnce(function (this: IDBObjectStore, value) {
      // What a full disk looks like: the transaction aborts with QuotaExceededError.
      const request = put.call(this, value);
      this.transaction.abort();
      return request;
    });
    await expect(facade.saveProject(project("a", "2", { name: "grande" }))).rejects.toThrow(messages.writeFailed);
    expect((await facade.loadProjects())[0].name).toBe("guardado");
    spy.mockRestore();
    await facade.saveProject(project("a", "3", { name: "después" }));
    expect((await facade.loadProjects())[0].name).toBe("después");
  });
});

describe("legacy local-storage migration", () => {
  it("merges by updatedAt: a newer legacy copy wins, a tie keeps the stored one; the entry is removed", async () => {
    const page = browserPage();
    await putRaw(page.factory, [
      project("older-in-db", "2026-01-01T00:00:00.000Z", { name: "db" }),
      project("tie", "2026-01-05T00:00:00.000Z", { name: "db" }),
      project("newer-in-db", "2026-02-01T00:00:00.000Z", { name: "db" }),
    ]);
    page.local.setItem(
      kLegacyKey,
      JSON.stringify([
        project("older-in-db", "2026-01-02T00:00:00.000Z", { name: "legacy" }),
        project("tie", "2026-01-05T00:00:00.000Z", { name: "legacy" }),
        project("newer-in-db", "2026-01-20T00:00:00.000Z", { name: "legacy" }),
        project("only-legacy", "2026-01-03T00:00:00.000Z", { name: "legacy" }),
      ]),
    );
    const loaded = await createStorage(page.env).loadProjects();
    expect(loaded.map((p) => [p.id, p.name])).toEqual([
      ["newer-in-db", "db"],
      ["tie", "db"],
      ["only-legacy", "legacy"],
      ["older-in-db", "legacy"],
    ]);
    expect(page.local.getItem(kLegacyKey)).toBeNull();
    expect(await rawRecords(page.factory)).toHaveLength(4);
  });

  it("migrates the valid elements and keeps an entry that holds an invalid one", async () => {
    const page = browserPage();
    const text = JSON.stringify([project("a", "1"), { id: "roto" }, project("b", "2")]);
    page.local.setItem(kLegacyKey, text);
    const facade = createStorage(page.env);
    expect(ids(await facade.loadProjects())).toEqual(["b", "a"]);
    expect(page.local.getItem(kLegacyKey)).toBe(text);
    // Done once per page: a later change of the entry is not read again.
    page.local.setItem(kLegacyKey, JSON.stringify([project("c", "3")]));
    expect(ids(await facade.loadProjects())).toEqual(["b", "a"]);
  });

  it.each([
    ["not JSON", "{proyectos", messages.legacyDamaged],
    ["not an array", JSON.stringify({ id: "a" }), messages.legacyNotArray],
  ])("a legacy entry %s fails every load and save, stays intact, and is retried", async (_case, text, message) => {
    const page = browserPage();
    await putRaw(page.factory, [project("kept", "1")]);
    page.local.setItem(kLegacyKey, text);
    const facade = createStorage(page.env);
    await expect(facade.loadProjects()).rejects.toThrow(message);
    await expect(facade.saveProject(project("new", "2"))).rejects.toThrow(message);
    await expect(facade.deleteProject("kept")).rejects.toThrow(message);
    expect(page.local.getItem(kLegacyKey)).toBe(text);
    expect(await rawRecords(page.factory)).toEqual([project("kept", "1")]);
    // The failure is not memoised: once the entry is repaired the next call migrates.
    page.local.setItem(kLegacyKey, JSON.stringify([project("recovered", "3")]));
    expect(ids(await facade.loadProjects())).toEqual(["recovered", "kept"]);
    expect(page.local.getItem(kLegacyKey)).toBeNull();
  });

  it("skips the migration when local storage cannot be reached or is empty", async () => {
    const page = browserPage();
    await putRaw(page.factory, [project("a", "1")]);
    const blocked = createStorage({
      ...page.env,
      localStorage: () => {
        throw new Error("SecurityError");
      },
    });
    expect(ids(await blocked.loadProjects())).toEqual(["a"]);
    page.local.setItem(kLegacyKey, "");
    expect(ids(await createStorage(page.env).loadProjects())).toEqual(["a"]);
  });

  it("keeps the entry when the migration's write fails", async () => {
    const page = browserPage();
    const text = JSON.stringify([project("a", "1")]);
    page.local.setItem(kLegacyKey, text);
    const put = IDBObjectStore.prototype.put;
    vi.spyOn(IDBObjectStore.prototype, "put").mockImplementationOnce(function (this: IDBObjectStore, value) {
      const request = put.call(this, value);
      this.transaction.abort();
      return request;
    });
    const facade = createStorage(page.env);
    await expect(facade.loadProjects()).rejects.toThrow(messages.migrateFailed);
    expect(page.local.getItem(kLegacyKey)).toBe(text);
    expect(ids(await facade.loadProjects())).toEqual(["a"]);
    expect(page.local.getItem(kLegacyKey)).toBeNull();
  });
});

function deferred() {
  let resolve!: () => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<void>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

describe("desktop storage and the write queue", () => {
  function desktopPage() {
    const calls: string[] = [];
    const pending = new Map<string, ReturnType<typeof deferred>>();
    const host = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      const label = cmd + ":" + ((args?.project as Project | undefined)?.name ?? args?.id ?? args?.url ?? "");
      calls.push("start " + label);
      const gate = pending.get(label);
      if (gate) await gate.promise;
      calls.push("end " + label);
      if (cmd === "projects_load") return [project("a", "1"), project("c", undefined as unknown as string), project("b", "2")];
      return null;
    });
    const env: StorageEnvironment = {
      isDesktop: () => true,
      invokeHost: host,
      indexedDB: () => {
        throw new Error("IndexedDB is not used in the desktop host");
      },
      localStorage: () => {
        throw new Error("local storage is not used in the desktop host");
      },
      openWindow: () => {
        throw new Error("links open through the host");
      },
    };
    return { facade: createStorage(env), calls, pending, host };
  }

  it("uses the host commands and sorts the loaded list newest first", async () => {
    const { facade, host } = desktopPage();
    expect(ids(await facade.loadProjects())).toEqual(["b", "a", "c"]);
    expect(host).toHaveBeenCalledWith("projects_load");
    const saved = project("a", "1");
    await facade.saveProject(saved);
    expect(host).toHaveBeenLastCalledWith("project_save", { project: saved });
    await facade.deleteProject("a");
    expect(host).toHaveBeenLastCalledWith("project_delete", { id: "a" });
    expect(facade.storageNotice()).toBe(messages.desktopNotice);
  });

  it("writes one project in the order asked even when the first is slow; a failure does not block the next", async () => {
    const { facade, calls, pending } = desktopPage();
    const slow = deferred();
    pending.set("project_save:uno", slow);
    const failing = deferred();
    pending.set("project_save:dos", failing);
    const first = facade.saveProject(project("p", "1", { name: "uno" }));
    const second = facade.saveProject(project("p", "2", { name: "dos" }));
    const third = facade.saveProject(project("p", "3", { name: "tres" }));
    const other = facade.saveProject(project("q", "1", { name: "otro" }));
    await other; // another project is not held up
    expect(calls).toEqual(["start project_save:uno", "start project_save:otro", "end project_save:otro"]);
    slow.resolve();
    await first;
    failing.reject(new Error("El almacén seguro rechazó el registro."));
    await expect(second).rejects.toThrow("El almacén seguro rechazó el registro.");
    await third;
    await facade.deleteProject("p");
    expect(calls.filter((line) => !line.includes("otro"))).toEqual([
      "start project_save:uno",
      "end project_save:uno",
      "start project_save:dos",
      "start project_save:tres",
      "end project_save:tres",
      "start project_delete:p",
      "end project_delete:p",
    ]);
  });
});

describe("openLink", () => {
  it.each(["ftp://example.com/archivo", "file:///etc/passwd", "javascript:alert(1)", "data:text/html,hola"])(
    "refuses %s and opens nothing",
    async (url) => {
      const page = browserPage();
      await expect(createStorage(page.env).openLink(url)).rejects.toThrow(messages.linkRefused);
      const desktop = { ...page.env, isDesktop: () => true };
      await expect(createStorage(desktop).openLink(url)).rejects.toThrow(messages.linkRefused);
      expect(page.opened).toEqual([]);
      expect(page.host).not.toHaveBeenCalled();
    },
  );

  it("opens allowed addresses in a new tab or through the host, as given", async () => {
    const page = browserPage();
    const facade = createStorage(page.env);
    await facade.openLink("https://www.sat.gob.mx/");
    await facade.openLink("mailto:ayuda@example.com");
    expect(page.opened).toEqual(["https://www.sat.gob.mx/", "mailto:ayuda@example.com"]);
    const desktop = createStorage({ ...page.env, isDesktop: () => true });
    await desktop.openLink("http://www.dof.gob.mx/nota.php?x=1");
    expect(page.host).toHaveBeenCalledWith("open_external", { url: "http://www.dof.gob.mx/nota.php?x=1" });
  });

  it("passes on the parser's error for a text that is not an address", async () => {
    const page = browserPage();
    await expect(createStorage(page.env).openLink("no es una dirección")).rejects.toThrow(TypeError);
    expect(page.opened).toEqual([]);
  });
});
