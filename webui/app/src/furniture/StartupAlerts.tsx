import { useTranslation } from "react-i18next";
import { Alert } from "../components/Alert";
import { Link } from "../components/Link";
import { CA_FILE_PATH, CA_REPAIR_COMMAND, INSTALLATION_SECTION_LINK } from "../shell/constants";
import { open_external } from "../shell/events";

export function CaCertificatesAlert({ show }: { show: boolean }) {
  const { t } = useTranslation();
  if (!show) return null;
  return (
    <Alert type="error" statusIconAriaLabel="Error" header={t("ca-certs.header")}>
      <div>{t("ca-certs.description-line-1", { caCertPath: CA_FILE_PATH })}</div>
      <div>{t("ca-certs.description-line-2")}</div>
      <div>{t("ca-certs.description-line-3")}</div>
      <div>{t("ca-certs.description-line-4", { exampleCommand: CA_REPAIR_COMMAND })}</div>
    </Alert>
  );
}

export function AppImageIncompatibleAlert({ show }: { show: boolean }) {
  const { t } = useTranslation();
  if (!show) return null;
  return (
    <Alert type="error" statusIconAriaLabel="Error" header={t("appimage-incompatible.header")}>
      <div>{t("appimage-incompatible.description-line-1")}</div>
      <div>
        {t("appimage-incompatible.description-line-2")}{" "}
        <Link
          external
          externalIconAriaLabel={t("appimage-incompatible.opens-in-new-tab")}
          onFollow={() => void open_external(INSTALLATION_SECTION_LINK)}
        >
          {t("appimage-incompatible.install-docs-link")}
        </Link>
      </div>
    </Alert>
  );
}

export function UnsupportedBrowserAlert({ show }: { show: boolean }) {
  const { t } = useTranslation();
  if (!show) return null;
  return (
    <Alert type="error" statusIconAriaLabel="Error" header={t("unsupported-browser.header")}>
      <div>{t("unsupported-browser.description-line-1")}</div>
      <div>{t("unsupported-browser.description-line-2")}</div>
    </Alert>
  );
}
