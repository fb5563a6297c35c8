import { act, useEffect } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "../../src/shell/ErrorBoundary";
import { NotificationList, NotificationsProvider, useNotifications } from "../../src/shell/NotificationsProvider";

let container: HTMLDivElement;
let root: Root;
beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.restoreAllMocks();
});

function Failing(): never {
  throw new Error("<b>boom</b>");
}

describe("ErrorBoundary", () => {
  it("replaces failed content with the English error alert and logs the failure", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    act(() =>
      root.render(
        <ErrorBoundary>
          <Failing />
        </ErrorBoundary>,
      ),
    );
    const alert = container.querySelector(".ovx-alert-error")!;
    expect(alert.querySelector(".ovx-alert-header")!.textContent).toBe("Unknown exception");
    expect(alert.querySelector("code")!.textContent).toBe("<b>boom</b>");
    expect(alert.querySelector("b")).toBeNull();
    expect(alert.textContent).toContain("Restart Keldrane Zadud monitor application.");
    expect(alert.querySelector('[aria-label="Unknown exception"]')).not.toBeNull();
    expect(alert.querySelector('button[aria-label="Close alert"]')).not.toBeNull();
    expect(errors).toHaveBeenCalledWith("[Error] ErrorBoundary.componentDidCatch: Error: <b>boom</b>");
  });
});

describe("NotificationList", () => {
  function Put({ run }: { run: (n: ReturnType<typeof useNotifications>) => void }) {
    const notifications = useNotifications();
    useEffect(() => run(notifications), [notifications, run]);
    return null;
  }

  it("shows items oldest first; dismissible ones remove themselves, updates show a spinner", () => {
    const run = (n: ReturnType<typeof useNotifications>) => {
      n.update("refreshing", "Refreshing");
      n.fail("failed", "Failed", "<i>why</i>");
      n.success("done", "Done");
    };
    act(() =>
      root.render(
        <NotificationsProvider>
          <Put run={run} />
          <NotificationList />
        </NotificationsProvider>,
      ),
    );
    const labels = () => [...container.querySelectorAll(".ovx-flash")].map((e) => e.getAttribute("data-label"));
    expect(labels()).toEqual(["refreshing", "failed", "done"]);
    const refreshing = container.querySelector('[data-label="refreshing"]')!;
    expect(refreshing.querySelector(".ovx-spinner")).not.toBeNull();
    expect(refreshing.querySelector(".ovx-flash-dismiss")).toBeNull();
    expect(container.querySelector('[data-label="failed"] .ovx-flash-content')!.textContent).toBe("<i>why</i>");
    act(() => (container.querySelector('[data-label="failed"] .ovx-flash-dismiss') as HTMLButtonElement).click());
    expect(labels()).toEqual(["refreshing", "done"]);
  });
});
