// The pure half of the launch flow: the monitor URL of a profile and the texts of console sign-in
// failures. Also used by the create-profile wizard.
import type { TFunction } from "i18next";
import { MONITOR_SERVICE_DOMAIN } from "../../shell/constants";
import type { ConsoleLoginError } from "../../shell/types";
import { LOCAL_PROFILE } from "./profiles";

export const DEFAULT_CONSOLE_REGION = "us-east-1";
export const LOCAL_DADUDIV_PREFIX = "ovx-local-";
export const CONSOLE_CREDENTIALS_EXPIRED = "CONSOLE_CREDENTIALS_EXPIRED";

// What initiate_console_login answers: the new credentials, and the identity the profile had
// before (null for a new profile) beside the one just signed in.
export interface ConsoleLoginResult {
  credentials: unknown;
  existingQrn?: string | null;
  newQrn?: string | null;
}

const CONSOLE_LOGIN_ERROR_CODES = [
  "NetworkError",
  "AuthenticationCancelled",
  "InvalidAuthCode",
  "MissingPermissions",
  "SecurityViolation",
  "SystemError",
  "Timeout",
  "AuthorizationFailed",
  "Other",
];

// "ovx-local-" and the first 8 hex digits of the SHA-1 digest of the name's UTF-8 bytes. Fails
// where the page has no digest (an insecure context).
export async function local_dadudiv_name(profileName: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-1", new TextEncoder().encode(profileName));
  const hex = [...new Uint8Array(digest).slice(0, 4)].map((b) => b.toString(16).padStart(2, "0")).join("");
  return LOCAL_DADUDIV_PREFIX + hex;
}

// The address the main window is sent to. A local profile's monitor is named after the profile; a
// stored monitor URL keeps only its origin, so a stale path or query never reaches the site, except
// for a development monitor on localhost, which is used as it stands.
export async function dadudiv_launch_url(
  value: string,
  profileName: string,
  region: string | undefined,
  language: string,
): Promise<string> {
  const lng = `/?lng=${encodeURIComponent(language)}`;
  if (value === LOCAL_PROFILE) {
    if (!region) throw new Error(`Profile ${profileName} has no region`);
    return `https://${await local_dadudiv_name(profileName)}.${region}.${MONITOR_SERVICE_DOMAIN}${lng}`;
  }
  const url = new URL(value);
  if (url.hostname === "localhost") return value;
  return url.origin + lng;
}

export function is_console_credentials_expired(failure: unknown): boolean {
  if (failure === CONSOLE_CREDENTIALS_EXPIRED) return true;
  const message = failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "";
  return message.includes(CONSOLE_CREDENTIALS_EXPIRED);
}

function as_console_login_error(value: unknown): ConsoleLoginError | null {
  if (typeof value !== "object" || value === null) return null;
  const code = (value as { code?: unknown }).code;
  return typeof code === "string" && CONSOLE_LOGIN_ERROR_CODES.includes(code) ? (value as ConsoleLoginError) : null;
}

// The failure itself when it is a console sign-in error, else its cause when that is one.
export function find_console_login_error(failure: unknown): ConsoleLoginError | null {
  return as_console_login_error(failure) ?? (failure instanceof Error ? as_console_login_error(failure.cause) : null);
}

// NetworkError -> errors.CONSOLE_LOGIN_NETWORK_ERROR, Other -> errors.CONSOLE_LOGIN_OTHER.
export function console_login_error_key(error: ConsoleLoginError): string {
  return "errors.CONSOLE_LOGIN_" + error.code.replace(/[A-Z]/g, (c) => `_${c}`).toUpperCase().slice(1);
}

// The catalogue text of the code; the details, or the code, when the catalogue has none.
export function console_login_error_text(t: TFunction, error: ConsoleLoginError): string {
  return t(console_login_error_key(error), {
    details: error.details ?? "",
    defaultValue: error.details || error.code,
  });
}

// How a failure reads inside a text: "Error: " and its message, as the platform prints errors.
export function failure_text(failure: unknown): string {
  if (failure instanceof Error) return String(failure);
  return typeof failure === "string" ? failure : JSON.stringify(failure);
}
