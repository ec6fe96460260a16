import { useId } from "react";
import { SettingsForm } from "../forms";
import { kScopeStatement } from "../lib/labels";
import { DiagnosticLogPanel } from "../screens/DiagnosticLogPanel";
import { useWorkspace } from "./context";
import { kGoogleClientPlaceholder } from "./googleClient";
import { PageTitle } from "./PageTitle";

function ConnectionRow({ name, text, pill }: { name: string; text: string; pill: string }) {
  return (
    <li className="connection-row">
      <div>
        <strong>{name}</strong>
        <p className="muted">{text}</p>
      </div>
      <span className="pill pill-warning">{pill}</span>
    </li>
  );
}

/** Google Sheets: the OAuth client the Google export uses, held by project mode. */
function GoogleClientRow() {
  const ws = useWorkspace();
  const text = ws.googleClient;
  const change = ws.setGoogleClient;
  const fieldId = useId();
  return (
    <li className="connection-row google-row">
      <div>
        <strong>Google Sheets</strong>
        <p className="muted">
          Usa un cliente OAuth de escritorio registrado en tu proyecto de Google. La autorización se realiza en el
          navegador. Un JSON de credenciales se mantiene en memoria hasta que el almacén nativo lo proteja.
        </p>
        <label className="field google-client-field" htmlFor={fieldId}>
          Client ID o JSON OAuth de escritorio
        </label>
        <textarea
          id={fieldId}
          className="google-client-input"
          rows={2}
          spellCheck={false}
          autoComplete="off"
          placeholder={kGoogleClientPlaceholder}
          value={text}
          onChange={(event) => change(event.target.value)}
        />
      </div>
    </li>
  );
}

export function SettingsPage() {
  const ws = useWorkspace();
  const { project } = ws;
  return (
    <div className="settings-page">
      <PageTitle
        eyebrow="TU ESPACIO, A TU MANERA"
        title="Configuración"
        subtitle="Los cambios de periodo y método conservan una revisión del proyecto."
      />
      {project ? (
        <SettingsForm
          project={project}
          ledger={ws.ledger}
          replaceProject={ws.replaceProject}
          editProject={ws.editProject}
          openOpening={() => ws.openDialog("opening")}
          openAccount={() => ws.openDialog("account")}
          openHistory={() => ws.openDialog("history")}
          notify={ws.notify}
          deleteProject={ws.deleteOpenProject}
        />
      ) : null}

      <section className="panel" aria-labelledby="connections-title">
        <header className="panel-header">
          <h2 id="connections-title">Conexiones opcionales</h2>
        </header>
        <ul className="connection-list">
          <GoogleClientRow />
          <ConnectionRow
            name="Cuenta del asistente"
            text="El asistente llega en una versión próxima; Cuadrix funciona completo sin él."
            pill="Próximamente"
          />
          <ConnectionRow
            name="CONTPAQi"
            text="La exportación de pólizas se habilita al validar un perfil del producto y versión de destino con una empresa de prueba."
            pill="Validación externa pendiente"
          />
        </ul>
      </section>

      <DiagnosticLogPanel />

      <section className="panel about-panel" aria-labelledby="about-title">
        <div className="brand">
          <span className="brand-mark" aria-hidden="true">
            <i />
            <i />
            <i />
          </span>
          <span className="brand-name" id="about-title">
            Cuadrix
          </span>
        </div>
        <p>
          <strong>Contabilidad clara. Hecha para México.</strong>
        </p>
        <p>{kScopeStatement}</p>
        <p className="muted">
          Los cálculos y revisiones cubren los módulos implementados. Revisa el alcance y los pendientes antes de usar
          resultados profesionales.
        </p>
      </section>
    </div>
  );
}
