import { useLayoutEffect, useState } from "preact/hooks";
import { IconButton, invoke, Modal, openUrl, type LaunchProfile } from "../shared";

// The community's help channel. A release build names the real invite; nothing off this machine
// is named by default.
export const DISCORD_INVITE: string = import.meta.env.VITE_TERVANE_DISCORD_INVITE || "http://127.0.0.1/discord";

export type SaveProfile = (name: string, command: string, uuid?: string) => unknown;

export const commandValid = (command: string) => command.trim() !== "" && command.trim().includes("{}");

export interface LaunchProfileDialogProps {
  profile?: LaunchProfile;
  isAdd: boolean;
  show: boolean;
  setShow: (show: boolean) => void;
  saveProfile: SaveProfile;
}

export function LaunchProfileDialog({ profile, isAdd, show, setShow, saveProfile }: LaunchProfileDialogProps) {
  const [name, setName] = useState("");
  const [command, setCommand] = useState("");
  const [instructions, setInstructions] = useState<string | undefined>();
  useLayoutEffect(() => {
    let live = true;
    invoke("get_launch_profile_instructions").then(
      (text) => live && typeof text === "string" && setInstructions(text.charAt(0).toLowerCase() + text.slice(1)),
      () => undefined,
    );
    return () => { live = false; };
  }, []);
  // Before the dialog is painted, so that it never shows (or takes typing into) stale fields.
  useLayoutEffect(() => {
    if (!show) return;
    setName(isAdd ? "" : profile?.name ?? "");
    setCommand(isAdd ? "" : profile?.command ?? "");
  }, [show, isAdd, profile]);

  const readOnly = !isAdd && profile?.preset === true;
  const close = () => setShow(false);
  const canSave = name.trim() !== "" && commandValid(command);
  const save = () => {
    if (!canSave) return;
    close();
    void saveProfile(name.trim(), command.trim(), isAdd ? undefined : profile?.uuid);
  };
  const duplicate = () => {
    if (!profile) return;
    close();
    void saveProfile(`${profile.name} (copy)`, profile.command);
  };
  const commandInvalid = command.trim() !== "" && !command.includes("{}");

  return (
    <Modal
      show={show}
      onHide={close}
      size="lg"
      closeButton={false}
      className="tvs-profile-dialog"
      title={isAdd ? "Add Launch Profile" : "Edit Launch Profile"}
      footer={
        <>
          <IconButton variant="primary" text="Cancel" onClick={close} className="tvs-profile-cancel" />
          {!isAdd && <IconButton variant="primary" icon="copy" iconLeft text="Duplicate" onClick={duplicate} className="tvs-profile-duplicate" />}
          {!readOnly && <IconButton variant="success" text={isAdd ? "Add Profile" : "Save Profile"} enabled={canSave} onClick={save} className="tvs-profile-save" />}
        </>
      }
    >
      {isAdd && (
        <>
          <p>
            <strong>Only create a launch profile if you know what you are doing.</strong> If you create an incorrect launch profile, <strong>your game will not launch!</strong>
          </p>
          {instructions !== undefined && <p>If you need a launch profile but do not have any: {instructions}</p>}
          <p>
            Still need help? Ask in the #tech-support channel on our{" "}
            <a
              href={DISCORD_INVITE}
              onClick={(e) => {
                e.preventDefault();
                openUrl(DISCORD_INVITE).catch(() => undefined);
              }}
            >
              Discord server
            </a>
            .
          </p>
          <hr />
        </>
      )}
      <form onSubmit={(e) => e.preventDefault()}>
        <div class="mb-3">
          <label class="form-label" for="editProfileName">
            Profile Name
          </label>
          <input type="text" class="form-control" id="editProfileName" placeholder="New Profile" value={name} readOnly={readOnly} disabled={readOnly} onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)} />
          {!isAdd && profile && <div class="form-text text-muted">ID: {profile.uuid}</div>}
        </div>
        <div class="mb-3">
          <label class="form-label" for="editProfileCommand">
            Launch Command
          </label>
          <textarea
            class={commandInvalid ? "form-control is-invalid" : "form-control"}
            id="editProfileCommand"
            rows={3}
            placeholder="{}"
            spellcheck={false}
            autoCorrect="off"
            autoCapitalize="off"
            value={command}
            readOnly={readOnly}
            disabled={readOnly}
            onInput={(e) => setCommand((e.currentTarget as HTMLTextAreaElement).value)}
          />
          <div class="form-text text-muted">
            Use <code>{"{}"}</code> as a placeholder for the game executable and <code>{"{ENV_VAR_NAME}"}</code> to expand environment variables.
          </div>
        </div>
      </form>
      {readOnly && (
        <>
          <hr />
          <p class="tvs-preset-note">This is a preset profile and cannot be edited. You may duplicate it and edit the duplicate.</p>
        </>
      )}
    </Modal>
  );
}
