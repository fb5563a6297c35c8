// Texts of the network checks shared by the start page, the wizard and the network page.
import type { TFunction } from "i18next";
import type { EnvironmentFinding, ProbeResult } from "./types";

export function describe_probe_problem(
  t: TFunction,
  probe: ProbeResult,
  caBundleConfigured: boolean,
): { title: string; remedy: string } | null {
  const problem = probe.problem;
  if (!problem) return null;
  const remedyKey =
    problem === "tls-inspected" && caBundleConfigured ? "remedy-configured" : "remedy";
  return {
    title: t(`network.problems.${problem}.title`),
    remedy: t(`network.problems.${problem}.${remedyKey}`, {
      issuer: probe.tlsIssuer ?? "",
      detail: probe.detail ?? "",
      seconds: probe.clockSkewSeconds ?? 0,
    }),
  };
}

export function describe_finding(t: TFunction, finding: EnvironmentFinding): string {
  return t(`network.findings.${finding.code}`, { subject: finding.subject ?? "", value: finding.value ?? "" });
}
