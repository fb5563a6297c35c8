// The network-settings window: proxy, CA bundle and extra environment, saved and validated by the
// backend; the start environment; and the connection checks with the page's own reachability test.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import { Alert } from "../components/Alert";
import { Button } from "../components/Button";
import { ExpandableSection, KeyValuePairs, ListEditor, Table, type Column } from "../components/Data";
import { Checkbox, FormField, Input } from "../components/Form";
import { Container, ContentLayout, Header, SpaceBetween } from "../components/Layout";
import { StatusIndicator } from "../components/StatusIndicator";
import { commandClient } from "../shell/command_client";
import { console_logger } from "../shell/console_logger";
import { plugins, useBackendListener } from "../shell/events";
import { describe_finding, describe_probe_problem } from "../shell/network_text";
import type {
  NetworkDiagnosticsReport,
  NetworkSettings,
  NetworkSettingsError,
  NetworkSettingsState,
  ProbeResult,
} from "../shell/types";
import {
  check_webview_reachability,
  displayed_probe_status,
  field_error,
  report_text,
  validation_errors,
  webview_reach_verdict,
  type ReachMap,
} from "./network_checks";

const FILE = "NetworkSettingsPage";
const DIAGNOSTICS_INPUT = { includeDefaults: true, dadudivUrl: null, extraTargets: [] };

export const EMPTY_SETTINGS: NetworkSettings = {
  proxyUrl: "",
  noProxy: "",
  caBundle: "",
  applyProxyToWebview: false,
  environment: [],
};

// The backend's record in the form's field order, whatever order its keys arrive in, so that an
// unchanged form has the same JSON text as the saved record.
export function as_form(settings: NetworkSettings): NetworkSettings {
  return {
    proxyUrl: settings.proxyUrl,
    noProxy: settings.noProxy,
    caBundle: settings.caBundle,
    applyProxyToWebview: settings.applyProxyToWebview,
    environment: settings.environment.map(({ name, value }) => ({ name, value })),
  };
}

const message_of = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

interface Checks {
  report: NetworkDiagnosticsReport;
  reach: ReachMap;
}

export function NetworkSettingsPage() {
  const { t } = useTranslation();
  const [settings, setSettings] = useState<NetworkSettingsState | null>(null);
  const [form, setFormState] = useState<NetworkSettings>(EMPTY_SETTINGS);
  const [errors, setErrors] = useState<NetworkSettingsError[]>([]);
  // The form the errors speak of: the one the refused save sent.
  const [refused, setRefused] = useState<NetworkSettings | null>(null);
  const [pageError, setPageError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [checks, setChecks] = useState<Checks | null>(null);
  const [checksError, setChecksError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [copied, setCopied] = useState(false);
  const loadGeneration = useRef(0);
  const edits = useRef(0);
  const checkRun = useRef(0);

  const edit = (next: NetworkSettings) => {
    edits.current += 1;
    setFormState(next);
  };
  const change = (fields: Partial<NetworkSettings>) => {
    edits.current += 1;
    setFormState((current) => ({ ...current, ...fields }));
  };

  const loadSettings = useCallback(async () => {
    const generation = loadGeneration.current;
    const editsAtStart = edits.current;
    try {
      const state = (await commandClient.getNetworkSettings()) as NetworkSettingsState;
      // A save began meanwhile: its answer is newer than this one.
      if (loadGeneration.current !== generation) return;
      setSettings(state);
      if (edits.current === editsAtStart) {
        setFormState(as_form(state.saved));
        setErrors([]);
      }
    } catch (failure) {
      if (loadGeneration.current !== generation) return;
      console_logger.error(FILE, "loadSettings", "Failed to load network settings, ", failure);
      setPageError(message_of(failure));
    }
  }, []);

  const runChecks = useCallback(async () => {
    // Only the latest run shows, so an earlier slow run cannot replace a newer report.
    const run = ++checkRun.current;
    setChecking(true);
    setChecksError(null);
    setCopied(false);
    try {
      const report = await commandClient.runNetworkDiagnostics(DIAGNOSTICS_INPUT);
      const reach = await check_webview_reachability(report.endpoints);
      if (run === checkRun.current) setChecks({ report, reach });
    } catch (failure) {
      if (run === checkRun.current) setChecksError(t("network.checks.failed", { error: message_of(failure) }));
    } finally {
      if (run === checkRun.current) setChecking(false);
    }
  }, [t]);

  useEffect(() => {
    void loadSettings();
  }, [loadSettings]);
  // The backend sends "network-settings-shown" right after showing the window; a window whose
  // page loads only then has no listener yet, so a page that opens visible runs the checks itself.
  const checkedOnOpen = useRef(false);
  useEffect(() => {
    if (checkedOnOpen.current || document.visibilityState !== "visible") return;
    checkedOnOpen.current = true;
    void runChecks();
  }, [runChecks]);
  const onShown = useRef(() => undefined as void);
  onShown.current = () => {
    void loadSettings();
    void runChecks();
  };
  useBackendListener<null>("network-settings-shown", () => onShown.current());

  const save = async () => {
    setSaving(true);
    setPageError(null);
    setSaved(false);
    loadGeneration.current += 1;
    try {
      const state = (await commandClient.saveNetworkSettings(form)) as NetworkSettingsState;
      setSettings(state);
      setFormState(as_form(state.saved));
      setErrors([]);
      setSaved(true);
    } catch (failure) {
      const list = validation_errors(failure);
      if (list) {
        setErrors(list);
        setRefused(form);
        const file = list.find((e) => e.field === "file");
        if (file) setPageError(file.code);
      } else {
        setPageError(message_of(failure));
      }
    } finally {
      setSaving(false);
    }
  };

  const browse = async () => {
    try {
      const path = await plugins.openPemDialog();
      if (path) change({ caBundle: path });
    } catch (failure) {
      console_logger.error(FILE, "browseCaBundle", "Failed to choose a CA bundle, ", failure);
    }
  };

  const importStart = () => {
    const importable = settings?.importable;
    if (!importable) return;
    change({
      proxyUrl: importable.proxyUrl,
      noProxy: importable.noProxy,
      ...(importable.caBundle ? { caBundle: importable.caBundle } : {}),
    });
  };

  const copyReport = async () => {
    if (!checks) return;
    try {
      await plugins.writeClipboardText(report_text(checks.report, checks.reach));
      setCopied(true);
    } catch (failure) {
      console_logger.error(FILE, "copyReport", "Failed to copy the report, ", failure);
    }
  };

  const restart = async () => {
    try {
      await commandClient.restartToApplyNetworkSettings();
    } catch (failure) {
      console_logger.error(FILE, "restart", "Failed to restart, ", failure);
    }
  };

  const dirty = settings !== null && JSON.stringify(form) !== JSON.stringify(as_form(settings.saved));
  const errorText = (field: string, index?: number) => {
    const error = field_error(errors, refused, form, field, index);
    return error ? t(`network.validation.${error.code}`) : undefined;
  };
  const webviewSupported = settings?.webviewProxySupported ?? true;
  const importable = settings?.importable ?? null;
  const hasImportable = Boolean(importable && (importable.proxyUrl || importable.noProxy || importable.caBundle));

  return (
    <div className="network-page">
      <ContentLayout
        header={
          <Header variant="h1" description={t("network.description")}>
            {t("network.title")}
          </Header>
        }
      >
        <SpaceBetween size="l">
          {settings?.loadError ? (
            <Alert type="error" statusIconAriaLabel={t("network.checks.status-error")}>
              {t("network.load-error", { error: settings.loadError })}
            </Alert>
          ) : null}
          {settings?.restartRequired ? (
            <Alert
              type="info"
              header={t("network.restart.header")}
              action={<Button onClick={() => void restart()}>{t("network.restart.button")}</Button>}
            >
              {t("network.restart.message")}
            </Alert>
          ) : null}
          {saved && !settings?.restartRequired ? (
            <Alert type="success" statusIconAriaLabel={t("network.checks.status-ok")}>
              {t("network.saved")}
            </Alert>
          ) : null}
          {pageError ? (
            <Alert type="error" statusIconAriaLabel={t("network.checks.status-error")}>
              {pageError}
            </Alert>
          ) : null}

          <Container header={<Header variant="h2" description={t("network.proxy.description")}>{t("network.proxy.header")}</Header>}>
            <SpaceBetween size="l">
              <FormField
                label={t("network.proxy.url-label")}
                description={t("network.proxy.url-description")}
                constraintText={form.proxyUrl.includes("@") ? t("network.proxy.credentials-warning") : undefined}
                errorText={errorText("proxyUrl")}
              >
                {(id) => (
                  <Input
                    id={id}
                    type="url"
                    spellCheck={false}
                    value={form.proxyUrl}
                    invalid={Boolean(errorText("proxyUrl"))}
                    placeholder={t("network.proxy.url-placeholder")}
                    onChange={(proxyUrl) => change({ proxyUrl })}
                  />
                )}
              </FormField>
              <FormField
                label={t("network.proxy.no-proxy-label")}
                description={t("network.proxy.no-proxy-description")}
                errorText={errorText("noProxy")}
              >
                {(id) => (
                  <Input
                    id={id}
                    spellCheck={false}
                    value={form.noProxy}
                    invalid={Boolean(errorText("noProxy"))}
                    placeholder={t("network.proxy.no-proxy-placeholder")}
                    onChange={(noProxy) => change({ noProxy })}
                  />
                )}
              </FormField>
              <FormField
                description={webviewSupported ? t("network.proxy.webview-description") : t("network.proxy.webview-unsupported")}
              >
                {() => (
                  <Checkbox
                    checked={form.applyProxyToWebview}
                    disabled={!webviewSupported}
                    onChange={(applyProxyToWebview) => change({ applyProxyToWebview })}
                  >
                    {t("network.proxy.webview-label")}
                  </Checkbox>
                )}
              </FormField>
              <FormField
                label={t("network.proxy.ca-bundle-label")}
                description={t("network.proxy.ca-bundle-description")}
                errorText={errorText("caBundle")}
              >
                {(id) => (
                  <div className="network-ca-bundle">
                    <Input
                      id={id}
                      className="ca-bundle-input"
                      spellCheck={false}
                      value={form.caBundle}
                      invalid={Boolean(errorText("caBundle"))}
                      placeholder={t("network.proxy.ca-bundle-placeholder")}
                      onChange={(caBundle) => change({ caBundle })}
                    />
                    <Button onClick={() => void browse()}>{t("network.proxy.browse")}</Button>
                  </div>
                )}
              </FormField>
            </SpaceBetween>
          </Container>

          <Container
            header={<Header variant="h2" description={t("network.environment.description")}>{t("network.environment.header")}</Header>}
          >
            <ListEditor
              items={form.environment}
              empty={t("network.environment.empty")}
              addButtonText={t("network.environment.add")}
              removeButtonText={t("network.environment.remove")}
              onAdd={() => change({ environment: [...form.environment, { name: "", value: "" }] })}
              onRemove={(index) => change({ environment: form.environment.filter((_, i) => i !== index) })}
              definition={[
                {
                  label: t("network.environment.name"),
                  control: (item, index) => {
                    const error = errorText("environment", index);
                    return (
                      <>
                        <Input
                          ariaLabel={t("network.environment.name")}
                          spellCheck={false}
                          value={item.name}
                          invalid={Boolean(error)}
                          onChange={(name) => change({ environment: replaced(form.environment, index, { ...item, name }) })}
                        />
                        {error ? (
                          <div className="ovx-form-field-error" role="alert">
                            {error}
                          </div>
                        ) : null}
                      </>
                    );
                  },
                },
                {
                  label: t("network.environment.value"),
                  control: (item, index) => (
                    <Input
                      ariaLabel={t("network.environment.value")}
                      spellCheck={false}
                      value={item.value}
                      onChange={(value) => change({ environment: replaced(form.environment, index, { ...item, value }) })}
                    />
                  ),
                },
              ]}
            />
          </Container>

          <div className="network-form-actions">
            <Button disabled={!dirty || saving} onClick={() => settings && edit(as_form(settings.saved))}>
              {t("network.discard")}
            </Button>
            <Button variant="primary" disabled={!dirty} loading={saving} onClick={() => void save()}>
              {t("network.save")}
            </Button>
          </div>

          {settings ? (
            <div className="rounded-box">
              <ExpandableSection header={t("network.launch.header")} defaultExpanded={hasImportable}>
                <SpaceBetween size="m">
                  <p className="ovx-header-description">{t("network.launch.description")}</p>
                  {settings.inherited.length > 0 ? (
                    <div className="network-pairs network-pairs-2">
                      <KeyValuePairs items={settings.inherited.map(({ name, value }) => ({ label: name, value }))} />
                    </div>
                  ) : (
                    <p>{t("network.launch.none")}</p>
                  )}
                  {settings.applied.length > 0 ? <p>{t("network.launch.applied", { names: settings.applied.join(", ") })}</p> : null}
                  {hasImportable ? (
                    <SpaceBetween size="xs">
                      <p>{t("network.launch.import-description")}</p>
                      <div>
                        <Button onClick={importStart}>{t("network.launch.import")}</Button>
                      </div>
                    </SpaceBetween>
                  ) : null}
                </SpaceBetween>
              </ExpandableSection>
            </div>
          ) : null}

          <Container
            header={
              <Header
                variant="h2"
                description={t("network.checks.description")}
                actions={
                  <SpaceBetween direction="horizontal" size="xs">
                    <Button
                      iconName={copied ? "status-positive" : undefined}
                      disabled={!checks}
                      onClick={() => void copyReport()}
                    >
                      {copied ? t("network.checks.copied") : t("network.checks.copy-report")}
                    </Button>
                    <Button loading={checking} onClick={() => void runChecks()}>
                      {t("network.checks.run")}
                    </Button>
                  </SpaceBetween>
                }
              >
                {t("network.checks.header")}
              </Header>
            }
          >
            <ChecksContent
              t={t}
              checks={checks}
              checking={checking}
              checksError={checksError}
              webviewSupported={webviewSupported}
            />
          </Container>
        </SpaceBetween>
      </ContentLayout>
    </div>
  );
}

function replaced<T>(list: T[], index: number, item: T): T[] {
  return list.map((old, i) => (i === index ? item : old));
}

function ChecksContent({
  t,
  checks,
  checking,
  checksError,
  webviewSupported,
}: {
  t: TFunction;
  checks: Checks | null;
  checking: boolean;
  checksError: string | null;
  webviewSupported: boolean;
}) {
  const report = checks?.report;
  const reach = checks?.reach ?? {};
  const failed = report ? report.endpoints.filter((e) => displayed_probe_status(e, reach) === "error").length : 0;
  const columns: Column<ProbeResult>[] = [
    {
      id: "status",
      header: t("network.checks.column-status"),
      cell: (endpoint) => {
        const status = displayed_probe_status(endpoint, reach);
        return (
          <span className="network-nowrap">
            <StatusIndicator type={status === "ok" ? "success" : status}>{t(`network.checks.status-${status}`)}</StatusIndicator>
          </span>
        );
      },
    },
    {
      id: "endpoint",
      header: t("network.checks.column-endpoint"),
      cell: (endpoint) => {
        const path = url_path(endpoint.url);
        return (
          <div className="network-endpoint">
            <div>{endpoint.host}</div>
            {path && path !== "/" ? <small className="network-inactive">{path}</small> : null}
            {endpoint.required ? <small>{t("network.checks.required")}</small> : null}
          </div>
        );
      },
    },
    { id: "purpose", header: t("network.checks.column-purpose"), cell: (e) => t(`network.purposes.${e.purpose ?? "other"}`) },
    {
      id: "route",
      header: t("network.checks.column-route"),
      // The proxy's URL stays whole: the line may break at its blank, never inside the address.
      cell: (e) => (
        <span className="network-route">
          {e.proxy ? t("network.checks.route-proxy", { proxy: e.proxy }) : t("network.checks.route-direct")}
        </span>
      ),
    },
    {
      id: "details",
      header: t("network.checks.column-details"),
      cell: (e) => <EndpointDetails t={t} endpoint={e} reach={reach} report={report!} webviewSupported={webviewSupported} />,
    },
  ];
  return (
    <SpaceBetween size="m">
      {checksError ? (
        <Alert type="error" statusIconAriaLabel={t("network.checks.status-error")}>
          {checksError}
        </Alert>
      ) : null}
      {report ? (
        failed > 0 ? (
          <StatusIndicator type="error">{t("network.checks.summary", { failed, total: report.endpoints.length })}</StatusIndicator>
        ) : (
          <StatusIndicator type="success">{t("network.checks.all-ok")}</StatusIndicator>
        )
      ) : null}
      {report && report.findings.length > 0 ? (
        <SpaceBetween size="xs">
          <h3>{t("network.checks.findings-header")}</h3>
          {report.findings.map((finding, index) => (
            <div key={index}>
              <StatusIndicator type={finding.severity}>{describe_finding(t, finding)}</StatusIndicator>
            </div>
          ))}
        </SpaceBetween>
      ) : null}
      <div className="network-endpoints" aria-busy={checking}>
        {checking ? (
          <StatusIndicator type="loading">{t("network.checks.running")}</StatusIndicator>
        ) : (
          <Table columns={columns} items={report?.endpoints ?? []} trackBy={(e, index) => e.url ?? `${index}`} />
        )}
      </div>
      {report ? <ProxySummary t={t} report={report} /> : null}
    </SpaceBetween>
  );
}

function url_path(url: string | undefined): string | null {
  if (!url) return null;
  try {
    return new URL(url).pathname;
  } catch {
    return null;
  }
}

export function EndpointDetails({
  t,
  endpoint,
  reach,
  report,
  webviewSupported,
}: {
  t: TFunction;
  endpoint: ProbeResult;
  reach: ReachMap;
  report: NetworkDiagnosticsReport;
  webviewSupported: boolean;
}) {
  const verdict = webview_reach_verdict(endpoint, reach);
  const described =
    verdict === "webview-unreachable"
      ? {
          title: t("network.checks.webview-unreachable.title"),
          remedy: t(
            webviewSupported ? "network.checks.webview-unreachable.remedy" : "network.checks.webview-unreachable.remedy-macos",
          ),
        }
      : describe_probe_problem(t, endpoint, report.caBundleConfigured);
  if (described) {
    return (
      <div className="check-details">
        <strong>{described.title}</strong>
        <small>{described.remedy}</small>
        {verdict === "webview-reached" ? <small>{t("network.checks.webview-reached")}</small> : null}
        {verdict !== "webview-unreachable" && endpoint.detail ? (
          <small className="network-inactive">{endpoint.detail}</small>
        ) : null}
      </div>
    );
  }
  const status = endpoint.httpStatus;
  if (status === null || status === undefined) return null;
  const key =
    status >= 400 ? "network.checks.responded-error" : status >= 300 ? "network.checks.responded-redirect" : "network.checks.responded";
  return <div className="check-details">{t(key, { status })}</div>;
}

function ProxySummary({ t, report }: { t: TFunction; report: NetworkDiagnosticsReport }) {
  const effective = (report.effectiveProxy ?? {}) as Record<string, string | null | undefined>;
  const system = (report.systemProxy ?? {}) as Record<string, unknown>;
  const shown = (value: unknown): ReactNode => (typeof value === "string" && value !== "" ? value : t("network.checks.not-set"));
  const bypass = Array.isArray(system.bypass) ? (system.bypass as string[]) : [];
  return (
    <SpaceBetween size="m">
      <h3>{t("network.checks.effective-header")}</h3>
      <div className="network-pairs network-pairs-3">
        <KeyValuePairs
          items={[
            { label: t("network.checks.effective-https"), value: shown(effective.httpsProxy) },
            { label: t("network.checks.effective-http"), value: shown(effective.httpProxy) },
            { label: t("network.checks.effective-no-proxy"), value: shown(effective.noProxy) },
          ]}
        />
      </div>
      <h3>{t("network.checks.system-header")}</h3>
      <div className="network-pairs network-pairs-3">
        <KeyValuePairs
          items={[
            { label: t("network.checks.system-source"), value: shown(system.source) },
            { label: t("network.checks.system-https"), value: shown(system.httpsProxy) },
            { label: t("network.checks.system-http"), value: shown(system.httpProxy) },
            { label: t("network.checks.system-pac"), value: shown(system.pacUrl) },
            {
              label: t("network.checks.system-auto-discovery"),
              value: system.autoDiscovery ? t("network.checks.yes") : t("network.checks.no"),
            },
            { label: t("network.checks.system-bypass"), value: bypass.length > 0 ? bypass.join(", ") : t("network.checks.not-set") },
          ]}
        />
      </div>
    </SpaceBetween>
  );
}
