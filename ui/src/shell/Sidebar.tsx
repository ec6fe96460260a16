import { useId, type ReactNode } from "react";
import type { Project } from "../lib/types";
import type { Section } from "./context";
import { icons, type IconName } from "./icons";
import { kAccountingSections } from "./sections";

export interface SidebarProps {
  projects: Project[];
  project: Project | null;
  section: Section;
  errorCount: number;
  storageNotice: string;
  setSection(section: Section): void;
  selectProject(id: string): void;
  newProject(): void;
  leave(): void;
}

function NavButton({
  section,
  label,
  icon,
  current,
  disabled,
  onSelect,
  extra,
}: {
  section: Section;
  label: string;
  icon: IconName;
  current: boolean;
  disabled?: boolean;
  onSelect(section: Section): void;
  extra?: ReactNode;
}) {
  return (
    <li>
      <button
        type="button"
        className={current ? "nav-item current" : "nav-item"}
        aria-current={current ? "page" : undefined}
        disabled={disabled}
        title={label}
        onClick={() => onSelect(section)}
      >
        {icons[icon]}
        <span className="nav-label">{label}</span>
        {extra}
      </button>
    </li>
  );
}

export function Sidebar(props: SidebarProps) {
  const chooserId = useId();
  const { project, section } = props;
  const modeIcon = project ? (icons[project.mode as IconName] ?? icons.workspace) : icons.workspace;
  return (
    <nav className="sidebar" aria-label="Secciones">
      <div className="brand sidebar-brand">
        <span className="brand-mark" aria-hidden="true">
          <i />
          <i />
          <i />
        </span>
        <span className="sidebar-brand-text">
          <span className="brand-name">Cuadrix</span>
          <span className="brand-caption">CONTABILIDAD MEXICANA</span>
        </span>
      </div>

      <button type="button" className="practice-button" title="Corregir una práctica Excel" onClick={props.leave}>
        {icons.back}
        <span className="nav-label">Corregir una práctica Excel</span>
      </button>

      <div className="project-switch">
        <span className="project-switch-icon">{modeIcon}</span>
        <div className="project-switch-body">
          <span className="caption">ESPACIO DE TRABAJO</span>
          {props.projects.length > 0 ? (
            <>
              <label htmlFor={chooserId} className="visually-hidden">
                Proyecto activo
              </label>
              <select
                id={chooserId}
                value={project?.id ?? ""}
                onChange={(event) => props.selectProject(event.target.value)}
              >
                {project ? null : <option value="">—</option>}
                {props.projects.map((candidate) => (
                  <option key={candidate.id} value={candidate.id}>
                    {candidate.name}
                  </option>
                ))}
              </select>
            </>
          ) : (
            <span className="first-project">Tu primer proyecto</span>
          )}
        </div>
        <button
          type="button"
          className="icon-button"
          aria-label="Crear otro proyecto"
          title="Crear otro proyecto"
          onClick={props.newProject}
        >
          {icons.plus}
        </button>
      </div>

      <p className="caption nav-caption">CONTABILIDAD</p>
      <ul className="nav-list">
        {kAccountingSections.map((entry) => (
          <NavButton
            key={entry.section}
            {...entry}
            current={!!project && section === entry.section}
            disabled={!project}
            onSelect={props.setSection}
            extra={
              entry.section === "review" && props.errorCount > 0 ? (
                <span className="badge" aria-label={`${props.errorCount} pendientes`}>
                  {props.errorCount}
                </span>
              ) : entry.section === "chat" ? (
                <span className="free-label">Gratis</span>
              ) : null
            }
          />
        ))}
      </ul>

      <div className="sidebar-bottom">
        <ul className="nav-list">
          <NavButton
            section="rules"
            label="Normativa mexicana"
            icon="rules"
            current={section === "rules"}
            onSelect={props.setSection}
          />
          <NavButton
            section="settings"
            label="Configuración"
            icon="settings"
            current={section === "settings"}
            onSelect={props.setSection}
          />
        </ul>
        <div className="storage-note">
          <strong>Tu información, contigo</strong>
          <p>{props.storageNotice}</p>
        </div>
      </div>
    </nav>
  );
}
