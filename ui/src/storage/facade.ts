// Where projects live: the desktop host's encrypted store (host commands) or, in browser
// mode, the browser's IndexedDB, with the one-time move of records an older browser build
// left in local storage. Screens use only this module to load, save and delete projects.
import { invokeHost as bridgeInvokeHost, isDesktop } from "../client";
import { modeInfo } from "../lib/labels";
import { completeStored, storedForm } from "./pieces";
import type { Project, ProjectMode } from "../lib/types";

export const kDatabaseName = "cuadrix-local-v1";
export const kStoreName = "projects";
export const kLegacyKey = "cuadrix.projects.v1";

export const messages = {
  incompatible: "Este proyecto no es compatible con Cuadrix México.",
  linkRefused: "Enlace no permitido.",
  noDatabase:
    "Este navegador no permite almacenamiento de proyectos. Descarga un respaldo o utiliza la aplicación de escritorio.",
  openFailed: "No se pudo abrir el almacenamiento local del navegador.",
  blocked: "Cierra otras pestañas de Cuadrix para actualizar el almacenamiento.",
  readFailed: "No se pudieron leer los proyectos de este navegador.",
  readAborted: "La lectura de los proyectos se interrumpió. Vuelve a intentarlo.",
  legacyDamaged: "El almacenamiento anterior está dañado. Se conservó intacto para recuperación.",
  legacyNotArray: "El almacenamiento anterior no tiene un formato válido. Se conservó intacto.",
  migrateFailed: "No se pudo migrar el almacenamiento. El respaldo anterior sigue intacto.",
  writeFailed: "El navegador no pudo guardar el proyecto. Descarga un respaldo y revisa el espacio disponible.",
  desktopNotice: "Datos cifrados en tu equipo y protegidos por el sistema.",
  browserNotice: "Vista web: guardado en este navegador. Conserva un respaldo de tus proyectos.",
} as const;

export const modeLabels: Record<Exclude<ProjectMode, "student">, string> = {
  business: modeInfo.business.label,
  individual: modeInfo.individual.label,
};

/** What the facade needs from the page; tests hand in their own. */
export interface StorageEnvironment {
  isDesktop(): boolean;
  invokeHost(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** undefined when the browser has no IndexedDB. */
  indexedDB(): IDBFactory | undefined;
  /** Throws when local storage cannot be reached at all. */
  localStorage(): Storage;
  openWindow(url: string): void;
}

export interface StorageFacade {
  isDesktopHost(): boolean;
  invokeHost<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  storageNotice(): string;
  /** Newest `updatedAt` first. */
  loadProjects(): Promise<Project[]>;
  saveProject(project: Project): Promise<void>;
  deleteProject(id: string): Promise<void>;
  openLink(url: string): Promise<void>;
}

export function isStorableProject(value: unknown): value is Project {
  if (!value || typeof value !== "object" || Array.isArray(value)) return false;
  const record = value as Record<string, unknown>;
  return (
    record.schemaVersion === 1 &&
    record.jurisdiction === "MX" &&
    typeof record.id === "string" &&
    typeof record.name === "string"
  );
}

function updatedAtOf(project: unknown): string {
  const value = (project as { updatedAt?: unknown } | null)?.updatedAt;
  return typeof value === "string" ? value : "";
}

function newestFirst(projects: Project[]): Project[] {
  return [...projects].sort((a, b) => {
    const left = updatedAtOf(a);
    const right = updatedAtOf(b);
    return left < right ? 1 : left > right ? -1 : 0;
  });
}

/** One read-write transaction on the project store; any failure rejects with `failure`. */
function writeTransaction(db: IDBDatabase, write: (store: IDBObjectStore) => void, failure: string): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const failed = () => reject(new Error(failure));
    let transaction: IDBTransaction;
    try {
      transaction = db.transaction(kStoreName, "readwrite");
      write(transaction.objectStore(kStoreName));
    } catch {
      failed();
      return;
    }
    transaction.oncomplete = () => resolve();
    transaction.onerror = failed;
    transaction.onabort = failed;
  });
}

export function browserEnvironment(): StorageEnvironment {
  return {
    isDesktop,
    invokeHost: (cmd, args) => bridgeInvokeHost(cmd, args),
    indexedDB: () => (typeof indexedDB === "undefined" ? undefined : indexedDB),
    localStorage: () => window.localStorage,
    openWindow: (url) => {
      window.open(url, "_blank", "noopener,noreferrer");
    },
  };
}

export function createStorage(env: StorageEnvironment): StorageFacade {
  let database: Promise<IDBDatabase> | null = null;
  let migration: Promise<void> | null = null;
  const queue = new Map<string, Promise<void>>();

  function openLocalDatabase(): Promise<IDBDatabase> {
    if (database) return database;
    const factory = env.indexedDB();
    if (!factory) return Promise.reject(new Error(messages.noDatabase));
    const opening = new Promise<IDBDatabase>((resolve, reject) => {
      let settled = false;
      const fail = (message: string) => {
        if (settled) return;
        settled = true;
        reject(new Error(message));
      };
      let request: IDBOpenDBRequest;
      try {
        request = factory.open(kDatabaseName, 1);
      } catch {
        fail(messages.openFailed);
        return;
      }
      request.onupgradeneeded = () => {
        const db = request.result;
        if (!db.objectStoreNames.contains(kStoreName)) db.createObjectStore(kStoreName, { keyPath: "id" });
      };
      request.onerror = () => fail(messages.openFailed);
      request.onblocked = () => fail(messages.blocked);
      request.onsuccess = () => {
        const db = request.result;
        if (settled) {
          db.close();
          return;
        }
        settled = true;
        const forget = () => {
          if (database === opening) database = null;
        };
        db.onclose = forget;
        db.onversionchange = () => {
          db.close();
          forget();
        };
        resolve(db);
      };
    });
    database = opening;
    opening.catch(() => {
      if (database === opening) database = null;
    });
    return opening;
  }

  function readAllProjects(db: IDBDatabase): Promise<Project[]> {
    return new Promise((resolve, reject) => {
      let transaction: IDBTransaction;
      try {
        transaction = db.transaction(kStoreName, "readonly");
      } catch {
        reject(new Error(messages.readFailed));
        return;
      }
      let found: Project[] = [];
      const request = transaction.objectStore(kStoreName).getAll();
      request.onsuccess = () => {
        found = (request.result as unknown[]).filter(isStorableProject);
      };
      request.onerror = () => reject(new Error(messages.readFailed));
      transaction.oncomplete = () => resolve(found);
      transaction.onerror = () => reject(new Error(messages.readFailed));
      transaction.onabort = () => reject(new Error(transaction.error ? messages.readFailed : messages.readAborted));
    });
  }

  async function migrate(db: IDBDatabase): Promise<void> {
    let storage: Storage;
    let text: string | null;
    try {
      storage = env.localStorage();
      text = storage.getItem(kLegacyKey);
    } catch {
      return;
    }
    if (!text) return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw new Error(messages.legacyDamaged);
    }
    if (!Array.isArray(parsed)) throw new Error(messages.legacyNotArray);
    const candidates = parsed.filter(isStorableProject);
    const byId = new Map<string, Project>();
    for (const stored of await readAllProjects(db)) byId.set(stored.id, stored);
    for (const candidate of candidates) {
      const stored = byId.get(candidate.id);
      if (!stored || updatedAtOf(candidate) > updatedAtOf(stored)) byId.set(candidate.id, candidate);
    }
    await writeTransaction(
      db,
      (store) => {
        for (const project of byId.values()) store.put(project);
      },
      messages.migrateFailed,
    );
    if (candidates.length === parsed.length) {
      try {
        if (storage.getItem(kLegacyKey) === text) storage.removeItem(kLegacyKey);
      } catch {
        // Left in place; the records are already in the database.
      }
    }
  }

  function migrateLegacyStorage(db: IDBDatabase): Promise<void> {
    if (!migration) {
      const running = migrate(db);
      migration = running;
      running.catch(() => {
        if (migration === running) migration = null;
      });
    }
    return migration;
  }

  async function openMigrated(): Promise<IDBDatabase> {
    const db = await openLocalDatabase();
    await migrateLegacyStorage(db);
    return db;
  }

  async function writeLocal(write: (store: IDBObjectStore) => void): Promise<void> {
    await writeTransaction(await openMigrated(), write, messages.writeFailed);
  }

  function queueProjectWrite(id: string, operation: () => Promise<void>): Promise<void> {
    const previous = queue.get(id) ?? Promise.resolve();
    const chained = previous.catch(() => undefined).then(operation);
    queue.set(id, chained);
    const settle = () => {
      if (queue.get(id) === chained) queue.delete(id);
    };
    chained.then(settle, settle);
    return chained;
  }

  const facade: StorageFacade = {
    isDesktopHost: () => env.isDesktop(),

    invokeHost: async <T>(cmd: string, args?: Record<string, unknown>) => (await env.invokeHost(cmd, args)) as T,

    storageNotice: () => (env.isDesktop() ? messages.desktopNotice : messages.browserNotice),

    async loadProjects() {
      if (env.isDesktop()) {
        const loaded = await env.invokeHost("projects_load");
        return newestFirst(Array.isArray(loaded) ? (loaded as Project[]) : []);
      }
      const db = await openMigrated();
      return newestFirst(await Promise.all((await readAllProjects(db)).map((project) => completeStored(project))));
    },

    async saveProject(project) {
      if (!project || project.jurisdiction !== "MX" || project.schemaVersion !== 1) {
        throw new Error(messages.incompatible);
      }
      await queueProjectWrite(project.id, async () => {
        if (env.isDesktop()) await env.invokeHost("project_save", { project });
        else {
          const stored = storedForm(project);
          await writeLocal((store) => store.put(stored));
        }
      });
    },

    async deleteProject(id) {
      await queueProjectWrite(id, async () => {
        if (env.isDesktop()) await env.invokeHost("project_delete", { id });
        else await writeLocal((store) => store.delete(id));
      });
    },

    async openLink(url) {
      const parsed = new URL(url);
      if (!["https:", "http:", "mailto:"].includes(parsed.protocol)) throw new Error(messages.linkRefused);
      if (env.isDesktop()) await env.invokeHost("open_external", { url });
      else env.openWindow(url);
    },
  };
  return facade;
}

let pageStorage: StorageFacade | null = null;

/** The page's facade: one database connection, migration memo and write queue per page. */
export function storage(): StorageFacade {
  if (!pageStorage) pageStorage = createStorage(browserEnvironment());
  return pageStorage;
}

export const isDesktopHost = () => storage().isDesktopHost();
export const invokeHost = <T = unknown>(cmd: string, args?: Record<string, unknown>) => storage().invokeHost<T>(cmd, args);
export const storageNotice = () => storage().storageNotice();
export const loadProjects = () => storage().loadProjects();
export const saveProject = (project: Project) => storage().saveProject(project);
export const deleteProject = (id: string) => storage().deleteProject(id);
export const openLink = (url: string) => storage().openLink(url);
