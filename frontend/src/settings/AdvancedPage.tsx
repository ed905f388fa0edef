import { useLayoutEffect, useState } from "preact/hooks";
import { errorText, invoke, openFileDialog, t, type GameSettings, type LauncherSettings, type LaunchProfile, type LaunchProfiles } from "../shared";
import { useSettings } from "./context";
import { ChoiceRow, Note, SectionHeader, SelectBox, SettingRow, SettingsButton, SettingsCard, TextField, ToggleRow } from "./kit";
import { BuildsPanel } from "./builds/BuildsPanel";
import { LaunchProfileDialog } from "./LaunchProfileDialog";
import { fieldSetter, type Update } from "./LauncherPage";

export interface PathRowProps {
  id: string;
  name: string;
  description: string;
  oldValue: string | undefined;
  value: string | undefined;
  placeholder?: string;
  directory: boolean;
  extensions?: string[];
  validator?: (text: string) => boolean;
  onChange: (value: string) => void;
}

export function PathRow({ id, name, description, oldValue, value, placeholder, directory, extensions, validator, onChange }: PathRowProps) {
  const [text, setText] = useState(value ?? "");
  useLayoutEffect(() => setText(value ?? ""), [value, oldValue]);
  const take = (next: string) => {
    setText(next);
    if (!validator || validator(next)) onChange(next);
  };
  const browse = async () => {
    const filters = directory ? [] : [{ name: "File", extensions: extensions?.length ? extensions : ["*"] }];
    const picked = await openFileDialog({ multiple: false, directory, filters }).catch(() => null);
    if (typeof picked === "string") take(picked);
  };
  return (
    <SettingRow id={id} label={name} description={description} modified={(oldValue ?? "") !== (value ?? "")} htmlFor={`tvs-${id}`} stacked>
      <div class="tvs-path">
        <TextField id={`tvs-${id}`} class="tvs-input-path" dir="ltr" spellcheck={false} placeholder={placeholder} value={text} invalid={validator ? !validator(text) : false} onInput={(e) => take((e.currentTarget as HTMLInputElement).value)} />
        <SettingsButton icon="folder-open" onClick={browse}>
          {t("settings2.browse")}
        </SettingsButton>
      </div>
    </SettingRow>
  );
}

export interface LaunchProfileRowProps {
  currentProfiles: LaunchProfiles;
  currentSettings: GameSettings;
  settings: GameSettings;
  setSettings: (game: GameSettings | ((previous: GameSettings) => GameSettings)) => void;
  updateSettings: (game: GameSettings) => Promise<void>;
  setWorking: (working: boolean) => void;
}

export function LaunchProfileRow({ currentProfiles, currentSettings, settings, setSettings, updateSettings, setWorking }: LaunchProfileRowProps) {
  const ctx = useSettings();
  const [profiles, setProfiles] = useState<LaunchProfile[]>(currentProfiles.profiles);
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState(false);
  useLayoutEffect(() => setProfiles(currentProfiles.profiles), [currentProfiles]);

  const selected = profiles.find((p) => p.uuid === settings.launch_profile);
  const shown = selected ? selected.uuid : currentProfiles.default_profile ?? "";
  const options = profiles.map((p) => ({
    key: p.uuid,
    label: p.name + (p.preset ? ` ${t("settings2.preset")}` : "") + (p.uuid === currentProfiles.default_profile ? ` ${t("settings2.defaultSuffix")}` : ""),
  }));

  const save = async (name: string, command: string, uuid?: string) => {
    setWorking(true);
    try {
      if (uuid) {
        const profile: LaunchProfile = { uuid, name, command, preset: false };
        try {
          await invoke("update_launch_profile", { profile });
          setProfiles((list) => list.map((p) => (p.uuid === uuid ? profile : p)));
        } catch (e) {
          ctx.alertError(`Failed to update launch profile: (${errorText(e)})`);
        }
      } else {
        try {
          const newUuid = await invoke("add_launch_profile", { name, command });
          setProfiles((list) => [...list, { uuid: newUuid, name, command, preset: false }]);
          setSettings((game) => ({ ...game, launch_profile: newUuid }));
        } catch {
          // a failed add leaves the list as it was
        }
      }
    } finally {
      setWorking(false);
    }
  };

  const remove = () => {
    if (!selected) return;
    const doomed = selected;
    ctx.showConfirmationModal(`Are you sure you want to delete the launch profile "${doomed.name}"?`, "Delete Launch Profile", "danger", async () => {
      try {
        await invoke("delete_launch_profile", { uuid: doomed.uuid });
      } catch {
        return;
      }
      const rest = profiles.filter((p) => p.uuid !== doomed.uuid);
      setProfiles(rest);
      if (rest.length) {
        const game = { ...settings, launch_profile: rest[0].uuid };
        setSettings(game);
        await updateSettings(game);
      }
    });
  };

  return (
    <SettingRow id="launch_profile" label={t("settings2.launchProfile")} description={t("settings2.launchProfileDesc")} htmlFor="tvs-launch_profile" modified={settings.launch_profile !== currentSettings.launch_profile}>
      <div class="tvs-profile">
        <SelectBox id="launch_profile" options={options} value={shown} onChange={(uuid) => setSettings({ ...settings, launch_profile: uuid })} />
        <SettingsButton icon="plus" ariaLabel={t("settings2.addProfile")} onClick={() => setAdding(true)} id="tvs-profile-add" />
        <SettingsButton icon="pen" ariaLabel={t("settings2.editProfile")} disabled={!selected} onClick={() => setEditing(true)} id="tvs-profile-edit" />
        <SettingsButton icon="trash" variant="ghost-danger" ariaLabel={t("settings2.deleteProfile")} disabled={!selected || selected.preset} onClick={remove} id="tvs-profile-delete" />
      </div>
      <LaunchProfileDialog isAdd show={adding} setShow={setAdding} saveProfile={save} />
      <LaunchProfileDialog isAdd={false} profile={selected} show={editing} setShow={setEditing} saveProfile={save} />
    </SettingRow>
  );
}

export interface AdvancedPageProps {
  savedLauncher: LauncherSettings;
  pendingLauncher: LauncherSettings;
  updateLauncher: Update<LauncherSettings>;
  savedGame: GameSettings;
  pendingGame: GameSettings;
  updateGame: Update<GameSettings>;
  setGame: (game: GameSettings | ((previous: GameSettings) => GameSettings)) => void;
  applyGame: (game: GameSettings) => Promise<void>;
  profiles: LaunchProfiles;
  debug: boolean;
  working: boolean;
  setWorking: (working: boolean) => void;
  onResetGame: () => void;
  onResetLauncher: () => void;
}

const json = (value: unknown) => JSON.stringify(value, null, 4);

export function AdvancedPage(props: AdvancedPageProps) {
  const { savedLauncher: savedL, pendingLauncher: pendingL, updateLauncher, savedGame, pendingGame, updateGame, working } = props;
  const [buildsOpen, setBuildsOpen] = useState(false);
  const setL = fieldSetter(updateLauncher);
  const setG = fieldSetter(updateGame);
  const updatesOff = pendingL.check_for_updates !== true;
  const toggles = [
    ["proxy_asset_downloads", "settings2.proxyDownloads", "settings2.proxyDownloadsDesc"],
    ["use_offline_caches", "settings2.useOfflineCaches", "settings2.useOfflineCachesDesc"],
    ["verify_offline_caches", "settings2.verifyOfflineCaches", "settings2.verifyOfflineCachesDesc"],
    ["delete_old_game_caches", "settings2.deleteOldCaches", "settings2.deleteOldCachesDesc"],
  ] as const;
  return (
    <>
      <SectionHeader id="tvs-heading-advanced" title={t("settings2.advanced")} subtitle={t("settings2.advancedSub")} />
      <SettingsCard id="channel" title={t("settings2.cardUpdateChannel")} icon="code-branch">
        <ChoiceRow
          id="release_channel"
          label={t("settings2.releaseChannel")}
          description={t("settings2.releaseChannelDesc")}
          defaultKey="release"
          options={[
            { key: "release", label: t("settings2.channelRelease") },
            { key: "prerelease", label: t("settings2.channelPrerelease") },
          ]}
          value={pendingL.release_channel}
          oldValue={savedL.release_channel}
          disabled={updatesOff}
          extra={updatesOff ? <Note>{t("settings2.releaseChannelOff")}</Note> : pendingL.release_channel === "prerelease" ? <Note variant="warning">{t("settings2.prereleaseWarning")}</Note> : undefined}
          onChange={setL("release_channel")}
        />
      </SettingsCard>
      <SettingsCard id="game_launch" title={t("settings2.cardGameLaunch")} icon="terminal">
        <LaunchProfileRow currentProfiles={props.profiles} currentSettings={savedGame} settings={pendingGame} setSettings={props.setGame} updateSettings={props.applyGame} setWorking={props.setWorking} />
        <ChoiceRow
          id="web_player_architecture"
          label={t("settings2.webPlayer")}
          description={t("settings2.webPlayerDesc")}
          defaultKey="x64"
          options={[
            { key: "x64", label: t("settings2.arch64"), tag: t("settings2.tagExperimental") },
            { key: "x86", label: t("settings2.arch32"), tag: t("settings2.tagOriginal") },
          ]}
          details={{ x64: t("settings2.arch64Detail"), x86: t("settings2.arch32Detail") }}
          value={pendingGame.web_player_architecture}
          oldValue={savedGame.web_player_architecture}
          onChange={setG("web_player_architecture")}
        />
      </SettingsCard>
      <SettingsCard id="caches" title={t("settings2.cardCaches")} icon="hard-drive">
        <PathRow id="game_cache_path" name={t("settings2.gameCachePath")} description={t("settings2.gameCachePathDesc")} oldValue={savedL.game_cache_path} value={pendingL.game_cache_path} directory onChange={setL("game_cache_path")} />
        <PathRow id="offline_cache_path" name={t("settings2.offlineCachePath")} description={t("settings2.offlineCachePathDesc")} oldValue={savedL.offline_cache_path} value={pendingL.offline_cache_path} directory onChange={setL("offline_cache_path")} />
        {toggles.map(([key, label, desc]) => (
          <ToggleRow key={key} id={key} label={t(label)} description={t(desc)} value={pendingL[key]} oldValue={savedL[key]} onChange={setL(key)} />
        ))}
      </SettingsCard>
      <SettingsCard id="extras" title={t("settings2.cardExtras")} icon="egg">
        <ToggleRow id="enable_easter_eggs" label={t("settings2.easterEggs")} description={t("settings2.easterEggsDesc")} value={pendingL.enable_easter_eggs} oldValue={savedL.enable_easter_eggs} onChange={setL("enable_easter_eggs")} />
      </SettingsCard>
      <SettingsCard
        id="builds"
        title={t("settings2.cardBuilds")}
        icon="box-archive"
        actions={
          <SettingsButton variant="ghost" size="sm" icon={buildsOpen ? "chevron-up" : "chevron-down"} ariaExpanded={buildsOpen} ariaControls="tvs-game-builds" onClick={() => setBuildsOpen((o) => !o)} id="tvs-builds-toggle">
            {buildsOpen ? t("settings2.hideBuilds") : t("settings2.showBuilds")}
          </SettingsButton>
        }
      >
        <p class="tvs-card-intro">{t("settings2.buildsDesc")}</p>
        <div class="tvs-builds" id="tvs-game-builds" hidden={!buildsOpen}>
          <BuildsPanel />
        </div>
      </SettingsCard>
      <SettingsCard id="reset" title={t("settings2.cardReset")} icon="rotate-left">
        <SettingRow id="reset_game" label={t("settings2.resetGame")} description={t("settings2.resetGameDesc")}>
          <SettingsButton variant="danger" icon="rotate-left" disabled={working} onClick={props.onResetGame} id="tvs-reset-game">
            {t("settings2.reset")}
          </SettingsButton>
        </SettingRow>
        <SettingRow id="reset_launcher" label={t("settings2.resetLauncher")} description={t("settings2.resetLauncherDesc")}>
          <SettingsButton variant="danger" icon="rotate-left" disabled={working} onClick={props.onResetLauncher} id="tvs-reset-launcher">
            {t("settings2.reset")}
          </SettingsButton>
        </SettingRow>
      </SettingsCard>
      {props.debug && (
        <SettingsCard id="debug" title={t("settings2.cardDebug")} icon="bug">
          <div class="tvs-debug">
            {(
              [
                [`launcher (${t("settings2.debugSaved")})`, savedL],
                [`launcher (${t("settings2.debugPending")})`, pendingL],
                [`game (${t("settings2.debugSaved")})`, savedGame],
                [`game (${t("settings2.debugPending")})`, pendingGame],
              ] as const
            ).map(([label, record]) => (
              <label class="tvs-debug-item" key={label}>
                <span>{label}</span>
                <textarea readOnly rows={6} dir="ltr" value={json(record)} />
              </label>
            ))}
          </div>
        </SettingsCard>
      )}
    </>
  );
}
