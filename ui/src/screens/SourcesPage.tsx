// "Normativa": what the application covers and where each source is published. Read-only;
// it needs no open project.
import type { MouseEvent } from "react";
import { kScopeStatement } from "../lib/labels";
import { useWorkspace } from "../shell/context";
import { PageTitle } from "../shell/PageTitle";
import { openLink } from "../storage/facade";
import { screenIcons } from "./icons";
import { kSources } from "./sources";
import "./screens.css";

export function SourcesPage() {
  const ws = useWorkspace();

  // The desktop window has no tabs: the host opens the address in the system browser. The
  // href stays so that the browser's own "open in new tab" works too, without a referrer.
  const follow = (event: MouseEvent<HTMLAnchorElement>, url: string) => {
    event.preventDefault();
    openLink(url).catch((error: unknown) => ws.notify(error instanceof Error ? error.message : String(error), true));
  };

  return (
    <div className="sources-page">
      <PageTitle
        eyebrow="FUENTES Y ALCANCE"
        title="Hecha para México"
        subtitle="Normas contables y disposiciones fiscales, con funciones y vigencias diferentes."
      />

      <section className="normative-hero" aria-labelledby="normative-hero-title">
        <span className="normative-hero-icon">{screenIcons.scale}</span>
        <div>
          <h2 id="normative-hero-title">La regla correcta para el ejercicio correcto.</h2>
          <p>{kScopeStatement}</p>
          <p className="normative-cutoff">
            Fuentes revisadas con corte al 12 de noviembre de 2026 · Consulta siempre las actualizaciones oficiales.
          </p>
        </div>
      </section>

      <div className="coverage-grid">
        <section className="panel coverage-panel" aria-labelledby="coverage-automated">
          <h2 id="coverage-automated">Lo que automatiza esta versión</h2>
          <p>
            Partida doble, inventarios PEPS y promedio, método analítico, activos lineales, conciliación y papeles de
            trabajo federales de los regímenes 601 y 612.
          </p>
        </section>
        <section className="panel coverage-panel" aria-labelledby="coverage-review">
          <h2 id="coverage-review">Lo que necesita datos o revisión adicional</h2>
          <p>
            Juicios sobre provisiones, contingencias, deterioro y revelaciones; impuestos locales, regímenes distintos y
            marcos sectoriales requieren módulos específicos.
          </p>
        </section>
      </div>

      <ul className="source-list">
        {kSources.map((source) => (
          <li key={source.title}>
            <a
              className="source-row"
              href={source.url}
              target="_blank"
              rel="noopener noreferrer"
              referrerPolicy="no-referrer"
              onClick={(event) => follow(event, source.url)}
            >
              <span className="source-icon">{screenIcons.book}</span>
              <div className="source-text">
                <span className="source-tag">{source.tag}</span>
                <h3>{source.title}</h3>
                <p className="source-detail">{source.detail}</p>
              </div>
              <span className="source-date">
                {source.date}
                {screenIcons.external}
              </span>
            </a>
          </li>
        ))}
      </ul>

      <aside className="jurisdiction-note">
        {screenIcons.shield}
        <p>
          Los proyectos conservan el paquete de reglas utilizado. Las actualizaciones normativas deben revisarse antes
          de recalcular periodos anteriores. Las propuestas de normas futuras no se aplican automáticamente.
        </p>
      </aside>
    </div>
  );
}
