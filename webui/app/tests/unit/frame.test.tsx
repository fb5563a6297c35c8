import { act, useEffect } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppLayout } from "../../src/components/Layout";
import { Tabs } from "../../src/components/Navigation";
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

describe("AppLayout", () => {
  const panels = () => [...container.querySelectorAll("aside")].map((e) => e.className);

  it("draws the navigation and tools panels unless hidden", () => {
    act(() => root.render(<AppLayout navigation={<nav>n</nav>} tools={<p>t</p>}>c</AppLayout>));
    expect(panels()).toEqual(["ovx-app-navigation", "ovx-app-tools"]);
    act(() =>
      root.render(
        <AppLayout navigation={<nav>n</nav>} navigationHide tools={<p>t</p>}>
          c
        </AppLayout>,
      ),
    );
    expect(panels()).toEqual(["ovx-app-tools"]);
    act(() => root.render(<AppLayout toolsHide tools={<p>t</p>}>c</AppLayout>));
    expect(panels()).toEqual([]);
  });

  it("closes and opens a panel with its toggle", () => {
    act(() => root.render(<AppLayout tools={<p>tools text</p>}>c</AppLayout>));
    const toggle = container.querySelector<HTMLButtonElement>(".ovx-layout-toggle")!;
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    act(() => toggle.click());
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(container.textContent).not.toContain("tools text");
    act(() => toggle.click());
    expect(container.textContent).toContain("tools text");
  });
});

describe("Tabs", () => {
  it("keeps every panel in the layout with generic classes; the caller adds its own", () => {
    const tabs = [
      { id: "a", label: "A", content: "first" },
      { id: "b", label: "B", content: "second" },
    ];
    const changes: string[] = [];
    act(() => root.render(<Tabs tabs={tabs} activeTabId="a" onChange={(id) => changes.push(id)} className="settings-tabs" />));
    expect(container.firstElementChild!.className).toBe("ovx-tabs settings-tabs");
    expect([...container.querySelectorAll('[role="tab"]')].map((e) => e.className)).toEqual(["ovx-tab", "ovx-tab"]);
    const shown = [...container.querySelectorAll('[role="tabpanel"]')].map((e) => [e.className, e.getAttribute("aria-hidden")]);
    expect(shown).toEqual([
      ["ovx-tab-panel", "false"],
      ["ovx-tab-panel ovx-tab-panel-hidden", "true"],
    ]);
    act(() => (container.querySelectorAll('[role="tab"]')[1] as HTMLButtonElement).click());
    expect(changes).toEqual(["b"]);
  });
});
