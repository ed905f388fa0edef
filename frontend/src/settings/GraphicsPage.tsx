import { useLayoutEffect, useState } from "preact/hooks";
import { errorText, getPlatform, Icon, invoke, t, type FpsFix, type GameSettings, type ReShadeStatus, type WindowSize } from "../shared";
import { useSettings } from "./context";
import { ChoiceRow, Note, SectionHeader, SegmentedControl, SettingRow, SettingsButton, SettingsCard, TextField, ToggleRow, ToggleSwitch } from "./kit";
import { fieldSetter, type Update } from "./LauncherPage";
import { followValue, fpsLimit, fpsMode, fpsModified, parseFrameLimit, parseWindowSide, type FpsMode } from "./model";

const inputText = (e: Event) => (e.currentTarget as HTMLInputElement).value;

// `epoch` changes when the page replaces its pending records (Apply, Discard): the texts then
// follow the value again even where the value stayed the same, so no unsaved text stays shown.
export function WindowSizeRow({ id, name, description, value, modified, epoch = 0, onChange }: { id: string; name: string; description: string; value: WindowSize | undefined; modified: boolean; epoch?: number; onChange: (size: WindowSize | undefined) => void }) {
  const [texts, setTexts] = useState<[string, string]>(() => (value ? [String(value.width), String(value.height)] : ["", ""]));
  // Layout effects follow the pending value within the same commit, before the next key press.
  useLayoutEffect(() => {
    setTexts(([w, h]) => (value ? [followValue(w, value.width, (s) => parseWindowSide(s, 1280)), followValue(h, value.height, (s) => parseWindowSide(s, 720))] : ["", ""]));
  }, [value?.width, value?.height, epoch]);
  const edit = (next: [string, string]) => {
    setTexts(next);
    if (next[0] === "" && next[1] === "") return onChange(undefined);
    const width = parseWindowSide(next[0], 1280), height = parseWindowSide(next[1], 720);
    if (width !== undefined && height !== undefined) onChange({ width, height });
  };
  const [w, h] = texts;
  return (
    <SettingRow id={id} label={name} description={description} modified={modified} htmlFor={`tvs-${id}`}>
      <div class="tvs-size">
        <TextField id={`tvs-${id}`} class="tvs-input-num" inputMode="numeric" placeholder="1280" aria-label={t("settings2.width")} value={w} invalid={parseWindowSide(w, 1280) === undefined} onInput={(e) => edit([inputText(e), h])} />
        <span class="tvs-size-x" aria-hidden="true">
          ×
        </span>
        <TextField id={`tvs-${id}-height`} class="tvs-input-num" inputMode="numeric" placeholder="720" aria-label={t("settings2.height")} value={h} invalid={parseWindowSide(h, 720) === undefined} onInput={(e) => edit([w, inputText(e)])} />
        <SettingsButton variant="ghost" icon="xmark" ariaLabel={t("settings2.clearSize")} disabled={w === "" && h === ""} onClick={() => edit(["", ""])} />
      </div>
    </SettingRow>
  );
}

export function FpsFixRow({ id, name, description, value, oldValue, epoch = 0, onChange }: { id: string; name: string; description: string; value: FpsFix; oldValue: FpsFix; epoch?: number; onChange: (value: FpsFix) => void }) {
  const [mode, setMode] = useState<FpsMode>(() => fpsMode(value));
  const [text, setText] = useState(() => String(fpsLimit(value) ?? ""));
  const [platform, setPlatform] = useState("windows");
  useLayoutEffect(() => {
    let live = true;
    getPlatform().then((p) => live && setPlatform(p), () => undefined);
    return () => { live = false; };
  }, []);
  useLayoutEffect(() => {
    const next = fpsMode(value);
    setMode(next);
    const limit = fpsLimit(value);
    if (next === "on_with_limiter" && limit !== undefined) setText((old) => followValue(old, limit, parseFrameLimit));
    else if (epoch) setText((old) => (parseFrameLimit(old) === undefined ? "" : old));
  }, [fpsMode(value), fpsLimit(value), epoch]);
  const report = (m: FpsMode, limitText: string) => {
    if (m !== "on_with_limiter") return onChange(m);
    const limit = parseFrameLimit(limitText);
    if (limit !== undefined) onChange({ on_with_limiter: limit });
  };
  const invalid = parseFrameLimit(text) === undefined;
  const detail =
    mode === "on_with_limiter" ? (
      <div class="tvs-detail-stack">
        <div class="tvs-inline-field">
          <label for={`tvs-${id}-limit`}>{t("settings2.fpsLimit")}</label>
          <TextField
            id={`tvs-${id}-limit`}
            class="tvs-input-num"
            inputMode="numeric"
            placeholder="60"
            value={text}
            invalid={invalid}
            onInput={(e) => {
              const next = inputText(e);
              setText(next);
              report("on_with_limiter", next);
            }}
          />
          <span class="tvs-unit">FPS</span>
        </div>
        <Note variant="warning">{t("settings2.fpsLimiterDetail")}</Note>
      </div>
    ) : (
      <div class="tvs-detail-stack">
        <Note>{mode === "off" ? t("settings2.fpsOffDetail") : t("settings.fpsHighRefresh")}</Note>
      </div>
    );
  return (
    <SettingRow id={id} label={name} description={description} modified={fpsModified(value, oldValue)} detail={detail}>
      <SegmentedControl
        id={id}
        options={[
          { key: "on", label: t("settings2.fpsOn"), isDefault: true },
          { key: "on_with_limiter", label: t("settings2.fpsLimiter"), tag: platform === "windows" ? undefined : t("settings2.fps64BitOnly") },
          { key: "off", label: t("settings2.fpsOff") },
        ]}
        value={mode}
        onChange={(key) => {
          setMode(key as FpsMode);
          report(key as FpsMode, text);
        }}
      />
    </SettingRow>
  );
}

export function ReShadeRow({ id, value, oldValue, graphicsApi, onChange }: { id: string; value: boolean; oldValue: boolean; graphicsApi: string; onChange: (value: boolean) => void }) {
  const ctx = useSettings();
  const [status, setStatus] = useState<ReShadeStatus | undefined>();
  const [busy, setBusy] = useState(false);
  useLayoutEffect(() => {
    let live = true;
    invoke("get_reshade_status").then(
      (s) => live && setStatus(s),
      (e) => console.error(`get_reshade_status failed: ${errorText(e)}`),
    );
    return () => { live = false; };
  }, []);
  const installed = status?.installed === true;
  const download = async () => {
    setBusy(true);
    ctx.startLoading("install_reshade", t("settings.reshadeDownloading"));
    try {
      setStatus(await invoke("install_reshade"));
      ctx.alertSuccess(t("settings.reshadeDownloaded"));
    } catch (e) {
      ctx.alertError(t("settings.reshadeFailed", { error: errorText(e) }));
    } finally {
      ctx.stopLoading("install_reshade");
      setBusy(false);
    }
  };
  const restore = () =>
    ctx.showConfirmationModal(t("settings.reshadeResetConfirm"), t("settings.reshadeResetPreset"), "warning", async () => {
      try {
        await invoke("reset_reshade_preset");
        ctx.alertSuccess(t("settings.reshadePresetRestored"));
      } catch (e) {
        ctx.alertError(errorText(e));
      }
    });
  const openFolder = () => invoke("open_reshade_folder").catch((e) => ctx.alertError(errorText(e)));
  const detail = (
    <div class="tvs-detail-stack">
      {graphicsApi !== "dx9" && <Note variant="warning">{t("settings.reshadeDx9")}</Note>}
      <p class="tvs-detail-text">{t("settings.reshadeHint", { version: status?.version ?? "" })}</p>
      <div class="tvs-reshade-footer">
        <span class={installed ? "tvs-status-chip tvs-status-chip-ok" : "tvs-status-chip"} role="status">
          <Icon name={installed ? "circle-check" : "cloud-arrow-down"} />
          <span>{installed ? t("settings.reshadeInstalled", { version: status?.version ?? "" }) : t("settings.reshadeNotInstalled")}</span>
        </span>
        <div class="tvs-button-row">
          <SettingsButton size="sm" icon="download" disabled={busy} onClick={download} id="tvs-reshade-download">
            {installed ? t("settings.reshadeRedownload") : t("settings.reshadeDownload")}
          </SettingsButton>
          <SettingsButton size="sm" icon="rotate-left" disabled={busy || !installed} onClick={restore} id="tvs-reshade-restore">
            {t("settings.reshadeResetPreset")}
          </SettingsButton>
          <SettingsButton size="sm" icon="folder-open" disabled={busy} onClick={openFolder} id="tvs-reshade-folder">
            {t("settings.reshadeOpenFolder")}
          </SettingsButton>
        </div>
      </div>
    </div>
  );
  return (
    <SettingRow id={id} label={t("settings.reshade")} description={t("settings2.reshadeDesc")} modified={value !== oldValue} detail={detail}>
      <ToggleSwitch id={id} checked={value === true} onChange={onChange} />
    </SettingRow>
  );
}

export interface GraphicsPageProps {
  saved: GameSettings;
  pending: GameSettings;
  update: Update<GameSettings>;
  working: boolean;
  // Changes each time the page replaces its pending records (see WindowSizeRow).
  epoch?: number;
  onReset: () => void;
}

export function GraphicsPage({ saved, pending, update, working, epoch, onReset }: GraphicsPageProps) {
  const set = fieldSetter(update);
  const setSize = (size: WindowSize | undefined) =>
    update((p) => {
      const { window_size: _dropped, ...rest } = p;
      return size ? { ...rest, window_size: size } : rest;
    });
  const sizeModified = saved.window_size?.width !== pending.window_size?.width || saved.window_size?.height !== pending.window_size?.height;
  const experimental = t("settings2.tagExperimental");
  return (
    <>
      <SectionHeader
        id="tvs-heading-graphics"
        title={t("settings2.graphics")}
        subtitle={t("settings2.graphicsSub")}
        actions={
          <SettingsButton variant="ghost-danger" size="sm" icon="rotate-left" title={t("settings2.resetGameHint")} disabled={working} onClick={onReset}>
            {t("settings2.resetSection")}
          </SettingsButton>
        }
      />
      <SettingsCard id="renderer" title={t("settings2.cardRenderer")} icon="microchip">
        <ChoiceRow
          id="graphics_api"
          label={t("settings.graphicsApi")}
          description={t("settings2.graphicsApiDesc")}
          defaultKey="dx9"
          options={[
            { key: "dx9", label: t("settings2.apiDx9"), tag: t("settings2.tagOriginal") },
            { key: "dx12", label: t("settings2.apiDx12"), tag: experimental },
            { key: "vulkan", label: t("settings2.apiVulkan"), tag: experimental },
          ]}
          details={{ dx9: t("settings2.apiDx9Detail"), dx12: t("settings2.apiDx12Detail"), vulkan: t("settings2.apiVulkanDetail") }}
          value={pending.graphics_api}
          oldValue={saved.graphics_api}
          onChange={set("graphics_api")}
        />
        <ChoiceRow
          id="graphics_quality"
          label={t("settings.graphicsQuality")}
          description={t("settings2.graphicsQualityDesc")}
          defaultKey="high"
          options={[
            { key: "original", label: t("settings2.qualityOriginal") },
            { key: "high", label: t("settings2.qualityHigh") },
            { key: "ultra", label: t("settings2.qualityUltra") },
          ]}
          details={{ original: t("settings2.qualityOriginalDetail"), high: t("settings2.qualityHighDetail"), ultra: t("settings2.qualityUltraDetail") }}
          value={pending.graphics_quality}
          oldValue={saved.graphics_quality}
          onChange={set("graphics_quality")}
        />
      </SettingsCard>
      <SettingsCard id="display" title={t("settings2.cardDisplay")} icon="display">
        <ToggleRow id="native_resolution" label={t("settings.nativeResolution")} description={t("settings2.nativeResolutionDesc")} value={pending.native_resolution} oldValue={saved.native_resolution} onChange={set("native_resolution")} />
        <WindowSizeRow id="window_size" name={t("settings.windowSize")} description={t("settings2.windowSizeDesc")} value={pending.window_size} modified={sizeModified} epoch={epoch} onChange={setSize} />
      </SettingsCard>
      <SettingsCard id="performance" title={t("settings2.cardPerformance")} icon="gauge-high">
        <FpsFixRow id="fps_fix" name={t("settings2.fpsFix")} description={t("settings2.fpsFixDesc")} value={pending.fps_fix} oldValue={saved.fps_fix} epoch={epoch} onChange={set("fps_fix")} />
      </SettingsCard>
      <SettingsCard id="look" title={t("settings2.cardLook")} icon="wand-magic-sparkles" featured>
        <ReShadeRow id="reshade" value={pending.reshade} oldValue={saved.reshade} graphicsApi={pending.graphics_api} onChange={set("reshade")} />
        <ToggleRow
          id="reshade_depth"
          label={t("settings2.reshadeDepth")}
          description={t("settings2.reshadeDepthDesc")}
          value={pending.reshade_depth}
          oldValue={saved.reshade_depth}
          disabled={!(pending.reshade === true && pending.graphics_api === "dx9")}
          onChange={set("reshade_depth")}
        />
      </SettingsCard>
    </>
  );
}
