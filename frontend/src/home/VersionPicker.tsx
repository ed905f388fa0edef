// The dialog that asks which game version to play on a server that offers several (or none that
// the launcher knows).
import { useState, useLayoutEffect } from "preact/hooks";
import { IconButton, Modal, Spinner, type FlatServer, type Version } from "../shared";
import { versionLabel } from "./logic";

export interface PickerOptions {
  server?: string;
  loading: boolean;
  offered: string[];
}

export function VersionPicker({ show, onHide, server, options, versions, onSelect }: {
  show: boolean;
  onHide: () => void;
  server?: FlatServer;
  options: PickerOptions;
  versions: readonly Version[];
  onSelect: (version: string) => void;
}) {
  const [choice, setChoice] = useState<string | undefined>();
  // A new fetch (a newly selected server) forgets the choice.
  useLayoutEffect(() => setChoice(undefined), [options]);
  const known = options.offered.map((uuid) => versions.find((v) => v.uuid === uuid)).filter((v): v is Version => v !== undefined);
  return (
    <Modal
      show={show}
      onHide={onHide}
      title="Select Game Version"
      className="version-picker"
      footer={
        <>
          <IconButton variant="primary" text="Cancel" className="picker-cancel" onClick={onHide} />
          <IconButton variant="success" text="Select" className="picker-select" enabled={choice !== undefined} onClick={() => choice && onSelect(choice)} />
        </>
      }
    >
      <p>
        The server <strong>{server?.description ?? ""}</strong> supports multiple game versions. Please select a version to use.
        {options.loading && <> <Spinner /></>}
      </p>
      {known.map((v) => (
        <div class="form-check" key={v.uuid}>
          <input class="form-check-input" type="radio" name="picker-version" id={`picker-${v.uuid}`} value={v.uuid} checked={choice === v.uuid} onChange={() => setChoice(v.uuid)} />
          <label class="form-check-label" for={`picker-${v.uuid}`}>
            {versionLabel(v)}
          </label>
        </div>
      ))}
    </Modal>
  );
}
