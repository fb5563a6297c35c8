import { useTranslation } from "react-i18next";
import { Checkbox } from "../components/Form";

export function DefaultProfileCheckbox({
  isDefaultProfile,
  setIsDefaultProfile,
}: {
  isDefaultProfile: boolean;
  setIsDefaultProfile: (value: boolean) => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="default-profile">
      <small className="ovx-form-field-label">{t("profiles.profile-settings")}</small>
      <Checkbox checked={isDefaultProfile} onChange={setIsDefaultProfile}>
        {t("profiles.profile-settings-description")}
      </Checkbox>
    </div>
  );
}
