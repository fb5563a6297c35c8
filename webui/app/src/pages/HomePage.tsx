import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { ContentLayout, Header, SpaceBetween } from "../components/Layout";
import { AppHeader } from "../furniture/AppHeader";
import { NetworkAlert } from "../furniture/NetworkAlert";
import { StartAnimationOverlay } from "../furniture/StartAnimationOverlay";
import { AppImageIncompatibleAlert, CaCertificatesAlert, UnsupportedBrowserAlert } from "../furniture/StartupAlerts";
import { commandClient } from "../shell/command_client";
import { SettingsModal } from "./SettingsModal";
import type { RuntimeConfig } from "../shell/types";

// The start page's frame: header, start-up notices and the start animation.
export function HomePage() {
  const { t } = useTranslation();
  const [runtime, setRuntime] = useState<RuntimeConfig | null>(null);
  const [animating, setAnimating] = useState(false);

  useEffect(() => {
    let current = true;
    commandClient.getQESKConfig().then(
      (config) => {
        if (!current) return;
        setRuntime(config.runtime);
        setAnimating(config.runtime.playStartAnimation);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, []);

  if (!runtime) return null;
  return (
    <>
      <SettingsModal />
      {animating ? <StartAnimationOverlay onAnimationEnded={() => setAnimating(false)} /> : null}
      <ContentLayout header={<AppHeader />}>
        <div className="page-content">
          <SpaceBetween size="l">
            <CaCertificatesAlert show={!runtime.caCertsExist} />
            <AppImageIncompatibleAlert show={runtime.isAppimageOnIncompatibleDistro} />
            <NetworkAlert />
            <UnsupportedBrowserAlert show={runtime.isSnapDefaultBrowser} />
            <Header variant="h2">{t("homepage.header")}</Header>
          </SpaceBetween>
        </div>
      </ContentLayout>
    </>
  );
}
