// Shown in the main window while the monitor cannot be reached; Refresh goes back to it once the
// backend finds the network again.
import { useTranslation } from "react-i18next";
import { Button } from "../components/Button";
import { commandClient } from "../shell/command_client";
import { useNotifications } from "../shell/NotificationsProvider";

export function OfflinePage({ navigate = (url: string) => window.location.assign(url) }: { navigate?: (url: string) => void }) {
  const { t } = useTranslation();
  const notifications = useNotifications();
  const refresh = async () => {
    let answer: { status: string; url: string };
    try {
      answer = await commandClient.checkNetworkStatus();
    } catch {
      return; // the client has logged it
    }
    if (answer.status === "online") navigate(answer.url);
    else
      notifications.fail(
        "networkOffline",
        t("notifications.network-check-offline.header"),
        t("notifications.network-check-offline.message"),
      );
  };
  return (
    <div className="offline-page">
      <div className="icon-extralarge">
        <OfflineIcon />
      </div>
      <div>
        <h3>{t("offline")}</h3>
      </div>
      <div className="spaced-row">
        <Button variant="primary" onClick={() => void refresh()}>
          {t("buttons.refresh")}
        </Button>
      </div>
      <div>
        <Button variant="link" onClick={() => void commandClient.openNetworkSettings()}>
          {t("network.open")}
        </Button>
      </div>
    </div>
  );
}

// A signal symbol (a dot and three arcs, turned by 45 degrees) with a red warning disc.
function OfflineIcon() {
  return (
    <svg viewBox="0 0 100 100" role="img" aria-label="Offline Icon">
      <g transform="rotate(45 40 60)" fill="none" stroke="#5b5c5c" strokeWidth="6" strokeLinecap="round">
        <path d="M22 60a18 18 0 0 1 36 0" />
        <path d="M10 60a30 30 0 0 1 60 0" />
        <path d="M-2 60a42 42 0 0 1 84 0" />
      </g>
      <circle cx="40" cy="60" r="6" fill="#5b5c5c" />
      <circle cx="74" cy="74" r="16" fill="#de512d" />
      <path d="M74 64v12" stroke="#f2f2f2" strokeWidth="4" strokeLinecap="round" />
      <circle cx="74" cy="83" r="2.4" fill="#f2f2f2" />
    </svg>
  );
}
