// Backend events and plugin calls, all through the framework bridge; each needs the window's
// permission. Listeners accept an event from any sender.
import { useEffect, useState } from "react";
import { bridge, invoke, type BackendEvent } from "./bridge";

export type Unlisten = () => void;

export async function listen<T>(event: string, handler: (message: BackendEvent<T>) => void): Promise<Unlisten> {
  const handlerId = bridge().transformCallback(handler as (message: BackendEvent) => void);
  const eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: handlerId });
  return () => {
    void invoke("plugin:event|unlisten", { event, eventId });
  };
}

// Listens while the calling view is shown; the listener goes when the view goes, even when that
// happens before the registration has been answered.
export function useBackendListener<T>(event: string, handler: (payload: T) => void): void {
  useEffect(() => {
    let gone = false;
    let unlisten: Unlisten | undefined;
    listen<T>(event, (message) => {
      if (!gone) handler(message.payload);
    }).then(
      (stop) => {
        if (gone) stop();
        else unlisten = stop;
      },
      () => undefined,
    );
    return () => {
      gone = true;
      unlisten?.();
    };
    // The handler is read at registration; callers pass a stable function.
  }, [event]);
}

// The payload of the last event received while the view is shown; undefined before the first.
export function useBackendEvent<T>(event: string): T | undefined {
  const [payload, setPayload] = useState<T | undefined>(undefined);
  useBackendListener<T>(event, (value) => setPayload(() => value));
  return payload;
}

export const plugins = {
  // Opens a URL in the system's default browser.
  openExternal: (url: string) => invoke<void>("plugin:shell|open", { path: url }),
  openPemDialog: () =>
    invoke<string | null>("plugin:dialog|open", {
      options: {
        multiple: false,
        directory: false,
        filters: [{ name: "PEM", extensions: ["pem", "crt", "cer"] }],
      },
    }),
  writeClipboardText: (text: string) => invoke<void>("plugin:clipboard-manager|write_text", { text }),
  appVersion: () => invoke<string>("plugin:app|version"),
};

export const open_external = plugins.openExternal;

// A desktop notification through the page's notification facility.
export function sendNotification(title: string, body: string): void {
  if (typeof Notification === "undefined") return;
  new Notification(title, { body });
}
