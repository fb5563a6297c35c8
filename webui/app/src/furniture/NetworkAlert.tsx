import { useEffect } from "react";
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import { Alert } from "../components/Alert";
import { Button } from "../components/Button";
import { SpaceBetween } from "../components/Layout";
import { commandClient } from "../shell/command_client";
import { describe_finding, describe_probe_problem } from "../shell/network_text";
import type { NetworkDiagnosticsReport } from "../shell/types";
import { useNetworkHealth } from "./NetworkHealth";

// The first failing required endpoint, else the first error finding, else nothing.
export function network_alert_text(t: TFunction, report: NetworkDiagnosticsReport): string | null {
  const endpoint = report.endpoints.find((e) => e.required && e.status === "error");
  if (endpoint) {
    const problem = describe_probe_problem(t, endpoint, report.caBundleConfigured);
    return t("network.alert.endpoint", {
      host: endpoint.host,
      title: problem?.title ?? "",
      remedy: problem?.remedy ?? "",
    });
  }
  const finding = report.findings.find((f) => f.severity === "error");
  if (finding) return t("network.alert.finding", { message: describe_finding(t, finding) });
  return null;
}

export function NetworkAlert() {
  const { t } = useTranslation();
  const { report, isChecking, ensureChecked, recheck } = useNetworkHealth();
  useEffect(() => ensureChecked(), [ensureChecked]);
  if (!report?.hasBlockingProblem) return null;
  const text = network_alert_text(t, report);
  if (!text) return null;
  return (
    <Alert
      type="warning"
      statusIconAriaLabel={t("network.checks.status-warning")}
      header={t("network.alert.header")}
      action={
        <SpaceBetween direction="horizontal" size="xs">
          <Button loading={isChecking} onClick={recheck}>
            {t("network.alert.check-again")}
          </Button>
          <Button onClick={() => void commandClient.openNetworkSettings()}>{t("network.open")}</Button>
        </SpaceBetween>
      }
    >
      {text}
    </Alert>
  );
}
