import { afterEach, describe, expect, it, vi } from "vitest";
import {
  check_webview_reachability,
  displayed_probe_status,
  fetch_reaches,
  field_error,
  reachability_hosts,
  report_text,
  validation_errors,
  webview_reach_verdict,
} from "../../src/pages/network_checks";
import { unwrap_command_result } from "../../src/shell/command_client";
import type { NetworkDiagnosticsReport, ProbeResult } from "../../src/shell/types";

const probe = (fields: Partial<ProbeResult>): ProbeResult => ({ host: "api.us-west-2.ovxcloud.example", required: true, status: "ok", ...fields });

describe("reachability_hosts", () => {
  it("takes service hosts once, in order, and leaves out downloads and other domains", () => {
    const endpoints = [
      probe({ host: "b.signin.ovxcloud.example" }),
      probe({ host: "A.ovxcloud.example" }),
      probe({ host: "dl.ovxcloud.example", purpose: "downloads" }),
      probe({ host: "b.signin.ovxcloud.example", purpose: "signIn" }),
      probe({ host: "ovxcloud.example" }),
      probe({ host: "evilovxcloud.example" }),
      probe({ host: "x.api.ovxcloud.example.attacker.example" }),
    ];
    expect(reachability_hosts(endpoints)).toEqual(["b.signin.ovxcloud.example", "A.ovxcloud.example"]);
  });

  it("asks every host at once for its favicon and maps the answers by host", async () => {
    const asked: string[] = [];
    const reach = await check_webview_reachability(
      [probe({ host: "a.ovxcloud.example" }), probe({ host: "b.ovxcloud.example" })],
      async (url, limit) => {
        asked.push(`${url} ${limit}`);
        return url.includes("//a.");
      },
    );
    expect(asked).toEqual(["https://a.ovxcloud.example/favicon.ico 10000", "https://b.ovxcloud.example/favicon.ico 10000"]);
    expect(reach).toEqual({ "a.ovxcloud.example": true, "b.ovxcloud.example": false });
  });
});

describe("fetch_reaches", () => {
  afterEach(() => vi.useRealTimers());

  it("is true for any answer, false for a failure or the time limit, and clears its timer", async () => {
    vi.useFakeTimers();
    const options: RequestInit[] = [];
    const answers = vi.fn(async (_url: RequestInfo | URL, init?: RequestInit) => {
      options.push(init!);
      return new Response(null, { status: 404 });
    });
    expect(await fetch_reaches("https://a.example/favicon.ico", 10_000, answers as typeof fetch)).toBe(true);
    expect(options[0]).toMatchObject({ mode: "no-cors", cache: "no-store", credentials: "omit" });
    expect(vi.getTimerCount()).toBe(0);

    const fails = (async () => Promise.reject(new TypeError("Failed to fetch"))) as typeof fetch;
    expect(await fetch_reaches("https://a.example/favicon.ico", 10_000, fails)).toBe(false);
    expect(vi.getTimerCount()).toBe(0);

    let signal: AbortSignal | undefined;
    const hangs = ((_url: RequestInfo | URL, init?: RequestInit) =>
      new Promise((_, reject) => {
        signal = init?.signal ?? undefined;
        signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      })) as typeof fetch;
    const pending = fetch_reaches("https://a.example/favicon.ico", 10_000, hangs);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toBe(false);
  });
});

describe("webview verdict", () => {
  const reach = { "up.ovxcloud.example": true, "down.ovxcloud.example": false };
  it.each([
    ["page failed where the backend got through", probe({ host: "down.ovxcloud.example" }), "webview-unreachable", "error"],
    ["warning counts as got through", probe({ host: "down.ovxcloud.example", status: "warning" }), "webview-unreachable", "error"],
    ["page reached what the backend did not", probe({ host: "up.ovxcloud.example", status: "error", problem: "dns-failed" }), "webview-reached", "error"],
    ["both reached", probe({ host: "up.ovxcloud.example" }), null, "ok"],
    ["neither reached", probe({ host: "down.ovxcloud.example", status: "error" }), null, "error"],
    ["not tested by the page", probe({ host: "other.ovxcloud.example" }), null, "ok"],
    ["a proxy refusal", probe({ host: "down.ovxcloud.example", status: "warning", problem: "proxy-denied" }), null, "warning"],
  ])("%s", (_name, endpoint, verdict, status) => {
    expect(webview_reach_verdict(endpoint, reach)).toBe(verdict);
    expect(displayed_probe_status(endpoint, reach)).toBe(status);
  });
});

describe("report_text", () => {
  it("keeps the report's member order and the page's host order, two blanks a level, no final line break", () => {
    const report = { zeta: 1, endpoints: [], alpha: { b: 2, a: 1 } } as unknown as NetworkDiagnosticsReport;
    const text = report_text(report, { "z.ovxcloud.example": true, "a.ovxcloud.example": false });
    expect(text).toBe(
      '{\n  "report": {\n    "zeta": 1,\n    "endpoints": [],\n    "alpha": {\n      "b": 2,\n      "a": 1\n    }\n  },\n' +
        '  "webview": {\n    "z.ovxcloud.example": true,\n    "a.ovxcloud.example": false\n  }\n}',
    );
  });
});

describe("save errors", () => {
  // The backend's failure answer of a save, as the command client hands it on.
  const failure = (error: unknown) => {
    try {
      unwrap_command_result({ status: "error", error });
    } catch (thrown) {
      return thrown;
    }
  };

  // The form a save sent and the backend refused.
  const refusedForm = {
    proxyUrl: "socks5://p:1080",
    noProxy: "",
    caBundle: "",
    applyProxyToWebview: false,
    environment: [
      { name: "A", value: "1" },
      { name: "B", value: "2" },
    ],
  };

  it("reads the key-sorted error list from the failure's cause and finds a field's first error", () => {
    const list = [
      { code: "env-name-invalid", field: "environment", index: 2 },
      { code: "proxy-url-invalid", field: "proxyUrl", index: null },
      { code: "proxy-url-has-path", field: "proxyUrl", index: null },
    ];
    const errors = validation_errors(failure(list))!;
    expect(errors).toEqual(list);
    const refused = { ...refusedForm, environment: [...refusedForm.environment, { name: "1C", value: "3" }] };
    expect(field_error(errors, refused, refused, "proxyUrl")?.code).toBe("proxy-url-invalid");
    expect(field_error(errors, refused, refused, "environment", 2)?.code).toBe("env-name-invalid");
    expect(field_error(errors, refused, refused, "environment", 1)).toBeUndefined();
    expect(field_error(errors, refused, refused, "caBundle")).toBeUndefined();
    expect(field_error(errors, null, refused, "proxyUrl")).toBeUndefined();
  });

  it("keeps a field's error only while the field holds the refused value", () => {
    const errors = [
      { code: "proxy-url-scheme", field: "proxyUrl", index: null },
      { code: "env-name-invalid", field: "environment", index: 1 },
    ];
    const refused = { ...refusedForm, applyProxyToWebview: true, environment: [refusedForm.environment[0], { name: "1B", value: "2" }] };
    const environment = [refused.environment[0], { name: "B", value: "2" }];
    const cases: [string, typeof refused, string, number | undefined, string | undefined][] = [
      ["the URL typed back", { ...refused }, "proxyUrl", undefined, "proxy-url-scheme"],
      ["the URL discarded to the saved one", { ...refused, proxyUrl: "http://p:3128" }, "proxyUrl", undefined, undefined],
      ["the web-view switch changed", { ...refused, applyProxyToWebview: false }, "proxyUrl", undefined, undefined],
      ["another field edited", { ...refused, noProxy: "x" }, "proxyUrl", undefined, "proxy-url-scheme"],
      ["the entry fixed", { ...refused, environment }, "environment", 1, undefined],
      ["another entry edited", { ...refused, environment: [{ name: "A", value: "9" }, refused.environment[1]] }, "environment", 1, "env-name-invalid"],
    ];
    for (const [name, current, field, index, code] of cases) {
      expect(field_error(errors, refused, current, field, index)?.code, name).toBe(code);
    }
  });

  it.each([
    ["a text", "settings file is locked"],
    ["another record", { code: "x" }],
    ["a list of other values", [{ field: 1 }]],
  ])("takes %s as no error list", (_name, error) => {
    expect(validation_errors(failure(error))).toBeNull();
  });
});
