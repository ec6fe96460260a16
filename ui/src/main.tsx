import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { desktopBridge } from "./client";
import { runWindowSelftest } from "./selftest";
import "./styles/base.css";

const bridge = desktopBridge();
const root = document.getElementById("root")!;
const selftestKind = new URLSearchParams(window.location.search).get("selftest");
const screensSelftest = selftestKind === "ui" || selftestKind === "smoke";
if (bridge?.selftest && selftestKind === "save") {
  root.textContent = "Prueba de la ventana en curso…";
  void import("./selftest-save").then(({ runSaveSelftest }) => runSaveSelftest(bridge));
} else if (bridge?.selftest && !screensSelftest) {
  // The store self-test counts the stored projects, so the screens (which save) stay unmounted.
  root.textContent = "Prueba de la ventana en curso…";
  void runWindowSelftest(bridge);
} else {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  if (bridge?.selftest && selftestKind === "smoke")
    void import("./selftest-smoke").then(({ runSmokeSelftest }) => runSmokeSelftest(bridge));
  else if (bridge?.selftest) void import("./selftest-ui").then(({ runScreensSelftest }) => runScreensSelftest(bridge));
}
