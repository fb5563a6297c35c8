// The settings dialog's logic that is not layout: the saved/failed status with its timing, and the
// application settings taken over from the settings file.
import { useCallback, useEffect, useRef, useState } from "react";
import { commandClient } from "../shell/command_client";
import { console_logger } from "../shell/console_logger";
import { useSettings } from "../shell/SettingsContext";
import type { ApplicationSettings } from "../shell/types";

export type SettingsStatus = "none" | "spinner" | "saved" | "failed";
export type RecordSettingsUpdated = (result: { updateStatus: string }) => void;

export const SPINNER_MS = 200;
export const STATUS_MS = 1000;

// One status at a time: a save that lands while one shows is not shown, but still marks the
// dialog as changed.
export function useSettingsStatus() {
  const [status, setStatus] = useState<SettingsStatus>("none");
  const showing = useRef(false);
  const changed = useRef(false);
  const timers = useRef<number[]>([]);
  useEffect(() => () => timers.current.forEach((id) => window.clearTimeout(id)), []);

  const recordSettingsUpdated = useCallback<RecordSettingsUpdated>(({ updateStatus }) => {
    changed.current = true;
    if (showing.current) return;
    showing.current = true;
    setStatus("spinner");
    timers.current = [
      window.setTimeout(() => setStatus(updateStatus === "success" ? "saved" : "failed"), SPINNER_MS),
      window.setTimeout(() => {
        showing.current = false;
        setStatus("none");
      }, SPINNER_MS + STATUS_MS),
    ];
  }, []);
  return { status, changed, recordSettingsUpdated };
}

const SWITCHES = ["enableUpdates", "enableTelemetry", "enableJobdownloadOverwriteFiles"] as const;

// The stored switches replace what the page holds, off as well as on: another window may have
// turned one off since this page read it. An empty or absent language keeps the page's, and a
// value of the wrong type is not taken.
export function merge_stored_settings(held: ApplicationSettings, disk: Partial<Record<string, unknown>>): ApplicationSettings {
  const merged = { ...held };
  for (const field of SWITCHES) {
    const stored = disk[field];
    if (typeof stored === "boolean") merged[field] = stored;
  }
  const locale = disk.preferredLocale;
  if (typeof locale === "string" && locale !== "") merged.preferredLocale = locale;
  return merged;
}

export function useApplicationSettings(file: string, record: RecordSettingsUpdated) {
  const { showSettings, applicationSettings, setApplicationSettings } = useSettings();
  const held = useRef(applicationSettings);
  held.current = applicationSettings;
  // Saves made since the dialog's read was sent: the read's answer is older than they are, and a
  // stored true in it would undo a switch the user has just turned off.
  const saves = useRef(0);
  // Whether the build checks for updates at all; one without an update key does not, whatever the
  // stored switch says.
  const [checksForUpdates, setChecksForUpdates] = useState(true);

  useEffect(() => {
    if (!showSettings) return;
    let current = true;
    const saves_at_read = saves.current;
    commandClient.getQESKConfig().then(
      (config) => {
        if (current) setChecksForUpdates(config.runtime?.hasUpdatePublicKey !== false);
        if (current && saves.current === saves_at_read)
          setApplicationSettings(merge_stored_settings(held.current, (config.disk ?? {}) as Record<string, unknown>));
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [showSettings, setApplicationSettings]);

  // Only the changed fields are sent: the backend keeps every other one as the settings file holds
  // it, so a switch another window turned meanwhile is not put back from this page's copy.
  const submitApplicationSettingsUpdate = useCallback(
    async (changes: Partial<ApplicationSettings>) => {
      saves.current++;
      try {
        await commandClient.updateQESKApplicationSettings(changes);
        setApplicationSettings({ ...held.current, ...changes });
        record({ updateStatus: "success" });
      } catch (error) {
        record({ updateStatus: "failed" });
        console_logger.error(file, "submitApplicationSettingsUpdate", "Failed to set application settings", error, changes);
      }
    },
    [file, record, setApplicationSettings],
  );
  return { applicationSettings, setApplicationSettings, submitApplicationSettingsUpdate, checksForUpdates };
}
