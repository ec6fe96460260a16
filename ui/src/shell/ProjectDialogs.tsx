// The dialog open over project mode: a new project, the revision history, or a capture dialog.
import { CaptureDialogs } from "../forms";
import type { Project } from "../lib/types";
import type { DialogKind } from "./context";
import { HistoryDialog } from "./HistoryDialog";
import { NewProjectDialog, type NewProjectDialogProps } from "./NewProjectDialog";

export function ProjectDialogs({
  dialog,
  newProject,
  project,
  restore,
  close,
}: {
  dialog: DialogKind | null;
  newProject: Omit<NewProjectDialogProps, "close">;
  project: Project | null;
  restore(revisionId: string): void;
  close(): void;
}) {
  if (dialog === "new") return <NewProjectDialog {...newProject} close={close} />;
  if (dialog === "history") return <HistoryDialog project={project} restore={restore} close={close} />;
  return <CaptureDialogs />;
}
