// What the views call. Each operation invokes its binding, turns the answer envelope into data or a
// failure, and logs failures under the file name "CommandClient" as the command's row says.
import { command_bindings as bindings } from "./command_bindings";
import { console_logger } from "./console_logger";
import type {
  AggregateConfig,
  ApplicationSettings,
  CommandResult,
  NetworkDiagnosticsReport,
  RunNetworkDiagnosticsInput,
} from "./types";

const FILE = "CommandClient";

// A text error becomes the message; any other error value becomes its JSON text, with the value
// kept as the cause so that views can read a ConsoleLoginError or a NetworkSettingsError list.
export function unwrap_command_result<T>(result: CommandResult<T>): T {
  if (result.status === "ok") return result.data;
  const error = result.error;
  if (typeof error === "string") throw new Error(error);
  throw new Error(JSON.stringify(error), { cause: error });
}

const json = (value: unknown) => (value instanceof Error ? value.message : JSON.stringify(value));

async function logged<T>(method: string, message: string, work: () => Promise<T>, asJson = false): Promise<T> {
  try {
    return await work();
  } catch (error) {
    if (asJson) console_logger.error(FILE, method, message + json(error));
    else console_logger.error(FILE, method, message, error);
    throw error;
  }
}

let attemptCounter = 0;

// "console-login-1" for the first attempt of a page load, then counting up.
export function next_console_login_attempt_id(): string {
  attemptCounter += 1;
  return `console-login-${attemptCounter}`;
}

export class CommandClient {
  getQESKConfig(): Promise<AggregateConfig> {
    return logged(
      "getQESKConfig",
      "Failed to call command get_qesk_config ",
      async () => (await bindings.getQeskConfig()) as AggregateConfig,
      true,
    );
  }

  getOVXProfiles(): Promise<{ profiles: unknown[] }> {
    return logged(
      "getOVXProfiles",
      "Failed to call command GetOVXProfiles ",
      async () => unwrap_command_result(await bindings.getOvxProfiles()) as { profiles: unknown[] },
      true,
    );
  }

  // Answers the parsed URL of its argument once the backend accepts it.
  async isURLTrusted(url: string): Promise<URL> {
    unwrap_command_result(await bindings.isUrlTrusted(url));
    return new URL(url);
  }

  validateStudio(url: string): Promise<boolean> {
    return logged("validateStudio", "Failed to call command ValidateStudio, ", async () =>
      unwrap_command_result(await bindings.validateStudio(url)),
    );
  }

  launchPortal(url: string, profileName: string, useAsDefault?: boolean | null, profileIsLocal?: boolean) {
    return logged("launchPortal", "Failed to call command launchPortal, ", async () => {
      unwrap_command_result(
        await bindings.launchPortal({
          url,
          profileName,
          useAsDefaultKeldraneProfile: useAsDefault ?? null,
          profileIsLocal: profileIsLocal ?? false,
        }),
      );
    });
  }

  async resetUI(credsExpired: boolean): Promise<void> {
    unwrap_command_result(await bindings.resetUi(credsExpired));
  }

  deleteQESKProfile(name: string): Promise<void> {
    return logged("deleteQESKProfile", `Failed to delete profile ${name}, `, async () => {
      unwrap_command_result(await bindings.deleteQeskProfile(name));
    });
  }

  updateQESKProfileSettings(name: string, isAutoLogin: boolean, isDefault: boolean): Promise<void> {
    return logged("updateQESKProfileSettings", `Failed to update profile settings for ${name}, `, async () => {
      unwrap_command_result(
        await bindings.updateQeskProfileSettings({
          profileName: name,
          isAutoLogin,
          isDefaultKeldraneProfile: isDefault,
        }),
      );
    });
  }

  // The fields given; the backend keeps the others as stored.
  updateQESKApplicationSettings(record: Partial<ApplicationSettings>): Promise<void> {
    return logged("updateQeskApplicationSettings", "Failed to update application settings. ", async () => {
      unwrap_command_result(await bindings.updateQeskApplicationSettings({ ...record }));
    });
  }

  checkNetworkStatus(): Promise<{ status: string; url: string }> {
    return logged("checkNetworkStatus", "Failed to call command checkNetworkStatus, ", async () =>
      unwrap_command_result(await bindings.checkNetworkStatus()) as { status: string; url: string },
    );
  }

  // Failures are only logged: the start animation must end whatever the backend says.
  async setStartAnimation(input: { playStartAnimation: boolean }): Promise<void> {
    try {
      unwrap_command_result(await bindings.setStartAnimation(input.playStartAnimation));
    } catch (error) {
      console_logger.error(FILE, "setStartAnimation", "", error);
    }
  }

  async getNetworkSettings(): Promise<unknown> {
    return unwrap_command_result(await bindings.getNetworkSettings());
  }

  async saveNetworkSettings(settings: unknown): Promise<unknown> {
    return unwrap_command_result(await bindings.saveNetworkSettings(settings));
  }

  async restartToApplyNetworkSettings(): Promise<void> {
    unwrap_command_result(await bindings.restartToApplyNetworkSettings());
  }

  async openNetworkSettings(): Promise<void> {
    try {
      unwrap_command_result(await bindings.openNetworkSettings());
    } catch (error) {
      console_logger.error(FILE, "openNetworkSettings", "Failed to open Network Settings, ", error);
    }
  }

  runNetworkDiagnostics(input: RunNetworkDiagnosticsInput): Promise<NetworkDiagnosticsReport> {
    return logged("runNetworkDiagnostics", "Failed to run network checks, ", async () =>
      unwrap_command_result(await bindings.runNetworkDiagnostics(input)) as NetworkDiagnosticsReport,
    );
  }

  initiateConsoleLogin(profileName: string, region: string, attemptId?: string): Promise<unknown> {
    const id = attemptId ?? next_console_login_attempt_id();
    return logged("initiateConsoleLogin", `Failed to initiate console login for ${profileName}, `, async () =>
      unwrap_command_result(await bindings.initiateConsoleLogin(profileName, region, id)),
    );
  }

  // Answers false instead of failing: cancelling is best effort.
  async cancelConsoleLogin(attemptId: string): Promise<unknown> {
    try {
      return await bindings.cancelConsoleLogin(attemptId);
    } catch (error) {
      console_logger.error(FILE, "cancelConsoleLogin", "Failed to cancel console login, ", error);
      return false;
    }
  }

  completeConsoleLoginProfile(
    profileName: string,
    region: string,
    credentials: unknown,
    useAsDefault?: boolean | null,
  ): Promise<void> {
    return logged(
      "completeConsoleLoginProfile",
      `Failed to complete console login profile ${profileName}, `,
      async () => {
        unwrap_command_result(
          await bindings.completeConsoleLoginProfile(profileName, region, credentials, useAsDefault ?? null),
        );
      },
    );
  }
}

export const commandClient = new CommandClient();
