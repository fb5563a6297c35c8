import i18next, { type i18n } from "i18next";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import english from "../../public/en.json";
// @ts-expect-error: plain script without types
import { LANGUAGES } from "../../public/languages.js";
import { describe_probe_problem } from "../../src/shell/network_text";
import type { ProbeResult } from "../../src/shell/types";

// The title of every problem a probe can report, as the checks table and the alerts show it.
const PROBLEM_TITLES: Record<string, string> = {
  "dns-failed": "Host name could not be resolved",
  "connect-timeout": "Connection timed out",
  "connect-refused": "Connection refused",
  "network-unreachable": "Network unreachable",
  "connect-failed": "Couldn't connect",
  "proxy-dns-failed": "Proxy host not found",
  "proxy-connect-timeout": "Proxy didn't respond",
  "proxy-connect-refused": "Proxy refused the connection",
  "proxy-connect-failed": "Couldn't connect to the proxy",
  "proxy-scheme-unsupported": "Proxy type not supported",
  "proxy-auth-required": "Proxy requires a sign-in",
  "proxy-auth-rejected": "Proxy rejected the credentials",
  "proxy-auth-unsupported": "Proxy requires Windows or Kerberos sign-in",
  "proxy-denied": "Proxy blocked this host",
  "proxy-bad-response": "Unexpected reply from the proxy",
  "tls-reset": "Connection cut during the secure handshake",
  "tls-untrusted": "Certificate not trusted",
  "tls-certificate-time": "Certificate not valid at this time",
  "tls-handshake-failed": "Secure connection failed",
  "tls-inspected": "Secure connections are inspected",
  "http-failed": "No response",
  "unexpected-response": "Blocked by a proxy or firewall",
  "clock-skew": "Clock is off",
  timeout: "Check timed out",
};

const catalogue = (code: string) =>
  JSON.parse(readFileSync(join(__dirname, "../../public", `${code}.json`), "utf8")) as typeof english;

let texts: i18n;
beforeAll(async () => {
  texts = i18next.createInstance();
  await texts.init({
    lng: "en",
    fallbackLng: false,
    resources: Object.fromEntries((LANGUAGES as string[]).map((code) => [code, { translation: catalogue(code) }])),
    interpolation: { escapeValue: false },
  });
});

describe("the English catalogue", () => {
  it("titles every probe problem", () => {
    const titles = Object.fromEntries(Object.entries(english.network.problems).map(([problem, t]) => [problem, t.title]));
    expect(titles).toEqual(PROBLEM_TITLES);
  });

  it("words the offline notice", () => {
    expect(english.notifications["network-check-offline"]).toEqual({
      header: "Network offline",
      message: "Please check your internet connection and refresh below.",
    });
  });
});

describe("describe_probe_problem", () => {
  const probe = (fields: Partial<ProbeResult>): ProbeResult => ({ host: "h.example", required: true, status: "error", ...fields });
  const remedy = (code: string, fields: Partial<ProbeResult>, caBundle = false) =>
    describe_probe_problem(texts.getFixedT(code), probe(fields), caBundle)!.remedy;

  it("names the issuer of a refused or re-signing certificate", () => {
    expect(remedy("en", { problem: "tls-untrusted", tlsIssuer: "Corp CA" })).toBe(
      "Something on your network is intercepting secure connections with a certificate this computer doesn't trust " +
        "(issued by Corp CA). Ask your IT team to install your organization's root certificate in the operating " +
        "system's certificate store.",
    );
  });

  it("leaves the issuer clause out when the issuer is not known", () => {
    expect(remedy("en", { problem: "tls-untrusted" })).toBe(
      "Something on your network is intercepting secure connections with a certificate this computer doesn't trust. " +
        "Ask your IT team to install your organization's root certificate in the operating system's certificate store.",
    );
    expect(remedy("en", { problem: "tls-inspected", tlsIssuer: "" }, true)).toBe(
      "Your network re-signs secure connections. The CA bundle you set is given to the Keldrane CLI.",
    );
  });

  // A label of blanks names no issuer; one with blanks around it is named without them.
  it.each([
    ["blanks", "   ", ""],
    ["a tab and a line break", "\t\n", ""],
    ["a full-width blank", "\u3000", ""],
    ["blanks around a name", "  Corp CA ", " (issued by Corp CA)"],
  ])("an issuer of %s", (_name, tlsIssuer, clause) => {
    expect(remedy("en", { problem: "tls-untrusted", tlsIssuer })).toBe(
      `Something on your network is intercepting secure connections with a certificate this computer doesn't trust${clause}. ` +
        "Ask your IT team to install your organization's root certificate in the operating system's certificate store.",
    );
  });

  // Every catalogue keeps the issuer inside brackets, so the clause can go in every language.
  it.each(LANGUAGES as string[])("in %s, with or without the issuer", (code) => {
    for (const [problem, caBundle] of [["tls-untrusted", false], ["tls-inspected", false], ["tls-inspected", true]] as const) {
      const named = remedy(code, { problem, tlsIssuer: "Corp CA" }, caBundle);
      const unnamed = remedy(code, { problem }, caBundle);
      expect(named).toContain("Corp CA");
      expect(unnamed, `${problem} ${caBundle}`).not.toMatch(/[(（][^)）]*[)）]|\s[.,。、]|\s\s|\{\{|\u0000/u);
      expect(unnamed.length).toBeLessThan(named.length - "Corp CA".length);
    }
  });
});
