import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import { Button } from "../components/Button";
import { Select } from "../components/Form";
import { ContentLayout, Header, SpaceBetween } from "../components/Layout";
import { AppHeader } from "../furniture/AppHeader";
import { DefaultProfileCheckbox } from "../furniture/DefaultProfileCheckbox";
import { NetworkAlert } from "../furniture/NetworkAlert";
import { StartAnimationOverlay } from "../furniture/StartAnimationOverlay";
import { AppImageIncompatibleAlert, CaCertificatesAlert, UnsupportedBrowserAlert } from "../furniture/StartupAlerts";
import { commandClient } from "../shell/command_client";
import { sendNotification } from "../shell/events";
import { useNotifications } from "../shell/NotificationsProvider";
import { useSettings } from "../shell/SettingsContext";
import { choose_start_profile, profile_options, type OvxProfile, type StartConfig } from "./start/profiles";
import { create_profile_route } from "./start/routes";
import { useConfiguration } from "./start/useConfiguration";
import { useLaunchProfile } from "./start/useLaunchProfile";
import { SettingsModal } from "./SettingsModal";

// The start page: resets the window's connection state, loads the profiles, launches the
// remembered one by itself when the settings ask for it, and otherwise waits for Next.
export function HomePage() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const notifications = useNotifications();
  const { isSettingsChanged } = useSettings();
  const loadConfiguration = useConfiguration();
  const launch = useLaunchProfile(notifications.fail);
  const selectId = useId();

  const [ready, setReady] = useState(false);
  const [config, setConfig] = useState<StartConfig | null>(null);
  const [ovxProfiles, setOvxProfiles] = useState<OvxProfile[]>([]);
  // Built again on a language change, so the descriptions follow it.
  const options = useMemo(() => (config ? profile_options(t, config, ovxProfiles) : []), [t, config, ovxProfiles]);
  const [selectedLabel, setSelectedLabel] = useState<string | null>(null);
  const [isDefaultProfile, setIsDefaultProfile] = useState(false);
  const [launching, setLaunching] = useState(false);
  const [animating, setAnimating] = useState(false);
  const launchPending = useRef(false);

  const selected = options.find((option) => option.label === selectedLabel) ?? null;

  // Start-up; runs again when the settings dialog closes with changes. A newer run or the page
  // going away cancels the older run at its next step.
  useEffect(() => {
    let cancelled = false;
    void (async () => {
      const query = new URLSearchParams(window.location.search);
      const expired = query.get("credentialexpired") === "true";
      if (expired) {
        const header = t("notifications.credentials-expired.header");
        const message = t("notifications.credentials-expired.message");
        notifications.fail("credentialExpired", header, message);
        sendNotification(header, message);
      }
      await commandClient.resetUI(expired);
      if (cancelled) return;
      const loaded = await loadConfiguration();
      if (cancelled) return;
      const { aggConfig, profiles } = loaded;
      setConfig(aggConfig);
      setOvxProfiles(loaded.ovxProfiles);
      setAnimating(aggConfig.runtime.playStartAnimation);
      const settings = aggConfig.disk;
      if (profiles.length === 0 || !settings) {
        navigate(create_profile_route(i18n.language));
        return;
      }
      const runtime = aggConfig.runtime;
      if (runtime.autologinProfileName || settings.mostRecentProfile || profiles.length > 0) {
        const choice = choose_start_profile(settings, runtime, profiles, query.get("autologin") === "false");
        const option = choice.selected;
        if (option) {
          setSelectedLabel(option.label);
          if (choice.launch) {
            if (runtime.playStartAnimation) launchPending.current = true;
            else void launch(option.value, option.label, option.labelTag);
          }
        }
      }
      setReady(true);
    })().catch(() => {
      // A failed reset or profile load ends the start-up here; the page stays empty.
    });
    return () => {
      cancelled = true;
    };
    // Runs when the page shows and when the settings change; the operations it uses are stable
    // for the life of the page.
  }, [isSettingsChanged]);

  const defaultProfile = config?.runtime.defaultKeldraneProfile ?? null;
  // Before the paint: the first frame with the profile list must not show the box unticked.
  useLayoutEffect(() => {
    setIsDefaultProfile(defaultProfile !== null && defaultProfile === selectedLabel);
  }, [defaultProfile, selectedLabel]);

  if (!ready || !config) return null;
  const runtime = config.runtime;

  const next = async () => {
    if (!selected?.value || !selected.label) return;
    setLaunching(true);
    if (!(await launch(selected.value, selected.label, selected.labelTag, isDefaultProfile))) setLaunching(false);
  };

  const animationEnded = () => {
    setAnimating(false);
    if (launchPending.current && selected?.value && selected.label) {
      launchPending.current = false;
      void launch(selected.value, selected.label, selected.labelTag);
    }
  };

  return (
    <>
      <SettingsModal />
      {animating ? <StartAnimationOverlay onAnimationEnded={animationEnded} /> : null}
      <ContentLayout header={<AppHeader />}>
        <div className="page-content start-page">
          <SpaceBetween size="l">
            <CaCertificatesAlert show={!runtime.caCertsExist} />
            <AppImageIncompatibleAlert show={runtime.isAppimageOnIncompatibleDistro} />
            <NetworkAlert />
            <UnsupportedBrowserAlert show={runtime.isSnapDefaultBrowser} />
            <Header
              variant="h2"
              actions={
                <Button iconName="add" onClick={() => navigate(create_profile_route(i18n.language))}>
                  {t("buttons.create-new-profile")}
                </Button>
              }
            >
              {t("homepage.header")}
            </Header>
            <section className="rounded-box profile-box" aria-labelledby={`${selectId}-title`}>
              <SpaceBetween size="m">
                <div>
                  <h3 id={`${selectId}-title`} className="box-title">
                    {t("homepage.title")}
                  </h3>
                  <p className="box-description">{t("homepage.description")}</p>
                </div>
                <Select
                  id={selectId}
                  ariaLabelledby={`${selectId}-title`}
                  options={options}
                  selected={selected ? selectedLabel : null}
                  optionKey="label"
                  onChange={setSelectedLabel}
                />
                <DefaultProfileCheckbox isDefaultProfile={isDefaultProfile} setIsDefaultProfile={setIsDefaultProfile} />
              </SpaceBetween>
            </section>
            <div className="page-actions">
              <Button variant="primary" loading={launching} disabled={!runtime.caCertsExist} onClick={() => void next()}>
                {t("buttons.next")}
              </Button>
            </div>
          </SpaceBetween>
        </div>
      </ContentLayout>
    </>
  );
}
