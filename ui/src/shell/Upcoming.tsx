import type { Section } from "./context";
import { kAccountingSections } from "./sections";

const kWhile: Partial<Record<Section, string>> = {
  documents: "Mientras tanto, registra tus operaciones desde «Movimiento».",
  review: "Mientras tanto, el resumen muestra cuántos pendientes encontramos.",
  reports: "Mientras tanto, el resumen muestra tus ventas, costos, resultado y balance.",
  chat: "Mientras tanto, todas las funciones de captura están disponibles sin asistente.",
};

/** A section that this version does not have yet: says so plainly, offers nothing that pretends to work. */
export function Upcoming({ section }: { section: Section }) {
  const label = kAccountingSections.find((entry) => entry.section === section)?.label ?? "";
  return (
    <section className="upcoming" aria-labelledby="upcoming-title">
      <h1 id="upcoming-title">{label}</h1>
      <p>Esta sección llega en una versión próxima.</p>
      {kWhile[section] ? <p className="muted">{kWhile[section]}</p> : null}
    </section>
  );
}
