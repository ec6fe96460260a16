import type { Project } from "../lib/types";
import type { Section } from "./context";
import { icons } from "./icons";
import { placeLabel } from "./sections";

export function TopBar({
  project,
  section,
  saved,
  openHistory,
  newOperation,
}: {
  project: Project | null;
  section: Section;
  saved: boolean;
  openHistory(): void;
  newOperation(): void;
}) {
  return (
    <header className="topbar">
      <nav aria-label="Ubicación" className="breadcrumb">
        <span>Mi espacio</span>
        <span aria-hidden="true" className="breadcrumb-separator">
          ›
        </span>
        <span aria-current="page">{placeLabel(section, !!project)}</span>
      </nav>
      <div className="topbar-actions">
        <span className="pill">Solo México</span>
        {project ? (
          <>
            <span className={saved ? "save-state saved" : "save-state"} data-save-state={saved ? "saved" : "saving"}>
              {saved ? "Guardado" : "Guardando…"}
            </span>
            <button
              type="button"
              className="icon-button"
              aria-label="Historial de revisiones"
              title="Historial de revisiones"
              onClick={openHistory}
            >
              {icons.history}
            </button>
            <button type="button" className="primary" disabled={project.closed === true} onClick={newOperation}>
              {icons.plus}
              Movimiento
            </button>
          </>
        ) : null}
      </div>
    </header>
  );
}
