// Texts of the network checks shared by the start page, the wizard and the network page.
import type { TFunction } from "i18next";
import type { EnvironmentFinding, ProbeResult } from "./types";

// Stands for the issuer while the remedy is filled in, so that its clause can be found afterwards.
const ISSUER_MARK = "\u0000issuer\u0000";
// The bracketed clause that holds the issuer, with the blank before it: every catalogue writes it so.
const ISSUER_CLAUSE = /\s*[(（][^()（）]*\u0000issuer\u0000[^()（）]*[)）]/u;

export function describe_probe_problem(
  t: TFunction,
  probe: ProbeResult,
  caBundleConfigured: boolean,
): { title: string; remedy: string } | null {
  const problem = probe.problem;
  if (!problem) return null;
  const remedyKey =
    problem === "tls-inspected" && caBundleConfigured ? "remedy-configured" : "remedy";
  // A certificate whose issuer is not known, or named only by blanks, leaves the "(issued by ...)"
  // clause out rather than showing it empty.
  const issuer = probe.tlsIssuer?.trim() || ISSUER_MARK;
  const remedy = t(`network.problems.${problem}.${remedyKey}`, {
    issuer,
    detail: probe.detail ?? "",
    seconds: probe.clockSkewSeconds ?? 0,
  });
  return {
    title: t(`network.problems.${problem}.title`),
    remedy: issuer === ISSUER_MARK ? remedy.replace(ISSUER_CLAUSE, "").replaceAll(ISSUER_MARK, "") : remedy,
  };
}

export function describe_finding(t: TFunction, finding: EnvironmentFinding): string {
  return t(`network.findings.${finding.code}`, { subject: finding.subject ?? "", value: finding.value ?? "" });
}
