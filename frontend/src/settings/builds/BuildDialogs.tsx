// The builds card's dialogs: adding a build (from a manifest, or by hand) and removing one.
import { useLayoutEffect, useState } from "preact/hooks";
import { IconButton, Modal, openFileDialog, type Version } from "../../shared";
import { Field, Tabs } from "../forms";
import { isBuildUrl } from "./model";

export interface AddBuildDialogProps {
  show: boolean;
  setShow: (show: boolean) => void;
  // Answers whether the import succeeded; the dialog stays open after a failure.
  onImport: (uri: string) => Promise<boolean>;
  onManualAdd: (name: string, assetUrl: string, mainUrl?: string) => void;
}

export function AddBuildDialog({ show, setShow, onImport, onManualAdd }: AddBuildDialogProps) {
  const [tab, setTab] = useState("import");
  const [path, setPath] = useState("");
  const [name, setName] = useState("");
  const [assetUrl, setAssetUrl] = useState("");
  const [mainUrl, setMainUrl] = useState("");
  const [importing, setImporting] = useState(false);
  useLayoutEffect(() => {
    if (!show) return;
    setTab("import");
    setPath("");
    setName("");
    setAssetUrl("");
    setMainUrl("");
  }, [show]);

  const close = () => setShow(false);
  const browse = async () => {
    const picked = await openFileDialog({ multiple: false, directory: false, filters: [{ name: "Build manifest", extensions: ["json"] }] }).catch(() => null);
    if (typeof picked === "string") setPath(picked);
  };
  const nameBlank = name.trim() === "";
  const canAdd = !nameBlank && isBuildUrl(assetUrl) && (mainUrl === "" || isBuildUrl(mainUrl));
  const canImport = path.trim() !== "" && !importing;
  const submit = async () => {
    if (tab === "manual") {
      if (!canAdd) return;
      close();
      onManualAdd(name, assetUrl, mainUrl === "" ? undefined : mainUrl);
      return;
    }
    if (!canImport) return;
    setImporting(true);
    try {
      if (await onImport(path)) close();
    } finally {
      setImporting(false);
    }
  };
  // Enter submits from a field; on a button (a tab, Browse...) it presses that button.
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" && e.target instanceof HTMLInputElement) {
      e.preventDefault();
      void submit();
    }
  };

  return (
    <Modal
      show={show}
      onHide={close}
      title="Add Build"
      className="tvs-dialog tvs-dialog-ltr tvs-add-build-dialog"
      footer={
        <>
          <IconButton variant="primary" text="Cancel" onClick={close} className="tvs-dialog-cancel" />
          {tab === "manual" ? (
            <IconButton variant="success" text="Add" enabled={canAdd} onClick={() => void submit()} className="tvs-dialog-submit" />
          ) : (
            <IconButton variant="success" text="Import" enabled={path.trim() !== ""} loading={importing} onClick={() => void submit()} className="tvs-dialog-submit" />
          )}
        </>
      }
    >
      <div onKeyDown={onKey}>
        <Tabs
          id="add-build-tabs"
          active={tab}
          onSelect={setTab}
          tabs={[
            {
              key: "import",
              title: "Import",
              content: (
                <Field
                  id="editManifestPath"
                  label="Manifest"
                  placeholder="No file selected"
                  value={path}
                  onValue={setPath}
                  spellcheck={false}
                  dir="ltr"
                  after={<IconButton variant="primary" text="Browse..." onClick={() => void browse()} className="tvs-browse-manifest" />}
                />
              ),
            },
            {
              key: "manual",
              title: "Add Manually",
              content: (
                <>
                  <Field id="editName" label="Name" placeholder="My Build" value={name} invalid={name !== "" && nameBlank} onValue={setName} />
                  <Field id="editAssetUrl" label="Asset URL" placeholder="https://assets.example/builds/my-build" value={assetUrl} invalid={assetUrl !== "" && !isBuildUrl(assetUrl)} onValue={setAssetUrl} spellcheck={false} dir="ltr" />
                  <Field
                    id="editMainUrl"
                    label="Main URL (optional)"
                    placeholder={assetUrl ? `${assetUrl}/main.unity3d` : "https://assets.example/builds/my-build/main.unity3d"}
                    value={mainUrl}
                    invalid={mainUrl !== "" && !isBuildUrl(mainUrl)}
                    onValue={setMainUrl}
                    spellcheck={false}
                    dir="ltr"
                  />
                </>
              ),
            },
          ]}
        />
      </div>
    </Modal>
  );
}

export interface RemoveBuildDialogProps {
  show: boolean;
  setShow: (show: boolean) => void;
  version?: Version;
  onConfirm: (deleteCaches: boolean) => void;
}

export function RemoveBuildDialog({ show, setShow, version, onConfirm }: RemoveBuildDialogProps) {
  const close = () => setShow(false);
  return (
    <Modal
      show={show}
      onHide={close}
      title="Remove Build"
      className="tvs-dialog tvs-dialog-ltr tvs-remove-build-dialog"
      footer={
        <>
          <IconButton variant="primary" text="Cancel" onClick={close} className="tvs-dialog-cancel" />
          <IconButton variant="danger" text="Remove and Clear Caches" onClick={() => onConfirm(true)} className="tvs-remove-clear" />
          <IconButton variant="success" text="Remove" onClick={() => onConfirm(false)} className="tvs-remove-keep" />
        </>
      }
    >
      <p>
        Are you sure you want to remove build <strong>{version?.name || version?.uuid}</strong>? It will be automatically fetched again if it is required by a server.
      </p>
    </Modal>
  );
}
