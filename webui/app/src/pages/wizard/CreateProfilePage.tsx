// The create-profile wizard: a profile from a monitor URL, which the launch records, or from a
// console sign-in in the browser, which the wizard stores and then launches as a local profile.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import { Alert } from "../../components/Alert";
import { Button } from "../../components/Button";
import { FormField, Input, RadioGroup, Select } from "../../components/Form";
import { ContentLayout, SpaceBetween } from "../../components/Layout";
import { Link } from "../../components/Link";
import { Wizard, type WizardStep } from "../../components/Navigation";
import { Spinner } from "../../components/Spinner";
import { AppHeader } from "../../furniture/AppHeader";
import { DefaultProfileCheckbox } from "../../furniture/DefaultProfileCheckbox";
import { NetworkAlert } from "../../furniture/NetworkAlert";
import { StartAnimationOverlay } from "../../furniture/StartAnimationOverlay";
import { AppImageIncompatibleAlert, CaCertificatesAlert } from "../../furniture/StartupAlerts";
import { commandClient, next_console_login_attempt_id } from "../../shell/command_client";
import { console_logger } from "../../shell/console_logger";
import { MANAGED_POLICY_LINK, MONITOR_SERVICE_DOMAIN } from "../../shell/constants";
import { open_external } from "../../shell/events";
import { describe_probe_problem } from "../../shell/network_text";
import { useNotifications } from "../../shell/NotificationsProvider";
import { useIdentityChangeConfirmation } from "../start/IdentityChangeConfirmation";
import {
  console_login_error_text,
  DEFAULT_CONSOLE_REGION,
  failure_text,
  find_console_login_error,
  type ConsoleLoginResult,
} from "../start/launch_logic";
import { LOCAL_PROFILE, type ProfileOption, type StartConfig } from "../start/profiles";
import { home_route } from "../start/routes";
import { SettingsModal } from "../SettingsModal";
import { useConfiguration } from "../start/useConfiguration";
import { useLaunchProfile } from "../start/useLaunchProfile";
import {
  CONSOLE_REGIONS,
  dadudiv_url_parts,
  is_url_length_valid,
  profile_name_error,
  wizard_steps,
  type LoginMethod,
  type StepId,
} from "./wizard_logic";

const FILE = "CreateProfilePage";
const URL_PLACEHOLDER = `https://mymonitor.us-west-2.${MONITOR_SERVICE_DOMAIN}`;

export function CreateProfilePage() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const notifications = useNotifications();
  const { showConfirmation } = useIdentityChangeConfirmation();
  const loadConfiguration = useConfiguration();
  const launch = useLaunchProfile(notifications.fail);

  const [config, setConfig] = useState<StartConfig | null>(null);
  const [options, setOptions] = useState<ProfileOption[]>([]);
  const [showAnimation, setShowAnimation] = useState(false);
  const [activeStepIndex, setActiveStepIndex] = useState(0);
  const [isLoadingNextStep, setLoadingNextStep] = useState(false);
  const [dadudivUrl, setDadudivUrl] = useState("");
  const [dadudivUrlError, setDadudivUrlError] = useState<string | null>(null);
  const [profileName, setProfileName] = useState("");
  const [profileNameEdited, setProfileNameEdited] = useState(false);
  const [profileNameError, setProfileNameError] = useState<string | null>(null);
  const [profileExists, setProfileExists] = useState(false);
  const [isDefaultProfile, setIsDefaultProfile] = useState(true);
  const [loginMethod, setLoginMethod] = useState<LoginMethod>("dadudiv-url");
  const [region, setRegion] = useState(DEFAULT_CONSOLE_REGION);
  const [consoleLoginInProgress, setConsoleLoginInProgress] = useState(false);
  const [waitingForBrowser, setWaitingForBrowser] = useState(false);
  // Only the current attempt may act once the backend answers: a ref, so that a late answer sees
  // the cancel that happened while it waited.
  const currentAttempt = useRef<string | null>(null);

  useEffect(() => {
    let gone = false;
    loadConfiguration().then(
      ({ aggConfig, profiles }) => {
        if (gone) return;
        setConfig(aggConfig);
        setOptions(profiles);
        setShowAnimation(aggConfig.runtime.playStartAnimation);
      },
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [loadConfiguration]);

  // Leaving the wizard abandons a running console sign-in.
  useEffect(
    () => () => {
      const attempt = currentAttempt.current;
      currentAttempt.current = null;
      if (attempt) void commandClient.cancelConsoleLogin(attempt);
    },
    [],
  );

  const exists = useCallback((name: string) => options.some((option) => option.label === name), [options]);

  const resetProgress = () => {
    setLoadingNextStep(false);
    setConsoleLoginInProgress(false);
    setWaitingForBrowser(false);
  };

  const putCancelledWarning = () =>
    notifications.warning(
      "consoleLoginCancelled",
      t("notifications.console-login-cancelled.header"),
      t("errors.CONSOLE_LOGIN_AUTHENTICATION_CANCELLED"),
    );

  if (!config) return null;
  const runtime = config.runtime;
  const steps = wizard_steps(runtime.features, loginMethod);
  const step = steps[Math.min(activeStepIndex, steps.length - 1)];

  // Fails (false) with the error under the URL field.
  const checkUrl = async (): Promise<boolean> => {
    const url = dadudivUrl;
    if (!is_url_length_valid(url)) {
      setDadudivUrlError(t("errors.invalid-input-length", { value: "dadudiv url" }));
      return false;
    }
    try {
      await commandClient.isURLTrusted(url);
    } catch (error) {
      setDadudivUrlError(t("errors.error-message", { message: failure_text(error) }));
      return false;
    }
    try {
      if (!(await commandClient.validateStudio(url))) {
        const text = t("errors.invalid-studio");
        console_logger.error(FILE, "validateStudioUrl", text);
        setDadudivUrlError(t("errors.error-message", { message: text }));
        return false;
      }
    } catch (error) {
      const first = t("errors.error-message", { message: failure_text(error) });
      setDadudivUrlError(first);
      // A monitor that cannot be checked often cannot be reached: say which host and why.
      try {
        const report = await commandClient.runNetworkDiagnostics({ includeDefaults: false, dadudivUrl: url, extraTargets: [] });
        const failing = report.endpoints.find((endpoint) => endpoint.required && endpoint.status === "error");
        const problem = failing ? describe_probe_problem(t, failing, report.caBundleConfigured) : null;
        if (failing && problem) {
          setDadudivUrlError(t("network.wizard-error", { host: failing.host, title: problem.title, remedy: problem.remedy }));
        }
      } catch {
        // The first error stays.
      }
      return false;
    }
    if (!profileName) {
      try {
        const parts = dadudiv_url_parts(url);
        const derived = `${parts.name}-${parts.region}`;
        setProfileName(derived);
        setProfileExists(exists(derived));
      } catch {
        // Not a URL the name can come from; the user names the profile.
      }
    }
    return true;
  };

  const checkName = (): boolean => {
    const key = profile_name_error(profileName);
    setProfileNameError(key ? t(key) : null);
    return key === null;
  };

  const goTo = async (requested: number) => {
    if (!runtime.caCertsExist) return;
    if (requested < activeStepIndex) {
      setActiveStepIndex(requested);
      return;
    }
    if (steps[requested] === "profile-name" && loginMethod === "console" && !profileNameEdited) {
      const derived = `console-${region}`;
      setProfileName(derived);
      setProfileExists(exists(derived));
    }
    if (step === "monitor-url") {
      setLoadingNextStep(true);
      const ok = await checkUrl();
      setLoadingNextStep(false);
      if (!ok) return;
    }
    if (step === "profile-name") {
      setLoadingNextStep(true);
      const ok = checkName();
      setLoadingNextStep(false);
      if (!ok) return;
    }
    setActiveStepIndex(requested);
  };

  const consoleFlow = async () => {
    const attempt = next_console_login_attempt_id();
    currentAttempt.current = attempt;
    const isCurrent = () => currentAttempt.current === attempt;
    setConsoleLoginInProgress(true);
    setWaitingForBrowser(true);
    try {
      let result: ConsoleLoginResult;
      try {
        result = (await commandClient.initiateConsoleLogin(profileName, region, attempt)) as ConsoleLoginResult;
      } finally {
        if (isCurrent()) setWaitingForBrowser(false);
      }
      if (!isCurrent()) {
        console_logger.info(FILE, "handleConsoleLogin", "Console sign-in completed after being abandoned; discarding its credentials");
        return;
      }
      if (result.existingQrn && result.existingQrn !== result.newQrn) {
        const answer = await showConfirmation(profileName, result.existingQrn, result.newQrn ?? "");
        if (answer === "superseded") {
          resetProgress();
          notifications.warning(
            "identityConfirmationBusy",
            t("notifications.identity-confirmation-busy.header"),
            t("notifications.identity-confirmation-busy.message"),
          );
          return;
        }
        if (answer === "cancelled") {
          notifications.fail(
            "consoleLoginCancelled",
            t("notifications.console-login-cancelled.header", { defaultValue: "Profile Creation Cancelled" }),
            t("notifications.console-login-cancelled.message", {
              defaultValue: "Profile was not created. Identity change was not confirmed.",
            }),
          );
          resetProgress();
          return;
        }
      }
      if (!isCurrent()) return;
      await commandClient.completeConsoleLoginProfile(profileName, region, result.credentials, isDefaultProfile);
      if (!(await launch(LOCAL_PROFILE, profileName, region, isDefaultProfile))) resetProgress();
    } catch (error) {
      console.error(error);
      if (!isCurrent()) return;
      const consoleError = find_console_login_error(error);
      if (consoleError?.code === "AuthenticationCancelled") {
        putCancelledWarning();
        resetProgress();
        return;
      }
      const text = consoleError ? console_login_error_text(t, consoleError) : failure_text(error);
      notifications.fail("consoleLoginFailed", t("errors.console-login-failed.header", { defaultValue: "Console Login Failed" }), text);
      resetProgress();
    }
  };

  const submit = async () => {
    setLoadingNextStep(true);
    if (loginMethod === "console") {
      await consoleFlow();
    } else if (!(await launch(dadudivUrl, profileName, undefined, isDefaultProfile))) {
      setLoadingNextStep(false);
    }
  };

  const cancelBrowserSignIn = () => {
    const attempt = currentAttempt.current;
    currentAttempt.current = null;
    putCancelledWarning();
    resetProgress();
    if (attempt) void commandClient.cancelConsoleLogin(attempt);
  };

  const cancelWizard = () => {
    const attempt = currentAttempt.current;
    currentAttempt.current = null;
    if (attempt) void commandClient.cancelConsoleLogin(attempt);
    navigate(home_route(i18n.language));
  };

  const contents: Record<StepId, WizardStep> = {
    "login-method": {
      title: t("createprofilepage.login-method-step.heading"),
      content: (
        <SpaceBetween size="l">
          <FormField
            label={t("createprofilepage.login-method-step.label")}
            description={t("createprofilepage.login-method-step.description")}
          >
            {() => (
              <RadioGroup
                value={loginMethod}
                ariaLabel={t("createprofilepage.login-method-step.label")}
                onChange={(value) => setLoginMethod(value as LoginMethod)}
                items={[
                  {
                    value: "dadudiv-url",
                    label: t("createprofilepage.login-method-step.monitor-url-label"),
                    description: t("createprofilepage.login-method-step.monitor-url-description"),
                  },
                  {
                    value: "console",
                    label: t("createprofilepage.login-method-step.console-label"),
                    description: t("createprofilepage.login-method-step.console-description"),
                  },
                ]}
              />
            )}
          </FormField>
          {loginMethod === "console" ? (
            <FormField
              label={t("createprofilepage.login-method-step.region-label")}
              description={t("createprofilepage.login-method-step.region-description")}
            >
              {(id) => (
                <Select
                  id={id}
                  options={CONSOLE_REGIONS.map((value) => ({ value, label: value }))}
                  selected={region}
                  onChange={(value) => setRegion(value || DEFAULT_CONSOLE_REGION)}
                />
              )}
            </FormField>
          ) : null}
        </SpaceBetween>
      ),
    },
    "monitor-url": {
      title: t("createprofilepage.studio-url-step.heading"),
      content: (
        <FormField
          label={t("createprofilepage.studio-url-step.title")}
          description={t("createprofilepage.studio-url-step.description")}
          errorText={dadudivUrlError}
        >
          {(id) => (
            <Input
              id={id}
              type="url"
              autoFocus
              value={dadudivUrl}
              placeholder={URL_PLACEHOLDER}
              invalid={Boolean(dadudivUrlError)}
              onChange={(value) => {
                setDadudivUrl(value);
                setDadudivUrlError(null);
              }}
            />
          )}
        </FormField>
      ),
    },
    "profile-name": {
      title: t("createprofilepage.profile-name-step.heading"),
      content: (
        <SpaceBetween size="m">
          <FormField
            label={t("createprofilepage.profile-name-step.title")}
            description={t("createprofilepage.profile-name-step.description")}
            constraintText={t("createprofilepage.profile-name-step.constraint")}
            errorText={profileNameError}
          >
            {(id) => (
              <Input
                id={id}
                value={profileName}
                invalid={Boolean(profileNameError)}
                onChange={(value) => {
                  setProfileName(value);
                  setProfileNameEdited(true);
                  setProfileExists(exists(value));
                  // A shown error follows the name as it is typed; none appears before Next.
                  if (profileNameError) {
                    const key = profile_name_error(value);
                    setProfileNameError(key ? t(key) : null);
                  }
                }}
              />
            )}
          </FormField>
          {profileExists ? (
            <Alert type="warning" statusIconAriaLabel={t("network.checks.status-warning")}>
              {t("createprofilepage.profile-name-step.profile-name-exists", { profileName })}
            </Alert>
          ) : null}
        </SpaceBetween>
      ),
    },
    review: {
      title: t("createprofilepage.review-step.heading"),
      content: (
        <SpaceBetween size="l">
          <h3 className="box-title">{t("createprofilepage.review-step.title")}</h3>
          <dl className="review-pairs">
            <dt>{t("createprofilepage.review-step.login-method-label")}</dt>
            <dd>
              {loginMethod === "console"
                ? t("createprofilepage.review-step.login-method-console")
                : t("createprofilepage.review-step.login-method-monitor")}
            </dd>
            {loginMethod === "console" ? (
              <>
                <dt>{t("createprofilepage.review-step.region-label")}</dt>
                <dd>{region}</dd>
              </>
            ) : (
              <>
                <dt>{t("createprofilepage.review-step.url-title")}</dt>
                <dd className="break-anywhere">{dadudivUrl}</dd>
              </>
            )}
            <dt>{t("createprofilepage.review-step.profile-title")}</dt>
            <dd className="break-anywhere">{profileName}</dd>
          </dl>
          {loginMethod === "console" ? (
            consoleLoginInProgress ? (
              <div className="console-progress" role="status">
                <Spinner size="big" />
                <div>
                  <div className="console-progress-title">{t("createprofilepage.review-step.authenticating")}</div>
                  <div>{t("createprofilepage.review-step.complete-login")}</div>
                  {waitingForBrowser ? (
                    <div className="console-progress-hint">
                      <small>{t("createprofilepage.review-step.browser-error-hint")}</small>
                      <Button onClick={cancelBrowserSignIn}>{t("buttons.cancel")}</Button>
                    </div>
                  ) : null}
                </div>
              </div>
            ) : (
              <ConsoleLoginPrerequisites requiresExistingBrowserSession={runtime.features.includes("non-prod-studios")} />
            )
          ) : null}
          <DefaultProfileCheckbox isDefaultProfile={isDefaultProfile} setIsDefaultProfile={setIsDefaultProfile} />
        </SpaceBetween>
      ),
    },
  };

  const index = steps.indexOf(step);
  return (
    <>
      <SettingsModal />
      {showAnimation ? <StartAnimationOverlay onAnimationEnded={() => setShowAnimation(false)} /> : null}
      <ContentLayout header={<AppHeader />}>
        <div className="page-content wizard-content">
          <SpaceBetween size="l">
            <CaCertificatesAlert show={!runtime.caCertsExist} />
            <AppImageIncompatibleAlert show={runtime.isAppimageOnIncompatibleDistro} />
            <NetworkAlert />
            <Wizard
              steps={steps.map((id) => ({ ...contents[id], content: <div className="rounded-box">{contents[id].content}</div> }))}
              activeStepIndex={index}
              stepNumberLabel={(number) => t("createprofilepage.step-number-label", { number })}
              collapsedStepsLabel={(number, count) => t("createprofilepage.collapse-number-label", { number, count })}
              labels={{
                cancel: t("buttons.cancel"),
                previous: t("buttons.previous"),
                next: t("buttons.next"),
                submit: t("buttons.create-profile"),
                steps: t("createprofilepage.steps"),
              }}
              isLoadingNextStep={isLoadingNextStep}
              onCancel={cancelWizard}
              onPrevious={() => void goTo(index - 1)}
              onNext={() => void goTo(index + 1)}
              onSubmit={() => void submit()}
            />
          </SpaceBetween>
        </div>
      </ContentLayout>
    </>
  );
}

export function ConsoleLoginPrerequisites({ requiresExistingBrowserSession }: { requiresExistingBrowserSession: boolean }) {
  const { t } = useTranslation();
  return (
    <Alert type="info" statusIconAriaLabel="Info" header={t("console-login.prerequisites.header")}>
      <ul className="prerequisites">
        {requiresExistingBrowserSession ? <li>{t("console-login.prerequisites.browser-session")}</li> : null}
        <li>{t("console-login.prerequisites.permissions")}</li>
        <li>
          {t("console-login.prerequisites.managed-policy")}{" "}
          <Link
            external
            externalIconAriaLabel={t("console-login.prerequisites.opens-in-new-tab")}
            onFollow={() => void open_external(MANAGED_POLICY_LINK)}
          >
            {t("console-login.prerequisites.managed-policy-link")}
          </Link>
        </li>
      </ul>
    </Alert>
  );
}
