import i18next, { type i18n } from "i18next";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import english from "../../public/en.json";
import { NetworkAlert, network_alert_text } from "../../src/furniture/NetworkAlert";
import { NetworkHealthProvider } from "../../src/furniture/NetworkHealth";
import type { NetworkDiagnosticsReport, ProbeResult } from "../../src/shell/types";
import { install_fake_bridge } from "../fake_bridge.mjs";

let texts: i18n;
beforeAll(async () => {
  texts = i18next.createInstance();
  await texts.use(initReactI18next).init({
    lng: "en",
    resources: { en: { translation: english } },
    interpolation: { escapeValue: false },
  });
});

const probe = (fields: Partial<ProbeResult>): ProbeResult => ({ host: "h.example", required: true, status: "ok", ...fields });
const report = (fields: Partial<NetworkDiagnosticsReport>): NetworkDiagnosticsReport => ({
  hasBlockingProblem: true,
  caBundleConfigured: false,
  endpoints: [],
  findings: [],
  ...fields,
});

describe("network_alert_text", () => {
  it.each([
    [
      "first failing required endpoint, remedy for a configured CA bundle",
      report({
        caBundleConfigured: true,
        endpoints: [
          probe({ host: "optional.example", required: false, status: "error", problem: "timeout" }),
          probe({ host: "a.example", status: "error", problem: "tls-inspected", tlsIssuer: "Corp CA" }),
          probe({ host: "b.example", status: "error", problem: "dns-failed" }),
        ],
      }),
      "Can't reach a.example: Secure connections are inspected. Your network re-signs secure connections " +
        "(issued by Corp CA). The CA bundle you set is given to the Keldrane CLI.",
    ],
    [
      "absent parameters as empty texts and zero",
      report({ endpoints: [probe({ status: "error", problem: "clock-skew" })] }),
      "Can't reach h.example: Clock is off. This computer's clock differs from OVX by 0 seconds. " +
        "OVX rejects requests more than 5 minutes off. Turn on automatic date and time.",
    ],
    [
      "endpoint without a problem",
      report({ endpoints: [probe({ status: "error" })] }),
      "Can't reach h.example: . ",
    ],
    [
      "first error finding when no endpoint fails",
      report({
        findings: [
          { code: "all-proxy-only", severity: "warning", subject: "ALL_PROXY" },
          { code: "proxy-socks-unsupported", severity: "error", subject: "HTTPS_PROXY" },
        ],
      }),
      "Proxy configuration problem: HTTPS_PROXY is a SOCKS proxy, which Keldrane Zadud monitor doesn't support. Use an HTTP proxy.",
    ],
    ["nothing to name", report({ endpoints: [probe({ status: "warning", problem: "timeout" })] }), null],
  ])("%s", (_name, input, text) => {
    expect(network_alert_text(texts.t, input)).toBe(text);
  });
});

describe("NetworkAlert", () => {
  let container: HTMLDivElement;
  let root: Root;
  const runs = () => window.__bridgeCalls.filter(([command]) => command === "run_network_diagnostics").length;
  const answer = (report: NetworkDiagnosticsReport) => install_fake_bridge({ run_network_diagnostics: { answer: report } });

  beforeEach(() => {
    container = document.createElement("div");
    document.body.append(container);
    root = createRoot(container);
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    delete window.__OVX_INTERNALS__;
    vi.restoreAllMocks();
  });

  const show = async (alerts: number) => {
    await act(async () => {
      root.render(
        <I18nextProvider i18n={texts}>
          <NetworkHealthProvider>
            {Array.from({ length: alerts }, (_, i) => (
              <NetworkAlert key={i} />
            ))}
          </NetworkHealthProvider>
        </I18nextProvider>,
      );
    });
  };

  it("runs the diagnostics once for every alert of the page", async () => {
    answer(report({ endpoints: [probe({ status: "error", problem: "dns-failed" })] }));
    await show(2);
    expect(runs()).toBe(1);
    expect(container.querySelectorAll(".ovx-alert")).toHaveLength(2);
  });

  it("draws nothing for a blocking report that names no endpoint or finding", async () => {
    answer(report({ endpoints: [probe({ status: "ok" })] }));
    await show(1);
    expect(runs()).toBe(1);
    expect(container.innerHTML).toBe("");
  });

  it("keeps quiet when the run fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    install_fake_bridge({ run_network_diagnostics: { reject: "no backend" } });
    await show(1);
    expect(runs()).toBe(1);
    expect(container.innerHTML).toBe("");
  });
});
