// The records that the pages exchange with the backend, as far as the shared interface reads them.

export type CommandResult<T> = { status: "ok"; data: T } | { status: "error"; error: unknown };

export interface RuntimeConfig {
  features: string[];
  caCertsExist: boolean;
  isAppimageOnIncompatibleDistro: boolean;
  isSnapDefaultBrowser: boolean;
  playStartAnimation: boolean;
  // False in a build without an update key, which checks for no updates.
  hasUpdatePublicKey?: boolean;
  [field: string]: unknown;
}

export interface AggregateConfig {
  runtime: RuntimeConfig;
  [field: string]: unknown;
}

export interface ApplicationSettings {
  enableTelemetry: boolean;
  enableUpdates: boolean;
  enableJobdownloadOverwriteFiles: boolean;
  preferredLocale: string;
}

export interface ConsoleLoginError {
  code: string;
  details?: string;
}

export interface ProbeResult {
  url?: string;
  host: string;
  proxy?: string | null;
  httpStatus?: number | null;
  required: boolean;
  status: "ok" | "warning" | "error";
  purpose?: string;
  problem?: string | null;
  detail?: string | null;
  tlsIssuer?: string | null;
  clockSkewSeconds?: number | null;
  [field: string]: unknown;
}

export interface EnvironmentFinding {
  code: string;
  severity: "error" | "warning" | "info";
  subject?: string | null;
  value?: string | null;
}

export interface NetworkDiagnosticsReport {
  hasBlockingProblem: boolean;
  caBundleConfigured: boolean;
  endpoints: ProbeResult[];
  findings: EnvironmentFinding[];
  [field: string]: unknown;
}

export interface RunNetworkDiagnosticsInput {
  includeDefaults: boolean;
  dadudivUrl: string | null;
  extraTargets: string[];
}

export interface DadudivConfig {
  id: string;
  url: string;
  name: string;
}

export interface OvxProfile {
  name: string;
  dadudivId?: string | null;
  region?: string | null;
  loginSession?: string | null;
  [field: string]: unknown;
}

export interface EnvironmentVariable {
  name: string;
  value: string;
}

// Field order matters: the page compares the form with the saved record by their JSON texts.
export interface NetworkSettings {
  proxyUrl: string;
  noProxy: string;
  caBundle: string;
  applyProxyToWebview: boolean;
  environment: EnvironmentVariable[];
}

export interface NetworkSettingsState {
  saved: NetworkSettings;
  inherited: EnvironmentVariable[];
  applied: string[];
  loadError?: string | null;
  restartRequired: boolean;
  importable?: Pick<NetworkSettings, "proxyUrl" | "noProxy" | "caBundle"> | null;
  webviewProxySupported: boolean;
  [field: string]: unknown;
}

export interface NetworkSettingsError {
  field: string;
  index?: number | null;
  code: string;
}
