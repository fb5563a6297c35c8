import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import { console_logger } from "./console_logger";
import type { ApplicationSettings } from "./types";

const FILE = "SettingsContext";

export interface SettingsState {
  showSettings: boolean;
  isSettingsChanged: number;
  applicationSettings: ApplicationSettings;
  setShowSettings: (show: boolean) => void;
  incrementSettingsChanged: () => void;
  setApplicationSettings: (settings: ApplicationSettings) => void;
}

const SettingsContext = createContext<SettingsState | null>(null);

export function SettingsProvider({ children }: { children: ReactNode }) {
  const [showSettings, setShow] = useState(false);
  const [isSettingsChanged, setChanged] = useState(0);
  const [applicationSettings, setApplication] = useState<ApplicationSettings>({
    enableUpdates: false,
    enableTelemetry: false,
    enableJobdownloadOverwriteFiles: false,
    preferredLocale: "default",
  });

  const setShowSettings = useCallback((show: boolean) => {
    console_logger.info(FILE, "setShowSettings", `State Changed: showSettings => ${show}`);
    setShow(show);
  }, []);
  const incrementSettingsChanged = useCallback(() => {
    setChanged((count) => {
      console_logger.info(FILE, "incrementSettingsChanged", `State Changed: isSettingsChanged => ${count + 1}`);
      return count + 1;
    });
  }, []);
  const setApplicationSettings = useCallback((settings: ApplicationSettings) => {
    console_logger.info(
      FILE,
      "setApplicationSettings",
      `State Changed: applicationSettings => ${JSON.stringify(settings)}`,
    );
    setApplication(settings);
  }, []);

  const value = useMemo(
    () => ({
      showSettings,
      isSettingsChanged,
      applicationSettings,
      setShowSettings,
      incrementSettingsChanged,
      setApplicationSettings,
    }),
    [showSettings, isSettingsChanged, applicationSettings, setShowSettings, incrementSettingsChanged, setApplicationSettings],
  );
  return <SettingsContext.Provider value={value}>{children}</SettingsContext.Provider>;
}

export function useSettings(): SettingsState {
  const state = useContext(SettingsContext);
  if (!state) throw new Error("useSettings must be used within SettingsProvider");
  return state;
}
