import { useTranslation } from "react-i18next";
import { Button } from "../components/Button";
import { ProductIcon } from "../components/Icon";
import { Header, SpaceBetween } from "../components/Layout";
import { USER_GUIDE_OVERVIEW_LINK } from "../shell/constants";
import { open_external } from "../shell/events";
import { useSettings } from "../shell/SettingsContext";

export function AppHeader() {
  const { t } = useTranslation();
  const { setShowSettings } = useSettings();
  return (
    <div className="app-header">
      <Header
        variant="h1"
        actions={
          <SpaceBetween direction="horizontal" size="xs">
            <Button iconName="settings" onClick={() => setShowSettings(true)}>
              {t("buttons.settings")}
            </Button>
            <Button iconName="status-info" onClick={() => void open_external(USER_GUIDE_OVERVIEW_LINK)}>
              {t("buttons.help")}
            </Button>
          </SpaceBetween>
        }
      >
        <ProductIcon />
        {t("app-name")}
      </Header>
    </div>
  );
}
