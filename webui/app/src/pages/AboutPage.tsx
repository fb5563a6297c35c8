import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { WorkstationIcon } from "./WorkstationIcon";
import { plugins } from "../shell/events";

// The product and the version the window framework reports, which is the application's own.
export function AboutPage() {
  const { t } = useTranslation();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    plugins.appVersion().then(
      (text) => current && setVersion(text),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, []);
  return (
    <div className="about-page">
      <WorkstationIcon />
      <h3>{t("app-name")}</h3>
      <h5>{t("app-version", { version: version ?? "" })}</h5>
    </div>
  );
}
