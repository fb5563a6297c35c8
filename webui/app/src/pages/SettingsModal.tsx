// The settings dialog of the start page and the wizard: application, profile and language tabs.
// Every change is saved at once; the header shows a short saved or failed status.
import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../components/Button";
import { Checkbox, FormField, Select, type SelectOption } from "../components/Form";
import { Header, SpaceBetween } from "../components/Layout";
import { Modal } from "../components/Modal";
import { Spinner } from "../components/Spinner";
import { StatusIndicator } from "../components/StatusIndicator";
import { LOCAL_PROFILE } from "./start/profiles";
import { useConfiguration } from "./start/useConfiguration";
import { commandClient } from "../shell/command_client";
import { console_logger } from "../shell/console_logger";
import { useSettings } from "../shell/SettingsContext";
import type { AggregateConfig } from "../shell/types";
import {
  useApplicationSettings,
  useSettingsStatus,
  type RecordSettingsUpdated,
  type SettingsStatus,
} from "./settings_state";

// Each tag under its own name, so that a reader of any language finds theirs.
export const LANGUAGE_CHOICES: [string, string][] = [
  ["en", "English"],
  ["es", "Español"],
  ["de", "Deutsch"],
  ["fr", "Français"],
  ["id", "Bahasa Indonesia"],
  ["it", "Italiano"],
  ["ja", "日本語"],
  ["ko", "한국어"],
  ["pt-BR", "Português"],
  ["tr", "Türkçe"],
  ["zh-CN", "中文(简体)"],
  ["zh-TW", "中文(繁體)"],
];

export function SettingsModal() {
  const { t } = useTranslation();
  const { showSettings, setShowSettings, incrementSettingsChanged } = useSettings();
  const { status, changed, recordSettingsUpdated } = useSettingsStatus();
  const dismiss = () => {
    if (changed.current) incrementSettingsChanged();
    setShowSettings(false);
  };
  return (
    <Modal
      visible={showSettings}
      className="settings-modal"
      closeAriaLabel={t("buttons.cancel")}
      onDismiss={dismiss}
      header={
        <div className="settings-modal-header">
          <span>{t("buttons.settings")}</span>
          <DialogStatus status={status} />
        </div>
      }
    >
      <SettingsTabs record={recordSettingsUpdated} />
    </Modal>
  );
}

function DialogStatus({ status }: { status: SettingsStatus }) {
  const { t } = useTranslation();
  return (
    <span className="dialog-status" role="status">
      {status === "spinner" ? <Spinner /> : null}
      {status === "saved" ? <StatusIndicator type="success">{t("settings.status.saved")}</StatusIndicator> : null}
      {status === "failed" ? <StatusIndicator type="error">{t("settings.status.failed")}</StatusIndicator> : null}
    </span>
  );
}

type TabId = "application" | "profile" | "language";
const TAB_IDS: TabId[] = ["application", "profile", "language"];

// Focus moves between the tab buttons with the arrow keys (wrapping) and with Tab until the last
// one; moving the focus does not select. Only the selected button is in the page's tab order.
export function next_tab_focus(key: string, shift: boolean, index: number, count: number): number | null {
  if (key === "Tab" && !shift) return index < count - 1 ? index + 1 : null;
  if (key === "ArrowUp" || key === "ArrowLeft") return (index - 1 + count) % count;
  if (key === "ArrowDown" || key === "ArrowRight") return (index + 1) % count;
  return null;
}

export function SettingsTabs({ record }: { record: RecordSettingsUpdated }) {
  const { t } = useTranslation();
  const unique = `settings-tabs-${useId().replace(/:/g, "")}`;
  const [selected, setSelected] = useState<TabId>("application");
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const panelId = (tab: TabId) => `tab-${unique}-tabpanel-${tab}`;
  const tabs: { id: TabId; label: string; icon: ReactNode; panel: ReactNode }[] = [
    { id: "application", label: t("settings.application.header"), icon: <ScreenIcon />, panel: <ApplicationSettingsTab record={record} /> },
    { id: "profile", label: t("settings.profiles.header"), icon: <UserProfileIcon />, panel: <ProfileSettingsTab record={record} /> },
    { id: "language", label: t("settings.language.header"), icon: <GlobeIcon />, panel: <LanguageSettings record={record} /> },
  ];
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const next = next_tab_focus(event.key, event.shiftKey, index, TAB_IDS.length);
    if (next === null) return;
    event.preventDefault();
    buttons.current[next]?.focus();
  };
  return (
    <div className="settings-tabs">
      <div className="settings-tab-list" role="tablist" aria-label="settings tabs" aria-orientation="vertical">
        {tabs.map((tab, index) => (
          <button
            key={tab.id}
            ref={(element) => {
              buttons.current[index] = element;
            }}
            type="button"
            role="tab"
            id={`${panelId(tab.id)}-tab`}
            className="ovx-tab"
            aria-selected={tab.id === selected}
            aria-controls={panelId(tab.id)}
            tabIndex={tab.id === selected ? 0 : -1}
            onClick={() => setSelected(tab.id)}
            onKeyDown={(event) => onKeyDown(event, index)}
          >
            <span className="ovx-tab-icon" aria-hidden>
              {tab.icon}
            </span>
            <span>{tab.label}</span>
          </button>
        ))}
      </div>
      <div className="settings-tab-panels">
        {tabs.map((tab) => (
          <div
            key={tab.id}
            id={panelId(tab.id)}
            role="tabpanel"
            aria-labelledby={`${panelId(tab.id)}-tab`}
            className={`settings-tab-panel${tab.id === selected ? "" : " settings-tab-panel-hidden"}`}
            aria-hidden={tab.id !== selected}
            {...(tab.id === selected ? {} : { inert: "" })}
          >
            {tab.panel}
          </div>
        ))}
      </div>
    </div>
  );
}

function Panel({
  header,
  headingId,
  description,
  children,
}: {
  header: string;
  headingId?: string;
  description?: string;
  children: ReactNode;
}) {
  return (
    <div className="settings-panel">
      <Header variant="h3" id={headingId} description={description}>
        {header}
      </Header>
      <div className="settings-panel-body">{children}</div>
    </div>
  );
}

export function ApplicationSettingsTab({ record }: { record: RecordSettingsUpdated }) {
  const { t } = useTranslation();
  const { applicationSettings, submitApplicationSettingsUpdate, checksForUpdates } = useApplicationSettings(
    "ApplicationSettings",
    record,
  );
  const boxes = [
    ["enableUpdates", "settings.application.update.description"],
    ["enableTelemetry", "settings.application.telemetry.description"],
    ["enableJobdownloadOverwriteFiles", "settings.application.jobdownload-overwrite.description"],
  ] as const;
  return (
    <Panel header={t("settings.application.header", "Application settings")}>
      <SpaceBetween size="s">
        {boxes.map(([field, text]) => {
          // Shown off and not to be turned; the stored choice is left as it is.
          const unavailable = field === "enableUpdates" && !checksForUpdates;
          return (
            <Checkbox
              key={field}
              checked={!unavailable && applicationSettings[field]}
              disabled={unavailable}
              onChange={(checked) => void submitApplicationSettingsUpdate({ [field]: checked })}
            >
              {t(text)}
              {unavailable ? (
                <small className="settings-small-print">{t("settings.application.update.unavailable")}</small>
              ) : null}
            </Checkbox>
          );
        })}
      </SpaceBetween>
    </Panel>
  );
}

export function LanguageSettings({ record }: { record: RecordSettingsUpdated }) {
  const { t, i18n } = useTranslation();
  const { applicationSettings, setApplicationSettings, submitApplicationSettingsUpdate } = useApplicationSettings(
    "LanguageSettings",
    record,
  );
  const options: SelectOption[] = [
    { value: "default", label: t("settings.language.systemDefault") },
    ...LANGUAGE_CHOICES.map(([value, label]) => ({ value, label })),
  ];
  const headingId = useId();
  const confirm = () => {
    const preferredLocale = applicationSettings.preferredLocale;
    if (preferredLocale !== i18n.language) void submitApplicationSettingsUpdate({ preferredLocale });
  };
  return (
    // The panel's heading names the choice; a field label would only repeat it.
    <Panel header={t("settings.language.header", "Language settings")} headingId={headingId}>
      <SpaceBetween size="m">
        <Select
          ariaLabelledby={headingId}
          options={options}
          selected={applicationSettings.preferredLocale}
          onChange={(preferredLocale) => setApplicationSettings({ ...applicationSettings, preferredLocale })}
        />
        <div>
          <Button variant="primary" onClick={confirm}>
            {t("settings.language.confirm")}
          </Button>
        </div>
      </SpaceBetween>
    </Panel>
  );
}

interface ProfileTabState {
  options: SelectOption[];
  noRegion: Set<string>;
  selected: SelectOption | null;
  autoLogin: boolean;
  isDefault: boolean;
  config: AggregateConfig | null;
}

const runtimeOf = (config: AggregateConfig | null) =>
  (config?.runtime ?? {}) as { defaultKeldraneProfile?: string | null; autologinProfileName?: string | null };

// The switches of a chosen profile, from the tab's copy of the configuration.
function choose(state: ProfileTabState, option: SelectOption | null): ProfileTabState {
  const runtime = runtimeOf(state.config);
  return {
    ...state,
    selected: option,
    isDefault: option !== null && option.label === runtime.defaultKeldraneProfile,
    autoLogin: option !== null && option.label === runtime.autologinProfileName,
  };
}

export function ProfileSettingsTab({ record }: { record: RecordSettingsUpdated }) {
  const { t } = useTranslation();
  const { showSettings } = useSettings();
  const getConfiguration = useConfiguration();
  const [state, setState] = useState<ProfileTabState>({
    options: [],
    noRegion: new Set(),
    selected: null,
    autoLogin: false,
    isDefault: false,
    config: null,
  });
  const [confirmDelete, setConfirmDelete] = useState(false);

  useEffect(() => {
    if (!showSettings) return;
    let current = true;
    getConfiguration().then(
      ({ aggConfig, profiles }) => {
        if (!current) return;
        const disk = (aggConfig.disk ?? {}) as { mostRecentProfile?: string | null; autoLoginToRecentProfile?: boolean };
        const options = profiles.map((option) => ({ ...option, disabled: false }));
        const recent = options.find((option) => option.label === disk.mostRecentProfile);
        const selected = recent ?? options[0] ?? null;
        setState({
          options,
          noRegion: new Set(profiles.filter((option) => option.disabled).map((option) => option.label)),
          selected,
          config: aggConfig,
          autoLogin: recent ? Boolean(disk.autoLoginToRecentProfile) : false,
          isDefault: selected !== null && selected.label === runtimeOf(aggConfig).defaultKeldraneProfile,
        });
      },
      (error) => console_logger.error("ProfileSettings", "initializeProfiles", "Failed to initialize profiles, ", error),
    );
    return () => {
      current = false;
    };
  }, [showSettings, getConfiguration]);

  const selected = state.selected;
  const withRuntime = (config: AggregateConfig | null, field: string, value: string | null) =>
    config ? { ...config, runtime: { ...config.runtime, [field]: value } } : config;

  // Both switches are saved together; the one changed takes its new state once the backend has it.
  const saveSwitch = async (which: "isDefault" | "autoLogin", checked: boolean) => {
    if (!selected) return;
    const autoLogin = which === "autoLogin" ? checked : state.autoLogin;
    const isDefault = which === "isDefault" ? checked : state.isDefault;
    const field = which === "isDefault" ? "defaultKeldraneProfile" : "autologinProfileName";
    try {
      await commandClient.updateQESKProfileSettings(selected.label, autoLogin, isDefault);
      setState((s) => ({ ...s, [which]: checked, config: withRuntime(s.config, field, checked ? selected.label : null) }));
      record({ updateStatus: "success" });
    } catch {
      record({ updateStatus: "failed" });
    }
  };
  const deleteProfile = async () => {
    setConfirmDelete(false);
    if (!selected) return;
    try {
      await commandClient.deleteQESKProfile(selected.label);
      setState((s) => {
        const options = s.options.filter((option) => option.label !== selected.label);
        return choose({ ...s, options }, options[0] ?? null);
      });
      record({ updateStatus: "success" });
    } catch {
      record({ updateStatus: "failed" });
    }
  };

  const noRegion = selected !== null && state.noRegion.has(selected.label);
  return (
    <Panel header={t("settings.profiles.header")} description={t("settings.profiles.description")}>
      {state.options.length === 0 || !selected ? (
        <p className="settings-empty">{t("profiles.no-profiles")}</p>
      ) : (
        <form className="settings-profile-form" onSubmit={(event) => event.preventDefault()}>
          <SpaceBetween size="m">
            <FormField label={t("profiles.header")}>
              {(id) => (
                <Select
                  id={id}
                  options={state.options.map((option) => ({ ...option, value: option.label }))}
                  selected={selected.label}
                  onChange={(label) => setState((s) => choose(s, s.options.find((o) => o.label === label) ?? null))}
                />
              )}
            </FormField>
            {selected.value !== LOCAL_PROFILE ? (
              <FormField label={t("settings.profiles.studio-url")}>
                {(id) => (
                  <output id={id} className="settings-url">
                    {selected.value}
                  </output>
                )}
              </FormField>
            ) : null}
            <FormField label={t("settings.profiles.keldrane.label")}>
              {() => (
                <Checkbox checked={state.isDefault} onChange={(checked) => void saveSwitch("isDefault", checked)}>
                  {t("settings.profiles.keldrane.description")}
                  <small className="settings-small-print">{t("settings.profiles.keldrane.long-description")}</small>
                </Checkbox>
              )}
            </FormField>
            <FormField
              label={t("settings.profiles.autologin.label")}
              description={noRegion ? t("profiles.attributes.local-profile-no-region") : undefined}
            >
              {() => (
                <Checkbox
                  checked={state.autoLogin}
                  disabled={noRegion && !state.autoLogin}
                  onChange={(checked) => void saveSwitch("autoLogin", checked)}
                >
                  {t("settings.profiles.autologin.description")}
                </Checkbox>
              )}
            </FormField>
            <div className="settings-form-actions">
              <Button className="delete-button" onClick={() => setConfirmDelete(true)}>
                {t("buttons.delete-profile")}
              </Button>
            </div>
          </SpaceBetween>
        </form>
      )}
      <Modal
        visible={confirmDelete}
        className="settings-delete-modal"
        closeAriaLabel={t("buttons.cancel")}
        onDismiss={() => setConfirmDelete(false)}
        header={t("settings.profiles.delete-dialog.header")}
        footer={
          <>
            <Button className="delete-button" onClick={() => void deleteProfile()}>
              {t("buttons.delete")}
            </Button>
            <Button variant="primary" onClick={() => setConfirmDelete(false)}>
              {t("buttons.cancel")}
            </Button>
          </>
        }
      >
        {t("settings.profiles.delete-dialog.description")}
      </Modal>
    </Panel>
  );
}

// Line drawings of the tab icons; the screen and the globe in light grey, the profile in the
// tab's text colour.
function TabIcon({ stroke = "currentColor", children }: { stroke?: string; children: ReactNode }) {
  return (
    <svg width="22" height="22" viewBox="0 0 24 24" fill="none" stroke={stroke} strokeWidth="1.8" strokeLinecap="round">
      {children}
    </svg>
  );
}

const ScreenIcon = () => (
  <TabIcon stroke="#D1D5DB">
    <rect x="3" y="4" width="18" height="12" rx="2" />
    <path d="M9 20h6M12 16v4" />
  </TabIcon>
);

const UserProfileIcon = () => (
  <TabIcon>
    <circle cx="12" cy="8" r="4" />
    <path d="M4 21c1.5-4 4.5-6 8-6s6.5 2 8 6" />
  </TabIcon>
);

const GlobeIcon = () => (
  <TabIcon stroke="#D1D5DB">
    <circle cx="12" cy="12" r="9" />
    <path d="M3 12h18M12 3c2.5 2.5 3.8 5.5 3.8 9s-1.3 6.5-3.8 9c-2.5-2.5-3.8-5.5-3.8-9S9.5 5.5 12 3Z" />
  </TabIcon>
);
