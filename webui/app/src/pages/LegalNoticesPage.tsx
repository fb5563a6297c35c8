import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

// The text is made at build time (legal_notices.mjs) and fetched when the page opens: it is most
// of the interface's size, and no other page needs it.
export function LegalNoticesPage() {
  const { t } = useTranslation();
  const [notices, setNotices] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    fetch("/legal-notices.txt")
      .then((response) => (response.ok ? response.text() : Promise.reject(new Error(`status ${response.status}`))))
      .then((text) => current && setNotices(text))
      .catch((error: unknown) => console.error("Could not load the legal notices", error));
    return () => {
      current = false;
    };
  }, []);
  return (
    <div className="text-page">
      <h3>{`${t("app-name")} - ${t("legal-notice")}`}</h3>
      {notices !== null ? <pre className="preformatted-text">{notices}</pre> : null}
    </div>
  );
}
