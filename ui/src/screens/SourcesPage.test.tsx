// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { kScopeStatement } from "../lib/labels";
import type { Project } from "../lib/types";
import { SourcesPage } from "./SourcesPage";
import { FakeWorkspace, makeRecorder, sampleProject } from "./testWorkspace";

const openLink = vi.fn<(url: string) => Promise<void>>();
vi.mock("../storage/facade", () => ({ openLink: (url: string) => openLink(url) }));

afterEach(cleanup);

function show(project: Project | null) {
  const recorder = makeRecorder();
  const view = render(
    <FakeWorkspace project={project} recorder={recorder}>
      <SourcesPage />
    </FakeWorkspace>,
  );
  return { recorder, view };
}

const kExpected = [
  ["Información financiera", "Normas de Información Financiera 2026", "Edición 2026", "www.cinif.org.mx"],
  ["Erratas y vigencias", "Aclaración editorial de NIF 2025", "28 mar 2025", "www.cinif.org.mx"],
  ["Control de vigencia", "Promulgación y Mejoras 2026", "18 dic 2025", "www.cinif.org.mx"],
  ["Legislación fiscal", "Código Fiscal de la Federación", "Reforma 9 abr 2026", "www.diputados.gob.mx"],
  ["ISR", "Ley del Impuesto sobre la Renta", "Texto vigente", "www.diputados.gob.mx"],
  ["IVA", "Ley del Impuesto al Valor Agregado", "Texto vigente", "www.diputados.gob.mx"],
  ["Reglas administrativas", "Cuarta modificación de la RMF 2026", "30 oct 2026", "www.dof.gob.mx"],
  ["Contabilidad electrónica", "Anexo 24 de la RMF 2026", "13 ene 2026", "www.dof.gob.mx"],
  ["Comprobantes fiscales", "Anexo 20 · CFDI", "Versión aplicable", "omawww.sat.gob.mx"],
];

describe("sources and scope page", () => {
  it("shows the title, the hero, the coverage panels and the closing note", () => {
    show(sampleProject());
    expect(screen.getByText("FUENTES Y ALCANCE")).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1, name: "Hecha para México" })).toBeTruthy();
    expect(screen.getByText("Normas contables y disposiciones fiscales, con funciones y vigencias diferentes.")).toBeTruthy();
    const hero = screen.getByRole("region", { name: "La regla correcta para el ejercicio correcto." });
    expect(within(hero).getByText(kScopeStatement)).toBeTruthy();
    expect(
      within(hero).getByText("Fuentes revisadas con corte al 12 de noviembre de 2026 · Consulta siempre las actualizaciones oficiales."),
    ).toBeTruthy();
    expect(within(screen.getByRole("region", { name: "Lo que automatiza esta versión" })).getByRole("paragraph").textContent).toBe(
      "Partida doble, inventarios PEPS y promedio, método analítico, activos lineales, conciliación y papeles de trabajo federales de los regímenes 601 y 612.",
    );
    expect(
      within(screen.getByRole("region", { name: "Lo que necesita datos o revisión adicional" })).getByRole("paragraph").textContent,
    ).toBe(
      "Juicios sobre provisiones, contingencias, deterioro y revelaciones; impuestos locales, regímenes distintos y marcos sectoriales requieren módulos específicos.",
    );
    expect(document.querySelector(".jurisdiction-note")?.textContent).toBe(
      "Los proyectos conservan el paquete de reglas utilizado. Las actualizaciones normativas deben revisarse antes de recalcular periodos anteriores. Las propuestas de normas futuras no se aplican automáticamente.",
    );
  });

  it("lists the nine sources in order, each row a link to its official publication without referrer", () => {
    show(sampleProject());
    const links = screen.getAllByRole("link");
    expect(links).toHaveLength(9);
    links.forEach((link, index) => {
      const [tag, title, date, host] = kExpected[index];
      expect(link.querySelector(".source-tag")?.textContent).toBe(tag);
      expect(within(link).getByRole("heading", { level: 3 }).textContent).toBe(title);
      expect(link.querySelector(".source-date")?.textContent).toBe(date);
      expect(new URL(link.getAttribute("href") ?? "").host).toBe(host);
      expect(link.getAttribute("target")).toBe("_blank");
      expect(link.getAttribute("rel")?.split(" ").sort()).toEqual(["noopener", "noreferrer"]);
    });
    expect(links[0].querySelector(".source-detail")?.textContent).toBe(
      "Base de consulta autorizada del CINIF. Las reglas de Cuadrix son implementaciones propias; el libro no se redistribuye.",
    );
  });

  it("opens a row outside the page and never navigates the page itself", () => {
    openLink.mockResolvedValue();
    show(sampleProject());
    const link = screen.getByRole("link", { name: /Ley del Impuesto al Valor Agregado/ });
    const followed = fireEvent.click(link);
    expect(followed).toBe(false); // default prevented
    expect(openLink).toHaveBeenCalledWith("https://www.diputados.gob.mx/LeyesBiblio/pdf/LIVA.pdf");
  });

  it("tells the user when the address could not be opened", async () => {
    openLink.mockRejectedValue(new Error("No se pudo abrir el enlace."));
    const { recorder } = show(null);
    fireEvent.click(screen.getByRole("link", { name: /Anexo 20/ }));
    await waitFor(() => expect(recorder.notify).toHaveBeenCalledWith("No se pudo abrir el enlace.", true));
  });

  it("renders the same with no project and with a project open", () => {
    const without = show(null).view.container.innerHTML;
    cleanup();
    const withProject = show(sampleProject()).view.container.innerHTML;
    expect(withProject).toBe(without);
  });
});
