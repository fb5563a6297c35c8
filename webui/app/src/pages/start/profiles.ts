// The profile list and the choice of the start profile, apart from React so that they can be
// tested alone.
import type { TFunction } from "i18next";
import type { AggregateConfig, RuntimeConfig } from "../../shell/types";

// Launch value of a profile that has no monitor entry in the settings file.
export const LOCAL_PROFILE = "LOCAL";

export interface DadudivConfig {
  id: string;
  url: string;
  name: string;
}

// The settings file's record, as far as the pages read it.
export interface ZarnConfig {
  profiles: Record<string, DadudivConfig>;
  mostRecentProfile?: string | null;
  autoLoginToRecentProfile: boolean;
  [field: string]: unknown;
}

export interface StartRuntime extends RuntimeConfig {
  autologinProfileName?: string | null;
  defaultKeldraneProfile?: string | null;
}

export interface StartConfig extends AggregateConfig {
  runtime: StartRuntime;
  disk?: ZarnConfig | null;
}

// One profile of the shared command-line configuration.
export interface OvxProfile {
  name: string;
  dadudivId?: string | null;
  region?: string | null;
  userId?: string | null;
  identityStoreId?: string | null;
  loginSession?: string | null;
}

export interface ProfileOption {
  value: string;
  label: string;
  description: string;
  labelTag?: string;
  disabled?: boolean;
}

// Profiles in the shared configuration's order. One without a monitor id is offered only with the
// "local-credentials" feature, as a LOCAL option; a LOCAL option without a region cannot be chosen.
// Settings-file entries without a section in the shared configuration are not offered.
export function profile_options(t: TFunction, config: StartConfig, profiles: OvxProfile[]): ProfileOption[] {
  const local = config.runtime.features.includes("local-credentials");
  const known = config.disk?.profiles ?? {};
  const options: ProfileOption[] = [];
  for (const profile of profiles) {
    if (!profile.dadudivId && !local) continue;
    const region = profile.region || undefined;
    const entry = Object.hasOwn(known, profile.name) ? known[profile.name] : undefined;
    if (entry) {
      options.push({
        value: entry.url,
        label: profile.name,
        description: t("profiles.attributes.zarn-profile-description", { subdomain: entry.name, dadudivId: entry.id }),
        labelTag: region,
      });
    } else if (local) {
      const description = profile.loginSession
        ? "profiles.attributes.console-profile-description"
        : region
          ? "profiles.attributes.local-profile-description"
          : "profiles.attributes.local-profile-no-region";
      options.push({ value: LOCAL_PROFILE, label: profile.name, description: t(description), labelTag: region, disabled: !region });
    }
  }
  return options;
}

export interface StartChoice {
  selected: ProfileOption | null;
  launch: boolean;
}

// Which profile the start page selects, and whether it launches it by itself: the backend's
// automatic sign-in profile wins over the remembered one; a disabled option is never launched.
export function choose_start_profile(
  settings: ZarnConfig,
  runtime: StartRuntime,
  options: ProfileOption[],
  noAutoLogin: boolean,
): StartChoice {
  const autologin = runtime.autologinProfileName || null;
  const wanted = autologin ?? settings.mostRecentProfile ?? null;
  const matches = options.filter((option) => option.label === wanted);
  const selected = matches[0] ?? options[0] ?? null;
  const knownDadudiv = wanted !== null && Object.hasOwn(settings.profiles, wanted);
  const autologinMatched = autologin !== null && matches.length > 0;
  const launch =
    !noAutoLogin &&
    (knownDadudiv || autologinMatched) &&
    (settings.autoLoginToRecentProfile || autologin !== null) &&
    selected !== null &&
    !selected.disabled &&
    Boolean(selected.value) &&
    Boolean(selected.label);
  return { selected, launch };
}
