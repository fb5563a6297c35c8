// One operation per backend command. "envelope" bindings turn the backend's answer into a
// CommandResult; "raw" bindings hand back the answer or the rejection as they come.
import { invoke } from "./bridge";
import type { CommandResult } from "./types";

type Args = Record<string, unknown> | undefined;

export async function envelope<T>(command: string, args?: Args): Promise<CommandResult<T>> {
  try {
    return { status: "ok", data: await invoke<T>(command, args) };
  } catch (error) {
    // An Error object was raised inside the page (the bridge, a bug); the backend answers with JSON
    // values, never with Error objects.
    if (error instanceof Error) throw error;
    return { status: "error", error };
  }
}

const raw = <T>(command: string, args?: Args) => invoke<T>(command, args);

export const command_bindings = {
  getQeskConfig: () => raw<unknown>("get_qesk_config", { input: { placeholder: null } }),
  getOvxProfiles: () => envelope<unknown>("get_ovx_profiles"),
  isUrlTrusted: (url: string) => envelope<null>("is_url_trusted", { input: { url } }),
  validateStudio: (url: string) => envelope<boolean>("validate_studio", { input: { url } }),
  launchPortal: (input: {
    url: string;
    profileName: string;
    useAsDefaultKeldraneProfile: boolean | null;
    profileIsLocal: boolean;
  }) => envelope<null>("launch_portal", { input }),
  resetUi: (credsExpired: boolean) => envelope<null>("reset_ui", { input: { credsExpired } }),
  deleteQeskProfile: (profileName: string) => envelope<null>("delete_qesk_profile", { profileName }),
  updateQeskProfileSettings: (input: {
    profileName: string;
    isAutoLogin: boolean;
    isDefaultKeldraneProfile: boolean;
  }) => envelope<null>("update_qesk_profile_settings", { input }),
  updateQeskApplicationSettings: (input: Record<string, unknown>) =>
    envelope<null>("update_qesk_application_settings", { input }),
  checkNetworkStatus: () => envelope<unknown>("check_network_status"),
  download: (input: unknown) => raw<unknown>("download", { input }),
  openDownloadFolder: () => raw<unknown>("open_download_folder"),
  saveLog: (input: unknown) => raw<unknown>("save_log", { input }),
  saveBinaryFile: (input: unknown) => envelope<unknown>("save_binary_file", { input }),
  setStartAnimation: (playStartAnimation: boolean) =>
    envelope<null>("set_start_animation", { input: { playStartAnimation } }),
  openFolder: (input: unknown) => envelope<unknown>("open_folder", { input }),
  submitJobBundle: () => envelope<unknown>("submit_job_bundle"),
  readDownloadStatusFile: (input: unknown) => envelope<unknown>("read_download_status_file", { input }),
  getKeldraneHomeDir: () => envelope<unknown>("get_keldrane_home_dir"),
  getNetworkSettings: () => envelope<unknown>("get_network_settings"),
  saveNetworkSettings: (settings: unknown) => envelope<unknown>("save_network_settings", { settings }),
  restartToApplyNetworkSettings: () => envelope<null>("restart_to_apply_network_settings"),
  openNetworkSettings: () => envelope<null>("open_network_settings"),
  runNetworkDiagnostics: (input: unknown) => envelope<unknown>("run_network_diagnostics", { input }),
  initiateConsoleLogin: (profileName: string, region: string, attemptId: string) =>
    envelope<unknown>("initiate_console_login", { profileName, region, attemptId }),
  cancelConsoleLogin: (attemptId: string) => raw<unknown>("cancel_console_login", { attemptId }),
  completeConsoleLoginProfile: (
    profileName: string,
    region: string,
    credentials: unknown,
    useAsDefaultKeldraneProfile: boolean | null,
  ) =>
    envelope<null>("complete_console_login_profile", {
      profileName,
      region,
      credentials,
      useAsDefaultKeldraneProfile,
    }),
};
