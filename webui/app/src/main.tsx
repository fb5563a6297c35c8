import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./shell/App";
import { init_translation } from "./shell/i18n";
import { SettingsProvider } from "./shell/SettingsContext";
import { install_theme } from "./theme/install_theme";
import "./theme/components.css";
import "./theme/app.css";

// Texts are set up before anything renders; the first view waits for its catalogue.
void init_translation();

// Ctrl+U would show the page source; Ctrl+Shift+U (key "U") passes.
document.addEventListener("keydown", (event) => {
  if (event.ctrlKey && event.key === "u") event.preventDefault();
});

install_theme();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <SettingsProvider>
      <App />
    </SettingsProvider>
  </StrictMode>,
);
