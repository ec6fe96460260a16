import { Component, useState, type ErrorInfo, type ReactNode } from "react";
import { modeInfo } from "./lib/labels";
import { ProjectMode } from "./shell/ProjectMode";

type Root = { view: "start" } | { view: "project"; mode: "business" | "individual"; key: number };

// Any failure while drawing replaces the whole application with this screen.
class ErrorScreen extends Component<{ children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: Error) {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error(error, info.componentStack);
  }

  render() {
    if (!this.state.error) return this.props.children;
    return (
      <main className="error-screen" role="alert">
        <h1>No se pudo mostrar este proyecto</h1>
        <p>
          Los originales no se han modificado. Conserva tus respaldos y vuelve a abrir Cuadrix. Si el problema continúa,
          comparte una descripción del error con el creador.
        </p>
        <pre>{this.state.error.message}</pre>
        <button type="button" onClick={() => window.location.reload()}>
          Volver a abrir
        </button>
      </main>
    );
  }
}

// Until the practice screen arrives the root offers only the two accounting modes.
function StartPage({ choose }: { choose(mode: "business" | "individual"): void }) {
  return (
    <main className="start-page">
      <header className="brand">
        <span className="brand-mark" aria-hidden="true">
          <i />
          <i />
          <i />
        </span>
        <span className="brand-name">Cuadrix</span>
      </header>
      <section aria-labelledby="otras-modalidades">
        <h1 id="otras-modalidades">Otras modalidades</h1>
        <ul className="mode-list">
          {(["business", "individual"] as const).map((mode) => (
            <li key={mode}>
              <button type="button" className="mode-card" onClick={() => choose(mode)}>
                <span className="mode-tag">{modeInfo[mode].tag}</span>
                <strong>{modeInfo[mode].label}</strong>
                <span>{modeInfo[mode].description}</span>
              </button>
            </li>
          ))}
        </ul>
      </section>
    </main>
  );
}

export function App() {
  const [root, setRoot] = useState<Root>({ view: "start" });
  return (
    <ErrorScreen>
      {root.view === "start" ? (
        <StartPage choose={(mode) => setRoot({ view: "project", mode, key: Date.now() })} />
      ) : (
        // A fresh tree for every entry: nothing carries over between modes.
        <ProjectMode key={root.key} mode={root.mode} onLeave={() => setRoot({ view: "start" })} />
      )}
    </ErrorScreen>
  );
}
