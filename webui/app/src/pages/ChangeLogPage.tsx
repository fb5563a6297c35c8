import { useTranslation } from "react-i18next";
import { WorkstationIcon } from "./WorkstationIcon";
import { CHANGE_LOG } from "./change_log";

export function ChangeLogPage() {
  const { t } = useTranslation();
  return (
    <div className="text-page">
      <WorkstationIcon />
      <h3>{t("app-name")}</h3>
      <h2>{t("change-log")}</h2>
      <pre className="preformatted-text">{CHANGE_LOG}</pre>
    </div>
  );
}
