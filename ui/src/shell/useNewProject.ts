// "Un proyecto nuevo": the dialog's choices, and creating a project or a sample through the engine.
import { useCallback, useRef, useState } from "react";
import { engine } from "../client";
import type { Project } from "../lib/types";
import type { DialogKind } from "./context";
import type { NewMode, NewProjectDialogProps } from "./NewProjectDialog";
import { errorMessage } from "./state";

interface NewProjectDeps {
  /** Opens and saves the project; false when the save failed (its notice stays in view). */
  addProject(project: Project): Promise<boolean>;
  notify(text: string, error?: boolean): void;
  openDialog(kind: DialogKind): void;
}

export interface NewProject {
  /** Opens the dialog with the mode chosen and an empty name. */
  start(preselect: NewMode): void;
  /** Adds the engine's sample project of that mode. */
  sample(mode: NewMode): Promise<void>;
  /** The dialog's fields and actions (its close is the workspace's). */
  dialog: Omit<NewProjectDialogProps, "close">;
}

export function useNewProject(initialMode: NewMode, { addProject, notify, openDialog }: NewProjectDeps): NewProject {
  const [mode, setMode] = useState<NewMode>(initialMode);
  const [name, setName] = useState("");
  const [period, setPeriod] = useState("2026-01");

  const start = useCallback(
    (preselect: NewMode) => {
      setMode(preselect);
      setName("");
      openDialog("new");
    },
    [openDialog],
  );

  const creating = useRef(false);
  const create = async () => {
    if (creating.current) return;
    creating.current = true;
    try {
      const created = await engine.call<Project>("newProject", { mode, name: name.trim(), period });
      // A failed save keeps its own notice in view.
      if (await addProject(created)) notify("Proyecto creado. Empieza con tu apertura o importa documentos.");
    } catch (error) {
      notify(errorMessage(error), true);
    } finally {
      creating.current = false;
    }
  };

  const sample = async (sampleMode: NewMode) => {
    try {
      await addProject(await engine.call<Project>("sampleProject", { mode: sampleMode }));
    } catch (error) {
      notify(errorMessage(error), true);
    }
  };

  return {
    start,
    sample,
    dialog: {
      mode,
      name,
      period,
      setMode,
      setName,
      setPeriod,
      create: () => void create(),
      sample: () => void sample(mode),
    },
  };
}
