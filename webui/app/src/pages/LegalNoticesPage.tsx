import { useTranslation } from "react-i18next";
import LEGAL_NOTICES from "virtual:legal-notices";

export function LegalNoticesPage() {
  const { t } = useTranslation();
  return (
    <div className="text-page">
      <h3>{`${t("app-name")} - ${t("legal-notice")}`}</h3>
      <pre className="preformatted-text">{LEGAL_NOTICES}</pre>
    </div>
  );
}
