import { languages, t, type LauncherSettings } from "../shared";
import { ChoiceRow, SectionHeader, SelectBox, SettingRow, SettingsButton, SettingsCard, ToggleRow } from "./kit";

export type Update<T> = (edit: (previous: T) => T) => void;

// The edit of one field of a pending record, as a control's change handler.
export function fieldSetter<T extends object>(update: Update<T>) {
  return <K extends keyof T>(key: K) => (value: T[K]) => update((p) => ({ ...p, [key]: value }));
}

// The language drop-down: the ready languages (all of them in debug mode) and the saved one.
export function languageOptions(saved: string | undefined, debug: boolean): { key: string; label: string }[] {
  return languages
    .filter((l) => l.ready || debug || l.key === saved)
    .map((l) => ({ key: l.key, label: l.key === "en" ? `${l.label} ${t("settings2.defaultSuffix")}` : l.label }));
}

export interface LauncherPageProps {
  saved: LauncherSettings;
  pending: LauncherSettings;
  update: Update<LauncherSettings>;
  debug: boolean;
  working: boolean;
  onReset: () => void;
}

export function LauncherPage({ saved, pending, update, debug, working, onReset }: LauncherPageProps) {
  const set = fieldSetter(update);
  const options = languageOptions(saved.language, debug);
  const language = options.some((o) => o.key === pending.language) ? pending.language : "en";
  return (
    <>
      <SectionHeader
        id="tvs-heading-launcher"
        title={t("settings2.launcher")}
        subtitle={t("settings2.launcherSub")}
        actions={
          <SettingsButton variant="ghost-danger" size="sm" icon="rotate-left" title={t("settings2.resetLauncherHint")} disabled={working} onClick={onReset}>
            {t("settings2.resetSection")}
          </SettingsButton>
        }
      />
      <SettingsCard id="general" title={t("settings2.cardGeneral")} icon="sliders">
        <SettingRow id="language" label={t("settings.language")} description={t("settings2.languageDesc")} htmlFor="tvs-language" modified={pending.language !== saved.language}>
          <SelectBox id="language" options={options} value={language} onChange={set("language")} />
        </SettingRow>
        <ChoiceRow
          id="launch_behavior"
          label={t("settings2.launchBehavior")}
          description={t("settings2.launchBehaviorDesc")}
          defaultKey="hide"
          options={[
            { key: "hide", label: t("settings2.behaviorHide") },
            { key: "quit", label: t("settings2.behaviorQuit") },
            { key: "stay_open", label: t("settings2.behaviorStayOpen") },
          ]}
          details={{ hide: t("settings2.behaviorHideDetail"), quit: t("settings2.behaviorQuitDetail"), stay_open: t("settings2.behaviorStayOpenDetail") }}
          value={pending.launch_behavior}
          oldValue={saved.launch_behavior}
          onChange={set("launch_behavior")}
        />
      </SettingsCard>
      <SettingsCard id="updates" title={t("settings2.cardUpdates")} icon="cloud-arrow-down">
        <ToggleRow id="check_for_updates" label={t("settings2.checkUpdates")} description={t("settings2.checkUpdatesDesc")} value={pending.check_for_updates} oldValue={saved.check_for_updates} onChange={set("check_for_updates")} />
        <ToggleRow id="discord_integration" label={t("settings2.discord")} description={t("settings2.discordDesc")} value={pending.discord_integration} oldValue={saved.discord_integration} onChange={set("discord_integration")} />
      </SettingsCard>
    </>
  );
}
