import { Suspense, useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { BrowserRouter, Route, Routes } from "react-router-dom";
import { AppLayout } from "../components/Layout";
import { NetworkHealthProvider } from "../furniture/NetworkHealth";
import { AboutPage } from "../pages/AboutPage";
import { ChangeLogPage } from "../pages/ChangeLogPage";
import { HomePage } from "../pages/HomePage";
import { LegalNoticesPage } from "../pages/LegalNoticesPage";
import { NetworkSettingsPage } from "../pages/NetworkSettingsPage";
import { OfflinePage } from "../pages/OfflinePage";
import { IdentityChangeConfirmationProvider } from "../pages/start/IdentityChangeConfirmation";
import { CreateProfilePage } from "../pages/wizard/CreateProfilePage";
import { ErrorBoundary } from "./ErrorBoundary";
import { listen, useBackendListener } from "./events";
import { NotificationList, NotificationsProvider } from "./NotificationsProvider";
import { useSettings } from "./SettingsContext";

// Follows the backend's locale: a change to the language already in use does nothing.
export function useLocaleChangedListener(): void {
  const { i18n } = useTranslation(undefined, { useSuspense: false });
  useBackendListener<{ locale?: string }>("locale-changed", (payload) => {
    const locale = payload?.locale;
    if (locale && locale !== i18n.language) void i18n.changeLanguage(locale);
  });
}

export function App() {
  useLocaleChangedListener();
  return (
    <Suspense fallback={<div />}>
      <NotificationsProvider>
        <IdentityChangeConfirmationProvider>
          <NetworkHealthProvider>
            <AppFrame />
          </NetworkHealthProvider>
        </IdentityChangeConfirmationProvider>
      </NotificationsProvider>
    </Suspense>
  );
}

// Registered once per page load and kept for its whole life.
let settingsPageListener: Promise<unknown> | null = null;

export function AppFrame() {
  const { setShowSettings } = useSettings();
  const show = useRef(setShowSettings);
  show.current = setShowSettings;
  useEffect(() => {
    settingsPageListener ??= listen("qesk-settings-page", () => show.current(true)).catch(() => undefined);
  }, []);
  return (
    <AppLayout navigationHide toolsHide notifications={<NotificationList />} stickyNotifications>
      <ErrorBoundary>
        <BrowserRouter>
          <Routes>
            <Route path="/" element={<HomePage />} />
            <Route path="create-profile" element={<CreateProfilePage />} />
            {/* The secondary windows and the offline page. */}
            <Route path="offline" element={<OfflinePage />} />
            <Route path="about" element={<AboutPage />} />
            <Route path="change-log" element={<ChangeLogPage />} />
            <Route path="attributions" element={<LegalNoticesPage />} />
            <Route path="network-settings" element={<NetworkSettingsPage />} />
          </Routes>
        </BrowserRouter>
      </ErrorBoundary>
    </AppLayout>
  );
}
