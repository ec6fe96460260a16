// Project mode's state and operations, without drawing anything: the projects of the chosen
// mode, the open project and its ledger, saving, the serialised edits, notices, the busy label,
// the section and the open dialog. ProjectMode draws them; the sections reach them through the
// workspace context (context.ts).
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { engine } from "../client";
import { nowIso } from "../lib/format";
import { useLedger } from "../lib/ledger";
import type { Operation, Project, WorkbookAudit } from "../lib/types";
import { deleteProject, loadProjects, saveProject } from "../storage/facade";
import { kClosedRefusal, type DialogKind, type Section, type Workspace } from "./context";
import { useGoogleClient } from "./googleClient";
import type { Notice } from "./Overlays";
import {
  AutoSaver,
  errorMessage,
  incompatibleNotice,
  kNoticeMs,
  loadModeProjects,
  SerialQueue,
  unopenedNotice,
  withRevision,
} from "./state";


export type WorkspaceMode = Workspace["mode"];

interface ProjectList {
  projects: Project[];
  activeId: string;
}

/** The toast notice: a new one replaces the last and each vanishes after kNoticeMs. */
function useNotices() {
  const [notice, setNotice] = useState<Notice | null>(null);
  const serial = useRef(0);
  const notify = useCallback((text: string, error = false) => {
    serial.current += 1;
    setNotice({ text, error, serial: serial.current });
  }, []);
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), kNoticeMs);
    return () => clearTimeout(timer);
  }, [notice]);
  const dismiss = useCallback(() => setNotice(null), []);
  return { notice, notify, dismiss };
}

/**
 * The projects and which one is open. The list lives in a ref as well as in state: serialised
 * edits must read the value of the previous edit before React has rendered it.
 */
function useProjectList() {
  const listRef = useRef<ProjectList>({ projects: [], activeId: "" });
  const [list, setList] = useState<ProjectList>(listRef.current);
  const commit = useCallback((update: (current: ProjectList) => ProjectList) => {
    listRef.current = update(listRef.current);
    setList(listRef.current);
  }, []);
  const project = useMemo(
    () => list.projects.find((candidate) => candidate.id === list.activeId) ?? null,
    [list],
  );
  const openProject = useCallback(
    () => listRef.current.projects.find((p) => p.id === listRef.current.activeId) ?? null,
    [],
  );
  return { list, listRef, commit, project, openProject };
}

/** Saves every new value of the open project (switching included) 400 ms later. */
function useAutoSave(loaded: boolean, project: Project | null, notify: (text: string, error?: boolean) => void) {
  const [saved, setSaved] = useState(false);
  const saverRef = useRef<AutoSaver | null>(null);
  if (!saverRef.current) saverRef.current = new AutoSaver(saveProject, setSaved, (message) => notify(message, true));

  useEffect(() => {
    if (loaded && project) saverRef.current!.change(project);
  }, [loaded, project]);

  useEffect(() => {
    const saver = saverRef.current!;
    saver.activate();
    const flush = () => saver.flush();
    window.addEventListener("pagehide", flush);
    return () => {
      window.removeEventListener("pagehide", flush);
      saver.dispose();
    };
  }, []);

  return { saved, saver: saverRef.current };
}

/** The open dialog and, for the operation dialog, the operation it edits. */
function useDialog() {
  const [dialog, setDialog] = useState<DialogKind | null>(null);
  const [editingOperation, setEditingOperation] = useState<Operation | null>(null);
  const closeDialog = useCallback(() => {
    setDialog(null);
    setEditingOperation(null);
  }, []);
  const openDialog = useCallback((kind: DialogKind, options?: { operation?: Operation }) => {
    setEditingOperation(kind === "operation" ? (options?.operation ?? null) : null);
    setDialog(kind);
  }, []);
  return { dialog, editingOperation, openDialog, closeDialog };
}

/** The busy overlay's label while a task runs; a failure becomes an error notice. */
function useBusy(notify: (text: string, error?: boolean) => void) {
  const [busy, setBusy] = useState("");
  const runBusy = useCallback(
    async <T,>(label: string, task: () => Promise<T>): Promise<T | undefined> => {
      setBusy(label);
      try {
        return await task();
      } catch (error) {
        notify(errorMessage(error), true);
        return undefined;
      } finally {
        setBusy("");
      }
    },
    [notify],
  );
  // A long task's progress replaces the label while the task runs, never after it.
  const setBusyLabel = useCallback((label: string) => setBusy((current) => (current ? label : current)), []);
  return { busy, runBusy, setBusyLabel };
}

export interface ProjectWorkspace {
  /** What the sections and dialogs see (context.ts). */
  workspace: Workspace;
  /** Puts the project first, opens and saves it; resolves false when the save failed (noticed). */
  addProject(project: Project): Promise<boolean>;
  /** Replaces the open project with one of its revisions, through the engine. */
  restoreRevision(revisionId: string): Promise<void>;
  /** The busy overlay's label; empty when idle. */
  busy: string;
  notice: Notice | null;
  dismissNotice(): void;
  /** The hidden file chooser that openImport clicks; project mode draws it. */
  importChooser: RefObject<HTMLInputElement>;
}

export function useProjectWorkspace(mode: WorkspaceMode, onLeave: () => void): ProjectWorkspace {
  const { list, listRef, commit, project, openProject } = useProjectList();
  const [loaded, setLoaded] = useState(false);
  const [section, setSection] = useState<Section>("overview");
  const { dialog, editingOperation, openDialog, closeDialog } = useDialog();
  const { notice, notify, dismiss } = useNotices();
  const { busy, runBusy, setBusyLabel } = useBusy(notify);
  const { saved, saver } = useAutoSave(loaded, project, notify);
  const edits = useRef(new SerialQueue()).current;

  const { ledger, error: ledgerError, prefetch: prefetchLedger } = useLedger(project);
  const errorCount = ledger ? ledger.issues.filter((issue) => issue.severity === "error").length : 0;
  const warningCount = ledger ? ledger.issues.filter((issue) => issue.severity === "warning").length : 0;

  // Start: load, keep this mode's projects, normalise each through the engine.
  useEffect(() => {
    let cancelled = false;
    loadModeProjects(mode, loadProjects).then(
      ({ projects, skipped, unopened }) => {
        if (cancelled) return;
        commit(() => ({ projects, activeId: projects[0]?.id ?? "" }));
        if (unopened.length > 0) notify(unopenedNotice(unopened), true);
        else if (skipped > 0) notify(incompatibleNotice(skipped), true);
        setLoaded(true);
      },
      (error: unknown) => {
        if (cancelled) return;
        notify("No se pudieron abrir los proyectos: " + errorMessage(error), true);
        setLoaded(true);
      },
    );
    return () => {
      cancelled = true;
    };
  }, [mode, commit, notify]);

  const replaceProject = useCallback(
    (next: Project) => {
      const stamped: Project = { ...next, updatedAt: nowIso() };
      let found = false;
      commit((current) => ({
        ...current,
        projects: current.projects.map((candidate) => {
          if (candidate.id !== stamped.id) return candidate;
          found = true;
          return stamped;
        }),
      }));
      // Only the open project is saved by the debounce; a late result for another one is saved here.
      if (found && stamped.id !== listRef.current.activeId) {
        saveProject(stamped).catch((error: unknown) =>
          notify("No se pudo guardar. Descarga un respaldo: " + errorMessage(error), true),
        );
      }
    },
    [commit, listRef, notify],
  );

  const editProject = useCallback(
    (change: (project: Project) => Project, revisionLabel?: string) =>
      edits.run(async () => {
        const current = openProject();
        if (!current) return false;
        if (current.closed === true) {
          notify(kClosedRefusal, true);
          return false;
        }
        try {
          const revised = revisionLabel ? withRevision(current, revisionLabel) : Promise.resolve(current);
          revised.catch(() => undefined); // awaited below; this only keeps an early throw from leaving it unhandled
          // The edit's figures are computed while the revision is taken; the result of the
          // change on the revised project (the same ledger input) then finds them ready.
          if (revisionLabel) prefetchLedger(change(current));
          replaceProject(change(await revised));
          return true;
        } catch (error) {
          notify(errorMessage(error), true);
          return false;
        }
      }),
    [edits, openProject, notify, replaceProject, prefetchLedger],
  );

  const addProject = useCallback(
    async (added: Project) => {
      commit((current) => ({
        projects: [added, ...current.projects.filter((candidate) => candidate.id !== added.id)],
        activeId: added.id,
      }));
      setSection("overview");
      closeDialog();
      try {
        await saveProject(added);
        return true;
      } catch (error) {
        notify(errorMessage(error), true);
        return false;
      }
    },
    [commit, closeDialog, notify],
  );

  const selectProject = useCallback(
    (id: string) => {
      if (!listRef.current.projects.some((candidate) => candidate.id === id)) return;
      commit((current) => ({ ...current, activeId: id }));
      setSection("overview");
    },
    [commit, listRef],
  );

  const deleteOpenProject = useCallback(async () => {
    await runBusy("Eliminando proyecto", async () => {
      const id = listRef.current.activeId;
      if (!id) return;
      // A pending save goes first in the facade's queue, so the delete always lands last.
      saver.flush();
      await deleteProject(id);
      commit((current) => {
        const projects = current.projects.filter((candidate) => candidate.id !== id);
        return { projects, activeId: projects[0]?.id ?? "" };
      });
      setSection("overview");
      notify("Proyecto eliminado de este equipo.");
    });
  }, [commit, listRef, notify, runBusy, saver]);

  // The hidden file chooser that project mode draws (ImportChooser) opens for every import.
  const importChooser = useRef<HTMLInputElement>(null);
  const openImport = useCallback(() => importChooser.current?.click(), []);
  // Workbook diagnoses of this session, by document id.
  const [diagnoses, setDiagnoses] = useState<Readonly<Record<string, WorkbookAudit>>>({});
  const addDiagnoses = useCallback(
    (added: Record<string, WorkbookAudit>) => setDiagnoses((current) => ({ ...current, ...added })),
    [],
  );

  const leave = useCallback(() => {
    saver.flush();
    onLeave();
  }, [onLeave, saver]);

  const restoreRevision = (revisionId: string) =>
    edits.run(async () => {
      const current = openProject();
      if (!current) return;
      try {
        replaceProject(await engine.call<Project>("restoreRevision", { project: current, revisionId }));
        closeDialog();
        notify("Revisión restaurada.");
      } catch (error) {
        notify(errorMessage(error), true);
      }
    });

  // The text an issue card hands to the assistant, and the settings page's Google client.
  const [chatDraft, setChatDraft] = useState("");
  const [googleClient, setGoogleClient] = useGoogleClient();

  const workspace = useMemo<Workspace>(
    () => ({
      mode,
      projects: list.projects,
      project,
      ledger,
      ledgerError,
      errorCount,
      warningCount,
      loaded,
      saved,
      section,
      setSection,
      dialog,
      openDialog,
      closeDialog,
      editingOperation,
      selectProject,
      replaceProject,
      editProject,
      runBusy,
      addProject: async (added: Project) => void (await addProject(added)),
      deleteOpenProject,
      notify,
      openImport,
      leave,
      chatDraft,
      setChatDraft,
      googleClient,
      setGoogleClient,
      setBusyLabel,
      diagnoses,
      addDiagnoses,
    }),
    [
      mode,
      list,
      project,
      ledger,
      ledgerError,
      errorCount,
      warningCount,
      loaded,
      saved,
      section,
      dialog,
      openDialog,
      closeDialog,
      editingOperation,
      selectProject,
      replaceProject,
      editProject,
      runBusy,
      addProject,
      deleteOpenProject,
      notify,
      openImport,
      leave,
      chatDraft,
      googleClient,
      setGoogleClient,
      setBusyLabel,
      diagnoses,
      addDiagnoses,
    ],
  );

  return { workspace, addProject, restoreRevision, busy, notice, dismissNotice: dismiss, importChooser };
}
