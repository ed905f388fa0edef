// The game builds card: every build the launcher knows with the state of its game cache and its
// offline cache, live from the launcher's cache jobs, and the actions on builds and caches.
import { useLayoutEffect, useState } from "preact/hooks";
import { errorText, formatBytes, Icon, IconButton, invoke, listen, markdownText, Spinner, useLatest, useLatestState, type CacheProgress, type Version } from "../../shared";
import { useSettings } from "../context";
import { AddBuildDialog, RemoveBuildDialog } from "./BuildDialogs";
import {
  applyProgress,
  BUILTIN_BUILDS,
  buildLabel,
  buildName,
  cacheButtons,
  doneLabel,
  downloadStarted,
  emptied,
  hasItems,
  itemColour,
  itemsOf,
  itemTitle,
  missingList,
  offlineTotal,
  recordOf,
  startValidation,
  type CacheKind,
  type VersionCacheData,
} from "./model";

const bytes = (n: number | null | undefined) => formatBytes(n ?? undefined) ?? "?.??";

function StackedBar({ record, cache, max, withMissing, title }: { record: VersionCacheData; cache: CacheKind; max: number; withMissing: boolean; title?: string }) {
  const items = Object.entries(itemsOf(record, cache)).filter(([, item]) => withMissing || !item.missing);
  return (
    <div class="progress-stacked tvs-build-bar" title={title} data-cache={cache}>
      {items.map(([path, item]) => {
        const colour = itemColour(record, item, cache);
        return (
          <div class="progress contrast-border-hover" role="progressbar" key={path} title={itemTitle(path, item)} data-colour={colour} aria-valuenow={item.item_size} aria-valuemin={0} aria-valuemax={max} style={{ width: `${(item.item_size / max) * 100}%` }}>
            <div class={`progress-bar bg-${colour}`} />
          </div>
        );
      })}
    </div>
  );
}

export interface BuildsTableProps {
  versions?: Version[];
  versionDataList: VersionCacheData[];
  clearGameCache: (uuid: string) => void;
  downloadOfflineCache: (uuid: string) => void;
  repairOfflineCache: (uuid: string) => void;
  deleteOfflineCache: (uuid: string) => void;
  validateVersion: (version: Version) => void;
  removeVersion: (uuid: string) => void;
}

function BuildRow({ version: v, record: r, ...on }: { version: Version; record: VersionCacheData } & Omit<BuildsTableProps, "versions" | "versionDataList">) {
  const b = cacheButtons(v, r);
  const builtin = BUILTIN_BUILDS.has(v.uuid);
  const open = (offline: boolean) => void invoke("open_folder_for_version", { uuid: v.uuid, offline }).catch(() => undefined);
  return (
    <tr data-build={v.uuid}>
      <td class="tvs-build-version">
        <h6 class="tvs-build-name" title={v.name || v.uuid}>
          {v.name || v.uuid}
          {v.description && (
            <>
              {" "}
              <span title={v.description} class="tvs-build-info">
                <Icon name="circle-info" />
              </span>
            </>
          )}
        </h6>
        {v.name && <small class="text-muted tvs-build-uuid">{v.uuid}</small>}
      </td>
      <td class="tvs-build-cache text-center" data-cache="game">
        <div class="tvs-build-bytes" dir="ltr">
          {doneLabel(r, "game", formatBytes)} / {bytes(v.total_uncompressed_size)}
        </div>
        <StackedBar record={r} cache="game" max={v.total_uncompressed_size || 1} withMissing={false} title={missingList(r.gameItems)} />
        <div class="tvs-build-buttons">
          <IconButton icon="folder" tooltip="Open game cache folder" enabled={b.openGame} onClick={() => open(false)} className="tvs-open-game" />
          <IconButton icon="trash" variant="danger" tooltip="Clear game cache" enabled={b.clearGame} loading={b.gameBusy} onClick={() => on.clearGameCache(v.uuid)} className="tvs-clear-game" />
        </div>
      </td>
      <td class="tvs-build-cache text-center" data-cache="offline">
        <div class="tvs-build-bytes" dir="ltr">
          {doneLabel(r, "offline", formatBytes)} / {bytes(offlineTotal(v))}
        </div>
        <StackedBar record={r} cache="offline" max={v.total_compressed_size || 1} withMissing />
        <div class="tvs-build-buttons">
          <IconButton icon="folder" tooltip="Open offline cache folder" enabled={b.openOffline} onClick={() => open(true)} className="tvs-open-offline" />
          <IconButton icon="download" variant="success" tooltip="Download offline cache" enabled={b.download} loading={b.offlineBusy} onClick={() => on.downloadOfflineCache(v.uuid)} className="tvs-download-offline" />
          <IconButton icon="screwdriver-wrench" variant="warning" tooltip="Repair offline cache" enabled={b.repair} loading={b.offlineBusy} onClick={() => on.repairOfflineCache(v.uuid)} className="tvs-repair-offline" />
          <IconButton icon="trash" variant="danger" tooltip="Delete offline cache" enabled={b.deleteOffline} loading={b.offlineBusy} onClick={() => on.deleteOfflineCache(v.uuid)} className="tvs-delete-offline" />
        </div>
      </td>
      <td class="tvs-build-actions">
        <IconButton icon="clipboard-check" variant="warning" tooltip="Validate build" loading={r.validating} onClick={() => on.validateVersion(v)} className="tvs-validate-build" />
        <IconButton
          icon="x"
          variant="danger"
          tooltip={builtin ? "Cannot remove default build" : "Remove build"}
          enabled={!builtin}
          loading={b.removeBusy}
          onClick={() => on.removeVersion(v.uuid)}
          className="tvs-remove-build"
        />
      </td>
    </tr>
  );
}

export function BuildsTable({ versions, versionDataList, ...actions }: BuildsTableProps) {
  const across = (content: preact.ComponentChildren) => (
    <tr>
      <td colSpan={4} class="text-center">
        {content}
      </td>
    </tr>
  );
  return (
    <div class="table-responsive tvs-builds-box">
      <table class="table table-striped table-hover mb-0" id="builds-table">
        <thead>
          <tr>
            <th>Version</th>
            <th class="text-center">Game Cache</th>
            <th class="text-center">Offline Cache</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {versions === undefined
            ? across(<Spinner />)
            : versions.length === 0
              ? across("No builds available")
              : versions.filter((v) => !v.hidden).map((v) => <BuildRow key={v.uuid} version={v} record={recordOf(versionDataList, v.uuid)} {...actions} />)}
        </tbody>
      </table>
    </div>
  );
}

export function BuildsPanel() {
  const ctx = useSettings();
  const [versions, setVersions] = useState<Version[]>();
  // Events and answers arrive between renders; every change goes through the latest list.
  const [data, setData, dataRef] = useLatestState<VersionCacheData[]>([]);
  const [adding, setAdding] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [removeTarget, setRemoveTarget] = useState("");
  const versionsRef = useLatest(versions);
  const update = (change: (list: VersionCacheData[]) => VersionCacheData[]) => setData(change(dataRef.current));

  const loadVersions = () =>
    invoke("get_versions").then(
      (answer) => setVersions(answer.versions),
      () => undefined,
    );

  // From the moment the page is built, whether the card is open or not.
  useLayoutEffect(() => {
    let live = true;
    let stop: (() => void) | undefined;
    listen<CacheProgress>("cache_progress", (p) => update((list) => applyProgress(list, p))).then(
      (unlisten) => (live ? (stop = unlisten) : unlisten()),
      (e) => console.error(`Could not listen to cache progress: ${errorText(e)}`),
    );
    void loadVersions();
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  const nameOf = (uuid: string) => buildName(versionsRef.current?.find((v) => v.uuid === uuid), uuid);
  // For the confirmations, whose messages are Markdown: the name comes from a manifest.
  const labelOf = (uuid: string) => markdownText(buildLabel(versionsRef.current?.find((v) => v.uuid === uuid), uuid));

  const validate = (builds: readonly Version[]) => {
    const { list, started } = startValidation(dataRef.current, builds);
    for (const v of started) {
      console.log(`Validating cache for ${v.name || v.uuid}`);
      void invoke("validate_cache", { uuid: v.uuid, offline: false }).catch(() => undefined);
      void invoke("validate_cache", { uuid: v.uuid, offline: true }).catch(() => undefined);
    }
    update(() => list);
  };

  const clearGame = async (uuid: string, name?: string) => {
    const suffix = name ? ` for ${name}` : "";
    try {
      await invoke("delete_cache", { uuid, offline: false });
      ctx.alertSuccess(`Game cache${suffix} cleared successfully`);
      update((list) => emptied(list, uuid, "game"));
    } catch (e) {
      ctx.alertError(`Failed to clear game cache${suffix}: ${errorText(e)}`);
    }
  };

  const deleteOffline = async (uuid: string, name?: string) => {
    const suffix = name ? ` for ${name}` : "";
    try {
      await invoke("delete_cache", { uuid, offline: true });
      ctx.alertSuccess(`Offline cache${suffix} deleted successfully`);
      update((list) => emptied(list, uuid, "offline"));
    } catch (e) {
      ctx.alertError(`Failed to delete offline cache${suffix}: ${errorText(e)}`);
    }
  };

  const download = async (uuid: string) => {
    try {
      await invoke("download_cache", { uuid, offline: true, repair: false });
      update((list) => downloadStarted(list, uuid));
    } catch (e) {
      ctx.alertError(`Failed to kickoff offline cache download: ${errorText(e)}`);
    }
  };

  const repair = async (uuid: string) => {
    try {
      await invoke("download_cache", { uuid, offline: true, repair: true });
      ctx.alertSuccess("Offline cache repair started");
    } catch (e) {
      ctx.alertError(`Failed to kickoff offline cache repair: ${errorText(e)}`);
    }
  };

  const importBuild = async (uri: string) => {
    try {
      const name = await invoke("import_version", { uri });
      void loadVersions();
      ctx.alertSuccess(`Imported build ${name}`);
      return true;
    } catch (e) {
      ctx.alertError(`Failed to import build: ${errorText(e)}`);
      return false;
    }
  };

  const addManual = async (name: string, assetUrl: string, mainUrl?: string) => {
    try {
      await invoke("add_version_manual", mainUrl ? { name, assetUrl, mainUrl } : { name, assetUrl });
      void loadVersions();
      ctx.alertSuccess(`Added build ${name}`);
    } catch (e) {
      ctx.alertError(`Failed to add build: ${errorText(e)}`);
    }
  };

  const remove = async (uuid: string, deleteCaches: boolean) => {
    const name = nameOf(uuid);
    try {
      await invoke("remove_version", { uuid, deleteCaches });
      void loadVersions();
      setRemoveTarget("");
      setRemoving(false);
      ctx.alertSuccess(`Removed build ${name}`);
    } catch (e) {
      ctx.alertError(`Failed to remove build: ${errorText(e)}`);
    }
  };

  // The bulk actions touch only caches that a finished check has shown to hold files.
  const checkedWithFiles = (c: CacheKind) => dataRef.current.filter((r) => (c === "game" ? r.gameDone : r.offlineDone) && hasItems(itemsOf(r, c)));
  const confirmValidateAll = () =>
    ctx.showConfirmationModal("Are you sure you want to validate all caches? This will spike your CPU and cannot be stopped once started.", "Validate All", "warning", () => validate(versionsRef.current ?? []));
  const confirmDeleteAll = () =>
    ctx.showConfirmationModal("Are you sure you want to delete all offline caches?", "Delete All", "danger", () =>
      Promise.all(checkedWithFiles("offline").map((r) => deleteOffline(r.versionUuid, nameOf(r.versionUuid)))),
    );
  const confirmClearAll = () =>
    ctx.showConfirmationModal("Are you sure you want to clear all game caches?", "Clear All", "danger", () =>
      Promise.all(checkedWithFiles("game").map((r) => clearGame(r.versionUuid, nameOf(r.versionUuid)))),
    );

  return (
    <>
      <div class="tvs-builds-bar" id="game-builds-buttonstack">
        <IconButton icon="plus" iconLeft variant="success" text="Add Build" tooltip="Add a new build from a manifest or asset URL" onClick={() => setAdding(true)} className="tvs-add-build" />
        <div class="tvs-builds-spacer" />
        <IconButton icon="list-check" iconLeft variant="warning" text="Validate All" tooltip="Validate all caches" onClick={confirmValidateAll} className="tvs-validate-all" />
        <IconButton icon="trash" iconLeft variant="danger" text="Delete All Offline" tooltip="Delete all offline caches" onClick={confirmDeleteAll} className="tvs-delete-all-offline" />
        <IconButton icon="trash" iconLeft variant="danger" text="Clear All Game" tooltip="Clear all game caches" onClick={confirmClearAll} className="tvs-clear-all-game" />
      </div>
      <BuildsTable
        versions={versions}
        versionDataList={data}
        clearGameCache={(uuid) => ctx.showConfirmationModal(`Are you sure you want to clear the game cache for ${labelOf(uuid)}?`, "Clear", "danger", () => clearGame(uuid))}
        deleteOfflineCache={(uuid) => ctx.showConfirmationModal(`Are you sure you want to delete the offline cache for ${labelOf(uuid)}?`, "Delete", "danger", () => deleteOffline(uuid))}
        downloadOfflineCache={(uuid) => void download(uuid)}
        repairOfflineCache={(uuid) => void repair(uuid)}
        validateVersion={(v) => validate([v])}
        removeVersion={(uuid) => {
          setRemoveTarget(uuid);
          setRemoving(true);
        }}
      />
      <AddBuildDialog show={adding} setShow={setAdding} onImport={importBuild} onManualAdd={(name, asset, main) => void addManual(name, asset, main)} />
      <RemoveBuildDialog show={removing} setShow={setRemoving} version={versions?.find((v) => v.uuid === removeTarget) ?? (removeTarget ? { uuid: removeTarget } : undefined)} onConfirm={(deleteCaches) => void remove(removeTarget, deleteCaches)} />
    </>
  );
}
