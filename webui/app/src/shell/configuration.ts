// The profile list every profile picker shows: the shared configuration's profiles, each matched
// with its monitor entry in the settings file, or offered as a local profile when the build has
// local credentials.
import type { TFunction } from "i18next";
import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import { commandClient } from "./command_client";
import { console_logger } from "./console_logger";
import type { SelectOption } from "../components/Form";
import type { AggregateConfig, DadudivConfig, OvxProfile } from "./types";

export const LOCAL_PROFILE_VALUE = "LOCAL";

export interface Configuration {
  aggConfig: AggregateConfig;
  profiles: SelectOption[];
}

export function profile_options(t: TFunction, config: AggregateConfig, profiles: OvxProfile[]): SelectOption[] {
  const local = config.runtime.features.includes("local-credentials");
  const known = ((config.disk as { profiles?: Record<string, DadudivConfig> } | undefined)?.profiles ?? {});
  const options: SelectOption[] = [];
  for (const profile of profiles) {
    if (!profile.dadudivId && !local) continue;
    const region = profile.region ?? undefined;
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
      options.push({ value: LOCAL_PROFILE_VALUE, label: profile.name, description: t(description), labelTag: region, disabled: !region });
    }
  }
  return options;
}

export function useConfiguration(): () => Promise<Configuration> {
  const { t } = useTranslation();
  return useCallback(async () => {
    const [aggConfig, ovx] = await Promise.all([commandClient.getQESKConfig(), commandClient.getOVXProfiles()]);
    console_logger.info("useConfiguration", "getConfiguration", "AggregateCofig", aggConfig);
    console_logger.info("useConfiguration", "getConfiguration", "OVX Profiles", ovx.profiles);
    return { aggConfig, profiles: profile_options(t, aggConfig, ovx.profiles as OvxProfile[]) };
  }, [t]);
}
