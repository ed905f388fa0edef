// A card's forgot-password and manage-account dialogs (their texts are English).
import { useLayoutEffect, useState } from "preact/hooks";
import { IconButton, invoke, isValidEmail, isValidPassword, Modal, openExternal, privacyUrl, Spinner, type AccountInfo, type FlatServer, type Session } from "../../shared";
import { Field, Tabs } from "../forms";
import { emailPairValid, passwordPairValid } from "./model";

// Runs the dialog's step with a spinner on its button; the step reports its own outcome.
function useBusy(): [boolean, (step: () => Promise<unknown>) => Promise<void>] {
  const [busy, setBusy] = useState(false);
  const run = async (step: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await step();
    } finally {
      setBusy(false);
    }
  };
  return [busy, run];
}

function PrivacyLine({ server }: { server: FlatServer }) {
  return (
    <p class="text-center mb-0">
      View this server's{" "}
      <a
        href="#"
        class="text-decoration-underline tvs-privacy-link"
        onClick={(e) => {
          e.preventDefault();
          if (server.endpoint) openExternal(privacyUrl({ endpoint: server.endpoint }));
        }}
      >
        privacy policy
      </a>
    </p>
  );
}

export function ForgotPasswordDialog({ show, setShow, server, onSubmit }: { show: boolean; setShow: (show: boolean) => void; server?: FlatServer; onSubmit: (email: string) => Promise<unknown> }) {
  const [email, setEmail] = useState("");
  const [busy, run] = useBusy();
  useLayoutEffect(() => setEmail(""), [server?.uuid]);
  const close = () => setShow(false);
  const valid = isValidEmail(email, false);
  const submit = () => valid && !busy && void run(() => onSubmit(email));
  return (
    <Modal
      show={show}
      onHide={close}
      title="Forgot Password"
      className="tvs-dialog tvs-dialog-ltr tvs-forgot-dialog"
      footer={
        <>
          <IconButton variant="primary" text="Cancel" onClick={close} className="tvs-dialog-cancel" />
          <IconButton variant="success" icon="paper-plane" loading={busy} text="Send Temporary Password" enabled={valid} onClick={submit} className="tvs-dialog-submit" />
        </>
      }
    >
      <p>Enter the email address associated with your account below to receive a one-time password that can be used to log in.</p>
      <div onKeyDown={(e) => e.key === "Enter" && (e.preventDefault(), submit())}>
        <Field id="editEmail" placeholder="Email" value={email} invalid={email !== "" && !valid} onValue={setEmail} autoComplete="email" />
      </div>
      <p class="mb-0">Once you have logged in, you can change your password in Settings -&gt; Account -&gt; Manage Account -&gt; Change Password.</p>
    </Modal>
  );
}

export interface ManageAccountDialogProps {
  show: boolean;
  setShow: (show: boolean) => void;
  server?: FlatServer;
  session?: Session | null;
  onUpdateEmail: (email: string) => Promise<unknown>;
  onUpdatePassword: (password: string) => Promise<unknown>;
}

export function ManageAccountDialog({ show, setShow, server, session, onUpdateEmail, onUpdatePassword }: ManageAccountDialogProps) {
  const [info, setInfo] = useState<AccountInfo | "failed">();
  const [tab, setTab] = useState("update_email");
  const [newEmail, setNewEmail] = useState("");
  const [emailConfirm, setEmailConfirm] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [passwordConfirm, setPasswordConfirm] = useState("");
  const [busy, run] = useBusy();
  useLayoutEffect(() => {
    if (!show) return;
    setInfo(undefined);
    setTab("update_email");
    setNewEmail("");
    setEmailConfirm("");
    setNewPassword("");
    setPasswordConfirm("");
    if (!server || !session) return;
    let live = true;
    invoke("get_account_info", { serverUuid: server.uuid, sessionToken: session.session_token }).then(
      (answer) => live && setInfo(answer),
      () => live && setInfo("failed"),
    );
    return () => {
      live = false;
    };
  }, [show]);

  const close = () => setShow(false);
  const onEmailTab = tab !== "update_password";
  const valid = onEmailTab ? emailPairValid(newEmail, emailConfirm) : passwordPairValid(newPassword, passwordConfirm);
  const submit = () => valid && !busy && void run(() => (onEmailTab ? onUpdateEmail(newEmail) : onUpdatePassword(newPassword)));
  return (
    <Modal
      show={show}
      onHide={close}
      title={`Manage Account - ${server?.description ?? ""}`}
      className="tvs-dialog tvs-dialog-ltr tvs-manage-dialog"
      footer={
        <>
          <IconButton variant="primary" text="Cancel" onClick={close} className="tvs-dialog-cancel" />
          <IconButton variant="success" icon={onEmailTab ? "envelope" : "key"} loading={busy} text={onEmailTab ? "Send Verification Email" : "Update Password"} enabled={valid} onClick={submit} className="tvs-dialog-submit" />
        </>
      }
    >
      <div class="tvs-account-info mb-3">
        {info === undefined ? (
          <div class="text-center">
            <Spinner />
          </div>
        ) : info === "failed" ? (
          "Could not load account information"
        ) : (
          <>
            <strong>Username: </strong>
            {info.username}
            <br />
            <strong>Current email: </strong>
            {info.email ?? "(not set)"}
          </>
        )}
      </div>
      <div onKeyDown={(e) => e.key === "Enter" && (e.preventDefault(), submit())}>
        <Tabs
          id="manage-tabs"
          active={tab}
          onSelect={setTab}
          tabs={[
            {
              key: "update_email",
              title: "Change Email",
              content: (
                <>
                  <Field id="editNewEmail" placeholder="New Email" value={newEmail} invalid={newEmail !== "" && !isValidEmail(newEmail, false)} onValue={setNewEmail} autoComplete="email" />
                  <Field id="editNewEmailConfirm" placeholder="Confirm New Email" value={emailConfirm} invalid={emailConfirm !== "" && !emailPairValid(newEmail, emailConfirm)} onValue={setEmailConfirm} autoComplete="email" />
                </>
              ),
            },
            {
              key: "update_password",
              title: "Change Password",
              content: (
                <>
                  <Field id="editNewPassword" type="password" placeholder="New Password" value={newPassword} invalid={newPassword !== "" && !isValidPassword(newPassword)} onValue={setNewPassword} autoComplete="new-password" />
                  <Field id="editNewPasswordConfirm" type="password" placeholder="Confirm New Password" value={passwordConfirm} invalid={passwordConfirm !== "" && !passwordPairValid(newPassword, passwordConfirm)} onValue={setPasswordConfirm} autoComplete="new-password" />
                </>
              ),
            },
          ]}
        />
      </div>
      {server && <PrivacyLine server={server} />}
    </Modal>
  );
}
