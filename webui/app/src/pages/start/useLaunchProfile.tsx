// The launch flow: asks the backend to send the main window to a profile's monitor site, and signs
// a console profile in again when its credentials have expired. A launch that succeeds never
// settles (the page goes away); every other outcome answers false.
import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { commandClient, next_console_login_attempt_id } from "../../shell/command_client";
import { useNotifications, type Notifications } from "../../shell/NotificationsProvider";
import { useIdentityChangeConfirmation } from "./IdentityChangeConfirmation";
import {
  console_login_error_text,
  dadudiv_launch_url,
  DEFAULT_CONSOLE_REGION,
  failure_text,
  find_console_login_error,
  is_console_credentials_expired,
  type ConsoleLoginResult,
} from "./launch_logic";
import { LOCAL_PROFILE } from "./profiles";

export type Launch = (value: string, profileName: string, region?: string, useAsDefault?: boolean | null) => Promise<false>;

const forever = () => new Promise<never>(() => undefined);

// Labels of the refresh notices, counted per page load.
let refreshCounter = 0;

export function useLaunchProfile(fail: Notifications["fail"]): Launch {
  const { t, i18n } = useTranslation();
  const notifications = useNotifications();
  const { showConfirmation } = useIdentityChangeConfirmation();

  return useCallback<Launch>(
    async (value, profileName, region, useAsDefault) => {
      const local = value === LOCAL_PROFILE;
      let url: string;
      try {
        url = await dadudiv_launch_url(value, profileName, region, i18n.language);
      } catch (error) {
        fail(
          "profileSubdomainFailed",
          t("notifications.launch-failed.header"),
          t("notifications.launch-failed.message", { error: failure_text(error) }),
        );
        return false;
      }

      try {
        await commandClient.launchPortal(url, profileName, useAsDefault, local);
        return forever();
      } catch (error) {
        if (!is_console_credentials_expired(error)) {
          fail(
            "studioLaunchFailed",
            t("notifications.launch-failed.header"),
            t("notifications.launch-failed.message", { error: failure_text(error) }),
          );
          return false;
        }
      }

      // The console credentials have expired: sign in again in the browser, then launch again.
      refreshCounter += 1;
      const label = `refreshingCredentials:${refreshCounter}`;
      const attempt = next_console_login_attempt_id();
      const signInRegion = region || DEFAULT_CONSOLE_REGION;
      let cancelled = false;
      const header = t("notifications.refreshing-credentials.header", { defaultValue: "Refreshing Credentials" });
      const message = t("notifications.refreshing-credentials.message", {
        defaultValue: "Your OVX Console credentials have expired. Opening browser to refresh...",
      });
      const putCancelled = () =>
        notifications.warning(
          "credentialRefreshCancelled",
          t("notifications.credential-refresh-cancelled.header", { defaultValue: "Credential Refresh Cancelled" }),
          t("notifications.credential-refresh-cancelled.message", {
            defaultValue: "Profile was not updated. Credentials remain unchanged.",
          }),
        );
      const cancel = () => {
        cancelled = true;
        notifications.remove(label);
        putCancelled();
        void commandClient.cancelConsoleLogin(attempt);
      };
      notifications.update(
        label,
        header,
        message,
        <Button onClick={cancel}>{t("buttons.cancel")}</Button>,
      );

      try {
        const result = (await commandClient.initiateConsoleLogin(profileName, signInRegion, attempt)) as ConsoleLoginResult;
        if (cancelled) return false;
        notifications.update(label, header, message);
        if (result.existingQrn && result.existingQrn !== result.newQrn) {
          const answer = await showConfirmation(profileName, result.existingQrn, result.newQrn ?? "");
          if (answer === "superseded") {
            notifications.remove(label);
            notifications.warning(
              "identityConfirmationBusy",
              t("notifications.identity-confirmation-busy.header"),
              t("notifications.identity-confirmation-busy.message"),
            );
            return false;
          }
          if (answer === "cancelled") {
            notifications.remove(label);
            putCancelled();
            return false;
          }
        }
        await commandClient.completeConsoleLoginProfile(profileName, signInRegion, result.credentials, useAsDefault ?? false);
        await commandClient.launchPortal(url, profileName, useAsDefault, local);
        return forever();
      } catch (error) {
        if (cancelled) return false;
        const consoleError = find_console_login_error(error);
        const text = consoleError
          ? console_login_error_text(t, consoleError)
          : t("notifications.credential-refresh-failed.message", {
              error: error instanceof Error ? error.message : failure_text(error),
            });
        notifications.remove(label);
        fail(
          "credentialRefreshFailed",
          t("notifications.credential-refresh-failed.header", { defaultValue: "Credential Refresh Failed" }),
          text,
        );
        return false;
      }
    },
    [fail, i18n, notifications, showConfirmation, t],
  );
}
