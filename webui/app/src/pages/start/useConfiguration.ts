// Loads the configuration and the profile list that the start page, the wizard and the settings
// dialog offer.
import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import { commandClient } from "../../shell/command_client";
import { console_logger } from "../../shell/console_logger";
import { profile_options, type OvxProfile, type ProfileOption, type StartConfig } from "./profiles";

export interface Configuration {
  aggConfig: StartConfig;
  profiles: ProfileOption[];
  // The backend's list, for a view that builds its options again when the language changes.
  ovxProfiles: OvxProfile[];
}

export function useConfiguration(): () => Promise<Configuration> {
  const { t } = useTranslation();
  return useCallback(async () => {
    const [aggConfig, answer] = await Promise.all([commandClient.getQESKConfig(), commandClient.getOVXProfiles()]);
    const config = aggConfig as StartConfig;
    const profiles = answer.profiles as OvxProfile[];
    console_logger.info("useConfiguration", "getConfiguration", "AggregateCofig", config, "OVX Profiles", profiles);
    return { aggConfig: config, profiles: profile_options(t, config, profiles), ovxProfiles: profiles };
  }, [t]);
}
