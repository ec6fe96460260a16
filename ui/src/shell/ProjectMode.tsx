// Project mode: the workspace every project screen lives in. It owns the list of projects of
// the chosen mode, the open project, saving, notices and the busy overlay; sections change the
// open project only through the workspace operations (context.ts).
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { engine } from "../client";
import { CaptureDialogs } from "../forms";
import { nowIso } from "../lib/format";
import { useLedger } from "../lib/ledger";
import type { Operation, Project } from "../lib/types";
import { InventorySection, MovementsSection, SourcesPage } from "../screens";
import { deleteProject, loadProjects, saveProject, storageNotice } from "../storage/facade";
import { kClosedRefusal, WorkspaceContext, type DialogKind, type Section, type Workspace } from "./context";
import { HistoryDialog } from "./HistoryDialog";
import { NewProjectDialog, type NewMode } from "./NewProjectDialog";
import { Overview } from "./Overview";
import { BusyOverlay, LoadingScreen, NoticeRegion, type Notice } from "./Overlays";
import { SettingsPage } from "./SettingsPage";
import { Sidebar } from "./Sidebar";
import {
  AutoSaver,
  errorMessage,
  incompatibleNotice,
  unopenedNotice,
  kNoticeMs,
  loadModeProjects,
  SerialQueue,
  withRevision,
} from "./state";
import { TopBar } from "./TopBar";
import { Upcoming } from "./Upcoming";
import { Welcome } from "./Welcome";
import "./shell.css";

export interface ProjectModeProps {
  mode: "business" | "individual";
  onLeave(): void;
}

interface ProjectList {
  projects: Project[];
  activeId: string;
}

export const kImportLater = "La importación de documentos llega en una versión próxima.";

export function ProjectMode({ mode, onLeave }: ProjectModeProps) {
  // The list lives in a ref as well as in state: serialised edits must read the value of the
  // previous edit before React has rendered it.
  const listRef = useRef<ProjectList>({ projects: [], activeId: "" });
  const [list, setList] = useState<ProjectList>(listRef.current);
  const commit = useCallback((update: (current: ProjectList) => ProjectList) => {
    listRef.current = update(listRef.current);
    setList(listRef.current);
  }, []);

  const [loaded, setLoaded] = useState(false);
  const [saved, setSaved] = useState(false);
  const [section, setSection] = useState<Section>("overview");
  const [dialog, setDialog] = useState<DialogKind | null>(null);
  const [editingOperation, setEditingOperation] = useState<Operation | null>(null);
  const [newMode, setNewMode] = useState<NewMode>(mode);
  const [newName, setNewName] = useState("");
  const [newPeriod, setNewPeriod] = useState("2026-01");
  const [busy, setBusy] = useState("");
  const [notice, setNotice] = useState<Notice | null>(null);
  const noticeSerial = useRef(0);

  const notify = useCallback((text: string, error = false) => {
    noticeSerial.current += 1;
    setNotice({ text, error, serial: noticeSerial.current });
  }, []);

  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), kNoticeMs);
    return () => clearTimeout(timer);
  }, [notice]);

  const saverRef = useRef<AutoSaver | null>(null);
  if (!saverRef.current) saverRef.current = new AutoSaver(saveProject, setSaved, (message) => notify(message, true));
  const edits = useRef(new SerialQueue()).current;

  const project = useMemo(
    () => list.projects.find((candidate) => candidate.id === list.activeId) ?? null,
    [list],
  );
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

  // Every new value of the open project (switching included) is saved 400 ms later.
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

  const openProject = () => listRef.current.projects.find((p) => p.id === listRef.current.activeId) ?? null;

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
    [commit, notify],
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
          revised.catch(() => undefined);  // awaited below; this only keeps an early throw from leaving it unhandled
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
    [edits, notify, replaceProject, prefetchLedger],
  );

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

  const closeDialog = useCallback(() => {
    setDialog(null);
    setEditingOperation(null);
  }, []);

  const openDialog = useCallback((kind: DialogKind, options?: { operation?: Operation }) => {
    setEditingOperation(kind === "operation" ? (options?.operation ?? null) : null);
    setDialog(kind);
  }, []);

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
    [commit],
  );

  const deleteOpenProject = useCallback(async () => {
    await runBusy("Eliminando proyecto", async () => {
      const id = listRef.current.activeId;
      if (!id) return;
      // A pending save goes first in the facade's queue, so the delete always lands last.
      saverRef.current!.flush();
      await deleteProject(id);
      commit((current) => {
        const projects = current.projects.filter((candidate) => candidate.id !== id);
        return { projects, activeId: projects[0]?.id ?? "" };
      });
      setSection("overview");
      notify("Proyecto eliminado de este equipo.");
    });
  }, [commit, notify, runBusy]);

  const openImport = useCallback(() => notify(kImportLater), [notify]);

  const leave = useCallback(() => {
    saverRef.current!.flush();
    onLeave();
  }, [onLeave]);

  const startNewProject = useCallback(
    (preselect: NewMode) => {
      setNewMode(preselect);
      setNewName("");
      openDialog("new");
    },
    [openDialog],
  );

  const creating = useRef(false);
  const createProject = async () => {
    if (creating.current) return;
    creating.current = true;
    try {
      const created = await engine.call<Project>("newProject", {
        mode: newMode,
        name: newName.trim(),
        period: newPeriod,
      });
      // A failed save keeps its own notice in view.
      if (await addProject(created)) notify("Proyecto creado. Empieza con tu apertura o importa documentos.");
    } catch (error) {
      notify(errorMessage(error), true);
    } finally {
      creating.current = false;
    }
  };

  const addSample = async (sampleMode: NewMode) => {
    try {
      await addProject(await engine.call<Project>("sampleProject", { mode: sampleMode }));
    } catch (error) {
      notify(errorMessage(error), true);
    }
  };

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
    ],
  );

  if (!loaded) return <LoadingScreen />;

  const showWelcome = !project && section !== "rules" && section !== "settings";
  let main;
  if (showWelcome) {
    main = <Welcome chooseMode={startNewProject} explore={() => void addSample("business")} />;
  } else if (section === "overview") {
    main = <Overview />;
  } else if (section === "operations") {
    main = <MovementsSection />;
  } else if (section === "inventory") {
    main = <InventorySection />;
  } else if (section === "rules") {
    main = <SourcesPage />;
  } else if (section === "settings") {
    main = <SettingsPage />;
  } else {
    main = <Upcoming section={section} />;
  }

  return (
    <WorkspaceContext.Provider value={workspace}>
      <div className="project-mode">
        <Sidebar
          projects={list.projects}
          project={project}
          section={section}
          errorCount={errorCount}
          storageNotice={storageNotice()}
          setSection={setSection}
          selectProject={selectProject}
          newProject={() => startNewProject(mode)}
          leave={leave}
        />
        <div className="workspace-column">
          <TopBar
            project={project}
            section={section}
            saved={saved}
            openHistory={() => openDialog("history")}
            newOperation={() => openDialog("operation")}
          />
          <main className="workspace-main" id="contenido">
            {main}
          </main>
          <footer className="workspace-footer">
            <span>
              <strong>Cuadrix</strong>
              <span aria-hidden="true"> · </span>
              Contabilidad para México
            </span>
            <span>Gratis, con o sin IA.</span>
          </footer>
        </div>
      </div>
      {dialog === "new" ? (
        <NewProjectDialog
          mode={newMode}
          name={newName}
          period={newPeriod}
          setMode={setNewMode}
          setName={setNewName}
          setPeriod={setNewPeriod}
          create={() => void createProject()}
          sample={() => void addSample(newMode)}
          close={closeDialog}
        />
      ) : dialog === "history" ? (
        <HistoryDialog project={project} restore={(id) => void restoreRevision(id)} close={closeDialog} />
      ) : (
        <CaptureDialogs />
      )}
      <BusyOverlay label={busy} />
      <NoticeRegion notice={notice} dismiss={() => setNotice(null)} />
    </WorkspaceContext.Provider>
  );
}
