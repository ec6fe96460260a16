import { formatDateTime } from "../lib/format";
import type { Project } from "../lib/types";
import { DialogFrame } from "./DialogFrame";
import { revisionsNewestFirst } from "./state";

export function HistoryDialog({
  project,
  restore,
  close,
}: {
  project: Project | null;
  restore(revisionId: string): void;
  close(): void;
}) {
  const revisions = revisionsNewestFirst(project?.revisions ?? []);
  return (
    <DialogFrame
      title="Historial de revisiones"
      subtitle="Restaura un estado anterior conservando el registro de la recuperación."
      onClose={close}
    >
      {revisions.length === 0 ? (
        <div className="empty-state">
          <strong>Aún no hay revisiones</strong>
          <p>Las importaciones y cambios importantes guardarán un estado anterior.</p>
        </div>
      ) : (
        <ul className="revision-list">
          {revisions.map((revision) => (
            <li key={revision.id}>
              <span>
                <strong>{revision.label}</strong>
                <span className="muted">{formatDateTime(revision.at)}</span>
              </span>
              <button type="button" onClick={() => restore(revision.id)} aria-label={`Restaurar ${revision.label}`}>
                Restaurar
              </button>
            </li>
          ))}
        </ul>
      )}
    </DialogFrame>
  );
}
