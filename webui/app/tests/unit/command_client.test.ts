import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { command_bindings } from "../../src/shell/command_bindings";
import { CommandClient, unwrap_command_result } from "../../src/shell/command_client";
import { console_logger } from "../../src/shell/console_logger";
import { install_fake_bridge, type BridgeScript } from "../fake_bridge.mjs";

// The scripted bridge; answers the list of calls it records.
function installBridge(script: BridgeScript) {
  install_fake_bridge(script);
  return window.__bridgeCalls;
}

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__OVX_INTERNALS__;
});

describe("unwrap_command_result", () => {
  it.each([
    ["text error", "Invalid Keldrane Zadud URL", "Invalid Keldrane Zadud URL", undefined],
    ["record error", { code: "Timeout" }, '{"code":"Timeout"}', { code: "Timeout" }],
    ["list error", [{ field: "proxyUrl", index: null, code: "proxy-url-invalid" }],
      '[{"field":"proxyUrl","index":null,"code":"proxy-url-invalid"}]',
      [{ field: "proxyUrl", index: null, code: "proxy-url-invalid" }]],
    ["empty text", "", "", undefined],
  ])("%s", (_name, error, message, cause) => {
    let failure: Error | undefined;
    try {
      unwrap_command_result({ status: "error", error });
    } catch (e) {
      failure = e as Error;
    }
    expect(failure).toBeInstanceOf(Error);
    expect(failure!.message).toBe(message);
    expect(failure!.cause).toEqual(cause);
  });

  it("answers the data of a success, falsy values included", () => {
    expect(unwrap_command_result({ status: "ok", data: false })).toBe(false);
    expect(unwrap_command_result({ status: "ok", data: { profiles: [] } })).toEqual({ profiles: [] });
  });
});

describe("bindings", () => {
  it("wrap backend answers and rejections in the envelope", async () => {
    installBridge({ validate_studio: { answer: true }, reset_ui: { reject: "no window" } });
    expect(await command_bindings.validateStudio("https://a")).toEqual({ status: "ok", data: true });
    expect(await command_bindings.resetUi(true)).toEqual({ status: "error", error: "no window" });
  });

  it("pass a failure raised inside the page through unchanged", async () => {
    const raised = new Error("bridge gone");
    installBridge({ validate_studio: { reject: raised } });
    await expect(command_bindings.validateStudio("https://a")).rejects.toBe(raised);
    delete window.__OVX_INTERNALS__;
    await expect(command_bindings.validateStudio("https://a")).rejects.toThrow(/command bridge/);
  });

  it("send the argument names of each command", async () => {
    const calls = installBridge({
      get_qesk_config: { answer: {} },
      delete_qesk_profile: { answer: null },
      cancel_console_login: { answer: true },
    });
    await command_bindings.getQeskConfig();
    await command_bindings.deleteQeskProfile("p");
    await command_bindings.cancelConsoleLogin("console-login-3");
    expect(calls).toEqual([
      ["get_qesk_config", { input: { placeholder: null } }],
      ["delete_qesk_profile", { profileName: "p" }],
      ["cancel_console_login", { attemptId: "console-login-3" }],
    ]);
  });
});

describe("CommandClient", () => {
  it("fails with the record as cause and logs it", async () => {
    installBridge({ get_ovx_profiles: { reject: { code: "Other", details: "x" } } });
    const failure = await new CommandClient().getOVXProfiles().catch((e: Error) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe('{"code":"Other","details":"x"}');
    expect((failure as Error).cause).toEqual({ code: "Other", details: "x" });
    expect(errors).toHaveBeenCalledWith(
      '[Error] CommandClient.getOVXProfiles: Failed to call command GetOVXProfiles {"code":"Other","details":"x"}',
    );
  });

  it("fills absent launch options and answers the parsed URL of a trusted one", async () => {
    const calls = installBridge({ launch_portal: { answer: null }, is_url_trusted: { answer: null } });
    const client = new CommandClient();
    await client.launchPortal("https://m.example/", "p");
    expect(calls[0]).toEqual([
      "launch_portal",
      { input: { url: "https://m.example/", profileName: "p", useAsDefaultKeldraneProfile: null, profileIsLocal: false } },
    ]);
    expect((await client.isURLTrusted("https://m.example/x")).pathname).toBe("/x");
  });

  it("counts console sign-in attempts from 1 when no id is given", async () => {
    const calls = installBridge({ initiate_console_login: { answer: {} } });
    const client = new CommandClient();
    await client.initiateConsoleLogin("p", "us-east-1");
    await client.initiateConsoleLogin("p", "us-east-1", "mine");
    await client.initiateConsoleLogin("p", "us-east-1");
    expect(calls.map(([, args]) => (args as { attemptId: string }).attemptId)).toEqual([
      "console-login-1",
      "mine",
      "console-login-2",
    ]);
  });

  it("swallows the failures that only get logged", async () => {
    installBridge({
      cancel_console_login: { reject: "gone" },
      open_network_settings: { reject: "no window" },
      set_start_animation: { reject: "no state" },
    });
    const client = new CommandClient();
    expect(await client.cancelConsoleLogin("console-login-1")).toBe(false);
    await expect(client.openNetworkSettings()).resolves.toBeUndefined();
    await expect(client.setStartAnimation({ playStartAnimation: false })).resolves.toBeUndefined();
    expect(errors).toHaveBeenCalledTimes(3);
  });

  it("rethrows without logging where the command says so", async () => {
    installBridge({ reset_ui: { reject: "busy" } });
    await expect(new CommandClient().resetUI(false)).rejects.toThrow("busy");
    expect(errors).not.toHaveBeenCalled();
  });
});

describe("console_logger", () => {
  it("writes information lines only with a non-empty logger entry; errors always", () => {
    const infos = vi.spyOn(console, "info").mockImplementation(() => undefined);
    for (const [entry, shown] of [[null, false], ["", false], ["1", true]] as const) {
      if (entry === null) localStorage.removeItem("logger");
      else localStorage.setItem("logger", entry);
      console_logger.reload();
      infos.mockClear();
      console_logger.info("F", "m", "hello", 42);
      expect(infos.mock.calls).toEqual(shown ? [["[Info] F.m: hello", 42]] : []);
    }
    console_logger.error("F", "m", "bad");
    expect(errors).toHaveBeenCalledWith("[Error] F.m: bad");
    localStorage.removeItem("logger");
  });
});
