// The network page's logic that is not layout: the page's own reachability test of the service
// hosts, its verdict beside the backend's probe, the report text and the field errors.
import { SERVICE_DOMAIN_SUFFIXES } from "../shell/constants";
import type { NetworkDiagnosticsReport, NetworkSettings, NetworkSettingsError, ProbeResult } from "../shell/types";

export type ReachMap = Record<string, boolean>;
export type ReachVerdict = "webview-unreachable" | "webview-reached" | null;

export const REACH_TIME_LIMIT_MS = 10_000;

// The hosts the page tests itself: service hosts only, no download hosts, each once in order.
export function reachability_hosts(endpoints: ProbeResult[], suffixes = SERVICE_DOMAIN_SUFFIXES): string[] {
  const hosts: string[] = [];
  for (const endpoint of endpoints) {
    if (endpoint.purpose === "downloads") continue;
    const host = endpoint.host.toLowerCase();
    if (!suffixes.some((suffix) => host.endsWith(`.${suffix}`))) continue;
    if (!hosts.includes(endpoint.host)) hosts.push(endpoint.host);
  }
  return hosts;
}

// True when any answer arrives. The answer is opaque: no cross-origin read, no cache, no cookies.
export async function fetch_reaches(url: string, limitMs: number, fetcher: typeof fetch = fetch): Promise<boolean> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), limitMs);
  try {
    await fetcher(url, { mode: "no-cors", cache: "no-store", credentials: "omit", signal: abort.signal });
    return true;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

export async function check_webview_reachability(
  endpoints: ProbeResult[],
  reaches: (url: string, limitMs: number) => Promise<boolean> = fetch_reaches,
): Promise<ReachMap> {
  const hosts = reachability_hosts(endpoints);
  const results = await Promise.all(hosts.map((host) => reaches(`https://${host}/favicon.ico`, REACH_TIME_LIMIT_MS)));
  return Object.fromEntries(hosts.map((host, index) => [host, results[index]]));
}

export function webview_reach_verdict(endpoint: ProbeResult, reach: ReachMap): ReachVerdict {
  if (!Object.hasOwn(reach, endpoint.host) || endpoint.problem === "proxy-denied") return null;
  const reached = reach[endpoint.host];
  if (endpoint.status !== "error" && !reached) return "webview-unreachable";
  if (endpoint.status === "error" && reached) return "webview-reached";
  return null;
}

export function displayed_probe_status(endpoint: ProbeResult, reach: ReachMap): ProbeResult["status"] {
  return webview_reach_verdict(endpoint, reach) === "webview-unreachable" ? "error" : endpoint.status;
}

// The report as received and the page's own results, two blanks per level.
export function report_text(report: NetworkDiagnosticsReport, reach: ReachMap): string {
  return JSON.stringify({ report, webview: reach }, null, 2);
}

// The first error of the field (and, for an environment entry, of its index).
// What a field's check depends on: the proxy URL's also on whether the web view uses it.
function field_value(form: NetworkSettings, field: string, index?: number): unknown {
  if (field === "proxyUrl") return [form.proxyUrl, form.applyProxyToWebview];
  if (field === "environment") return index === undefined ? form.environment : form.environment[index];
  return (form as unknown as Record<string, unknown>)[field];
}

// The error of a field while the field still holds what the refused save sent: once the field is
// edited, or restored by discarding the changes, its old error no longer speaks of it.
export function field_error(
  errors: NetworkSettingsError[],
  refused: NetworkSettings | null,
  current: NetworkSettings,
  field: string,
  index?: number,
): NetworkSettingsError | undefined {
  if (!refused) return undefined;
  const error = errors.find((e) => e.field === field && (index === undefined || e.index === index));
  const same = JSON.stringify(field_value(refused, field, index)) === JSON.stringify(field_value(current, field, index));
  return error && same ? error : undefined;
}

// A save's failure carries the backend's error list as its cause.
export function validation_errors(failure: unknown): NetworkSettingsError[] | null {
  const cause = failure instanceof Error ? failure.cause : undefined;
  if (!Array.isArray(cause)) return null;
  const valid = cause.every(
    (e) => e !== null && typeof e === "object" && typeof e.field === "string" && typeof e.code === "string",
  );
  return valid ? (cause as NetworkSettingsError[]) : null;
}
